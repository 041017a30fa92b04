import { describe, expect, test, vi } from 'vitest';
import { make, scriptedDice, twoPlayer } from './testing/sessionFixture';
import { positionOf } from './session';

describe('opening roll', () => {
  test('3-3 is rolled again; 5-2 gives Bottom the first turn with 5 then 2', async () => {
    const dice = scriptedDice([3, 3], [5, 2]);
    const s = make({}, dice);
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    const p = positionOf(s.state);
    expect([p.turn, p.dice.die1, p.dice.die2]).toEqual(['bottom', 5, 2]);
    expect(dice.asked).toEqual([0, 1]);
    expect(s.state.awaitingOpening).toBe(false);
    expect(s.state.turnStart).toBe(p);
  });

  test('2-6 gives Top the first turn with 6 then 2', async () => {
    const s = make({}, scriptedDice([2, 6]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    const p = positionOf(s.state);
    expect([p.turn, p.dice.die1, p.dice.die2]).toEqual(['top', 6, 2]);
  });

  test('a roll of fewer than two dice is refused with its roll number', async () => {
    const logger = { error: vi.fn() };
    const s = make({ logger, dice: { roll: async () => [4] } });
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    expect(logger.error).toHaveBeenCalledWith('the opening roll failed', expect.any(Error));
    expect((logger.error.mock.calls[0]![1] as Error).message).toBe(
      'Roll 0 came back with 1 dice; a backgammon roll needs two.',
    );
    expect(s.state.awaitingOpening).toBe(true);
  });

  test('a bot match without a bot does not start', async () => {
    const dice = scriptedDice();
    const s = make({}, dice);
    await s.startMatch({ opponentMode: 'bot', bot: null, matchLength: 3, bottomScore: 0, topScore: 0 });
    expect(dice.asked).toEqual([]);
    expect(s.state.awaitingOpening).toBe(true);
  });
});
