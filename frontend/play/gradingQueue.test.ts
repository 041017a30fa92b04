import { describe, expect, test } from 'vitest';
import { applyWholePlay } from '../board/turnEntry';
import {
  bot,
  evaluation,
  firstPlay,
  flush,
  grader,
  make,
  playTurn,
  scriptedDice,
  twoPlayer,
} from './testing/sessionFixture';
import { positionOf, type BotDriver, type TurnEvaluation } from './session';

describe('background grading', () => {
  test("grading waits while the bot is busy when they share the bot's only engine process", async () => {
    let releasePlay: () => void = () => {};
    const g = { ...grader(0), waitsForBot: true };
    const bots: BotDriver = {
      shouldDouble: async () => false,
      shouldTake: async () => true,
      play: (p) => new Promise((r) => (releasePlay = () => r(firstPlay(p)))),
    };
    const s = make({ grader: g, bot: bots }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await flush();
    expect(s.state.busy).toBe(true);
    expect(g.grade).not.toHaveBeenCalled();
    expect(s.state.gradingPending).toEqual([0]);
    releasePlay();
    await flush();
    expect(s.state.busy).toBe(false);
    expect(g.grade).toHaveBeenCalled();
    expect(g.grade.mock.calls[0]![0]).toBe(s.state.log[0]);
  });

  test('a grade arriving after the next game started is not stored', async () => {
    let release: (ev: TurnEvaluation) => void = () => {};
    const g = grader(0);
    g.grade.mockImplementation(() => new Promise<TurnEvaluation>((r) => (release = r)));
    const s = make({ grader: g }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await playTurn(s);
    expect(s.state.gradingPending).toEqual([0]);
    await s.offerDouble();
    await s.drop();
    await s.nextGame();
    release(evaluation(0.5));
    await flush();
    expect(s.state.evals.every((e) => e === null)).toBe(true);
    expect(s.state.games[0]!.evals[0]).toBeNull();
  });
});
