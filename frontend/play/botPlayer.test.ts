import { describe, expect, test, vi } from 'vitest';
import { applyWholePlay } from '../board/turnEntry';
import { bot, driver, firstPlay, flush, make, scriptedDice } from './testing/sessionFixture';
import { mayOfferDouble, positionOf, sideOnRoll, type BotDriver } from './session';

describe('bot match', () => {
  test('a 1-point match against the bot is played to the end', async () => {
    const s = make({ bot: driver() }, scriptedDice([2, 6]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 1, bottomScore: 0, topScore: 0 });
    for (let i = 0; i < 400 && !s.state.result; i++) {
      await flush(3);
      if (s.state.turnStart && sideOnRoll(s.state) === 'bottom' && !s.state.busy) {
        s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
        await s.finalize();
      }
    }
    expect(s.state.matchWinner).not.toBeNull();
    expect(s.state.log[0]!.player).toBe('top');
  });

  test('the bot doubles, the local player takes, and the bot plays on without a cube check', async () => {
    const shouldDouble = vi.fn(async () => true);
    const s = make({ bot: driver({ shouldDouble }) }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await flush();
    expect(s.state.doubler).toBe('top');
    expect(s.state.busy).toBe(false);
    await s.take();
    await flush();
    expect(shouldDouble).toHaveBeenCalledTimes(1);
    expect(s.state.log.map((r) => r.action)).toEqual(['normal', 'double', 'take', 'normal']);
    expect(positionOf(s.state).cubeOwner).toBe('bottom');
  });

  test('the local double is answered by the bot: a drop ends the game', async () => {
    const s = make({ bot: driver({ shouldTake: async () => false }) }, scriptedDice([2, 6]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await flush();
    expect(mayOfferDouble(s.state)).toBe(true);
    await s.offerDouble();
    await flush();
    expect(s.state.log.map((r) => r.action)).toEqual(['normal', 'double', 'drop']);
    expect(s.state.headline).toBe('You win 1');
  });

  test('at fast speed the bot thinks 150 ms, shows its play 450 ms after its dice and finalizes 300 ms later', async () => {
    const waits: number[] = [];
    const s = make({ bot: driver(), delay: async (ms) => void waits.push(ms) }, scriptedDice([2, 6]));
    s.setBotSpeed('fast');
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await flush();
    expect(waits.slice(0, 3)).toEqual([150, 450, 300]);
    expect(s.state.log).toHaveLength(1);
  });

  /** The host's text for an engine's error reply. */
  const engineError = (code: number, message: string) =>
    new Error(`engine error: ${JSON.stringify({ code, message })}`);

  test('a failed answer to a double waits think + 300 ms, says why, and "Try again" asks again', async () => {
    const waits: number[] = [];
    const logger = { error: vi.fn() };
    const failure = engineError(-32602, 'the evaluation was interrupted');
    const shouldTake = vi.fn<BotDriver['shouldTake']>().mockRejectedValueOnce(failure).mockResolvedValue(false);
    const s = make(
      { logger, bot: driver({ shouldTake }), delay: async (ms) => void waits.push(ms) },
      scriptedDice([2, 6]),
    );
    s.setBotSpeed('slow');
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await flush();
    waits.length = 0;
    await s.offerDouble();
    await flush();
    expect(waits[0]).toBe(800);
    expect(s.state.error).toBe('Testbot could not answer your double: the evaluation was interrupted.');
    expect([s.state.busy, s.state.botRetry, s.state.doubler]).toEqual([false, 'answer', 'bottom']);
    expect(logger.error).toHaveBeenCalledWith('the bot could not decide whether to take', failure);
    expect(s.state.log.map((r) => r.action)).toEqual(['normal', 'double']);
    await s.retryBot();
    await flush();
    expect(shouldTake).toHaveBeenCalledTimes(2);
    expect(shouldTake.mock.calls[1]![0]).toEqual(shouldTake.mock.calls[0]![0]);
    expect([s.state.error, s.state.botRetry]).toEqual([null, null]);
    expect(s.state.log.map((r) => r.action)).toEqual(['normal', 'double', 'drop']);
    expect(s.state.headline).toBe('You win 1');
  });

  test('a failed bot play keeps its dice, says why, and "Try again" plays them; the game goes on', async () => {
    const logger = { error: vi.fn() };
    const failure = engineError(-32000, 'test engine refuses evaluateMoves');
    const play = vi
      .fn<BotDriver['play']>()
      .mockRejectedValueOnce(failure)
      .mockImplementation(async (p) => firstPlay(p));
    const dice = scriptedDice([2, 6]);
    const s = make({ logger, bot: driver({ play }) }, dice);
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await flush();
    expect(s.state.error).toBe('Testbot could not move: test engine refuses evaluateMoves.');
    expect([s.state.busy, s.state.botRetry, s.state.log.length]).toEqual([false, 'turn', 0]);
    expect(logger.error).toHaveBeenCalledWith('Testbot could not produce a move', failure);
    const p = positionOf(s.state);
    expect([p.turn, p.dice.die1, p.dice.die2, p.dice.needsToRoll]).toEqual(['top', 6, 2, false]);
    const rolled = dice.asked.length;
    await s.retryBot();
    await flush();
    expect(dice.asked).toHaveLength(rolled);
    expect(play.mock.calls[1]![0]).toBe(play.mock.calls[0]![0]);
    expect([s.state.error, s.state.botRetry]).toEqual([null, null]);
    expect(s.state.log.map((r) => [r.player, r.die1, r.die2])).toEqual([['top', 6, 2]]);
    expect(sideOnRoll(s.state)).toBe('bottom');
  });

  test('"Try again" does nothing without a failed step, and a new game forgets the failure', async () => {
    const play = vi.fn<BotDriver['play']>().mockRejectedValue(engineError(-1, 'down'));
    const s = make({ bot: driver({ play }) }, scriptedDice([2, 6]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await flush();
    expect(s.state.botRetry).toBe('turn');
    await s.startMatch({ opponentMode: 'bot', bot: null, matchLength: 5, bottomScore: 0, topScore: 0 });
    expect([s.state.error, s.state.botRetry]).toEqual([null, null]);
    await s.retryBot();
    await flush();
    expect(play).toHaveBeenCalledTimes(1);
  });
});
