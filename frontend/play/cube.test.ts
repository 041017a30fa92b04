import { describe, expect, test } from 'vitest';
import { make, playTurn, scriptedDice, twoPlayer } from './testing/sessionFixture';
import { mayAnswerDouble, mayOfferDouble, positionOf, sideOnRoll } from './session';

describe('cube', () => {
  /** A two-player game with one turn played, Top on roll and free to double. */
  const afterFirstTurn = async (matchLength = 5) => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength });
    await playTurn(s);
    expect(sideOnRoll(s.state)).toBe('top');
    return s;
  };

  test('no double on the first turn of a game', async () => {
    const s = make({}, scriptedDice([2, 6]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    expect(
      mayOfferDouble({
        ...s.state,
        session: {
          ...s.state.session,
          position: { ...positionOf(s.state), dice: { ...positionOf(s.state).dice, needsToRoll: true } },
        },
      }),
    ).toBe(false);
  });

  test('double then take: two records, cube 2 owned by the taker, the doubler rolls next', async () => {
    const s = await afterFirstTurn();
    expect(mayOfferDouble(s.state)).toBe(true);
    await s.offerDouble();
    expect(s.state.doubler).toBe('top');
    expect(positionOf(s.state).dice.isDoubleOffered).toBe(true);
    expect(mayAnswerDouble(s.state)).toBe(true);
    await s.take();
    const [double, take] = s.state.log.slice(-2);
    expect([double!.action, double!.player, double!.cubeValue, double!.cubeOwner]).toEqual([
      'double',
      'top',
      2,
      'center',
    ]);
    expect([take!.action, take!.player, take!.cubeValue, take!.cubeOwner]).toEqual(['take', 'bottom', 2, 'center']);
    const p = positionOf(s.state);
    expect([p.cubeValue, p.cubeOwner, p.turn, p.dice.needsToRoll, p.dice.isDoubleOffered]).toEqual([
      2,
      'bottom',
      'top',
      true,
      false,
    ]);
    expect(s.state.doubler).toBeNull();
    // The taker owns the cube: Top may not redouble.
    expect(mayOfferDouble(s.state)).toBe(false);
  });

  test('dropping a double to 4 records 2 and scores 2 for the doubler', async () => {
    const s = await afterFirstTurn(7);
    await s.offerDouble();
    await s.take();
    await playTurn(s); // Top plays
    expect(sideOnRoll(s.state)).toBe('bottom');
    expect(mayOfferDouble(s.state)).toBe(true);
    await s.offerDouble();
    await s.drop();
    const drop = s.state.log.at(-1)!;
    expect([drop.action, drop.player, drop.cubeValue]).toEqual(['drop', 'top', 2]);
    expect(s.state.result).toEqual({ winner: 'bottom', winType: 'single', points: 2 });
    expect(positionOf(s.state).bottomScore).toBe(2);
    expect(s.state.headline).toBe('You win 2');
  });
});
