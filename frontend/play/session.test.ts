import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyPoints, isRaceBearOff, legalPlays, onlyPlay, passRecord, type Position, type Side } from '../model';
import { applyWholePlay } from '../board/turnEntry';
import type { DiceSource } from '../shared/fairDie';
import type { MatchSaveRequest } from '../archive/client';
import { fromMatchDocument } from '../archive/fromDocument';
import { toMatchDocument } from '../archive/toDocument';
import { type LoadedMatch } from '../archive/document';
import { echoGrade, rankedRow } from '../analysis/matFixture';
import { RETRY_DELAY } from '../shared/autoSave';
import { findSavedBot, missingBotLine } from './archiving';
import {
  PlaySession,
  currentGameLabel,
  gameLabel,
  mayAnswerDouble,
  mayOfferDouble,
  positionOf,
  sideOnRoll,
  type BotDriver,
  type Grader,
  type MatchState,
  type SessionDeps,
  type TurnEvaluation,
} from './session';

/** Scripted rolls first, then a fixed pseudo-random sequence. */
const scriptedDice = (...pairs: [number, number][]): DiceSource & { asked: number[] } => {
  let seed = 7;
  const asked: number[] = [];
  return {
    asked,
    roll: async (n: number) => {
      asked.push(n);
      const next = pairs.shift();
      if (next) return next;
      const face = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return (seed % 6) + 1;
      };
      return [face(), face()];
    },
  };
};

/**
 * The opening roll 5-2 (Bottom first), then pseudo-random dice until a side is
 * favoured: from then on it rolls 6-6 and the other side 2-1, so it wins the game.
 */
const loadedDice = (session: () => PlaySession) => {
  const inner = scriptedDice([5, 2]);
  let favoured: Side | null = null;
  return {
    favour: (side: Side) => void (favoured = side),
    roll: async (n: number): Promise<number[]> => {
      const s = session().state;
      if (favoured === null || s.awaitingOpening) return inner.roll(n);
      return sideOnRoll(s) === favoured ? [6, 6] : [2, 1];
    },
  };
};

const flush = async (times = 20) => {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
};

const make = (over: Partial<SessionDeps> = {}, dice: DiceSource = scriptedDice()) =>
  new PlaySession({
    dice,
    delay: () => Promise.resolve(),
    logger: { error: vi.fn() },
    newMatchId: () => 'm-1',
    archive: { save: async () => null, load: () => Promise.reject(new Error('no archive here')) },
    ...over,
  });

const bot = {
  id: 't:1ply',
  name: 'Testbot',
  engineId: 't',
  family: 'bgvelm',
  levelId: '1ply',
  canonicalDepth: 1,
  plyDepth: null,
  evaluationEngineId: 30,
};
const twoPlayer = { opponentMode: 'two-player' as const, bot: null, bottomScore: 0, topScore: 0 };

const firstPlay = (p: Position) => {
  const side = p.turn as 'top' | 'bottom';
  return legalPlays(p.points, side, p.dice.die1, p.dice.die2)[0]?.moves ?? [];
};

/** Enters the first legal play of the side on roll through the turn entry and finalizes it. */
const playTurn = async (s: PlaySession) => {
  const st = s.state;
  if (positionOf(st).dice.needsToRoll) await s.roll();
  await flush(2);
  if (s.state.turnStart === null || s.state.result) return;
  const moves = firstPlay(positionOf(s.state));
  s.applySession(applyWholePlay(s.state.session, moves));
  await s.finalize();
  await flush(2);
};

const playOutGame = async (s: PlaySession) => {
  for (let i = 0; i < 400 && !s.state.result; i++) await playTurn(s);
  expect(s.state.result).not.toBeNull();
};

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

describe('games, Crawford and the match', () => {
  /** Plays until Top may double, then Top doubles and Bottom drops. */
  const dropGame = async (s: PlaySession) => {
    for (let i = 0; i < 6 && !(sideOnRoll(s.state) === 'top' && mayOfferDouble(s.state)); i++) await playTurn(s);
    const doubler = sideOnRoll(s.state);
    await s.offerDouble();
    await s.drop();
    return doubler;
  };

  test('a 5-point match from 0-2: the game after 4 is the Crawford game, the next one post-Crawford', async () => {
    const dice = loadedDice(() => s);
    const s = make({}, dice);
    await s.startMatch({ ...twoPlayer, matchLength: 5, topScore: 2 });
    expect(positionOf(s.state).crawford).toBe(false);
    const w1 = await dropGame(s);
    expect(w1).toBe('top');
    await s.nextGame();
    const w2 = await dropGame(s);
    expect(w2).toBe('top');
    expect([positionOf(s.state).topScore, positionOf(s.state).bottomScore]).toEqual([4, 0]);
    expect(s.state.headline).toBe('Top win 1');
    await s.nextGame();
    expect(positionOf(s.state).crawford).toBe(true);
    expect(s.state.games.map((g) => g.crawford)).toEqual([false, false]);
    // The Crawford game: nobody may double. Bottom wins it, even a backgammon leaves the match open.
    dice.favour('bottom');
    await playTurn(s);
    expect(mayOfferDouble(s.state)).toBe(false);
    await playOutGame(s);
    expect(s.state.result!.winner).toBe('bottom');
    expect(s.state.matchWinner).toBeNull();
    await s.nextGame();
    expect(positionOf(s.state).crawford).toBe(false);
    expect(s.state.crawfordPlayed).toBe(true);
    expect(gameLabel(s.state, 2)).toMatch(/^Game 3 · You [1-3] · Crawford$/);
    expect(currentGameLabel(s.state)).toBe('Game 4 (current)');
  });

  test('a match started at 2-1 with the Crawford game already played starts post-Crawford', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 3, bottomScore: 2, topScore: 1, crawford: false });
    expect(positionOf(s.state).crawford).toBe(false);
    expect(s.state.crawfordPlayed).toBe(true);
  });

  test('post-Crawford, a drop by the leader at 4 of 5 leaves the match open, and a side at 4 may not double', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5, bottomScore: 4, topScore: 2, crawford: false });
    await playTurn(s);
    await s.offerDouble(); // Top at 2 doubles: 2 + 1 < 5
    await s.drop();
    expect(s.state.matchWinner).toBeNull();
    expect(s.state.headline).toBe('Top win 1');
    const t = make({}, scriptedDice([5, 2]));
    await t.startMatch({ ...twoPlayer, matchLength: 5, bottomScore: 2, topScore: 4, crawford: false });
    await playTurn(t);
    await t.offerDouble();
    await t.drop();
    // Top (4) may not double: 4 + 1 is not below 5. Bottom won nothing yet.
    expect(sideOnRoll(t.state)).toBe('top');
    expect(t.state.log.some((r) => r.action === 'double')).toBe(false);
    expect([t.state.result, t.state.matchWinner]).toEqual([null, null]);
  });

  /** The opening 5-2 (Bottom first), then each side's own roll on every turn. */
  const diceBySide = (session: () => PlaySession, bottom: [number, number], top: [number, number]): DiceSource => {
    let opened = false;
    return {
      roll: async () => {
        if (!opened) return ((opened = true), [5, 2]);
        return sideOnRoll(session().state) === 'bottom' ? [...bottom] : [...top];
      },
    };
  };

  test.each<[string, number, [number, number], [number, number], boolean, string]>([
    ['a single game', 1, [6, 6], [6, 5], false, 'Top win 1 — Top win the match 0–1'],
    ['a gammon counts double', 1, [6, 6], [2, 1], false, 'You win a gammon (2) — You win the match 1–0'],
    ['a gammon with the cube at 2 is worth 4', 5, [6, 6], [2, 1], true, 'You win a gammon (4)'],
  ])('a game played out to a bear-off: %s', async (_, matchLength, bottom, top, doubled, headline) => {
    const now = new Date('2026-01-02T03:04:05.000Z');
    const s: PlaySession = make(
      { now: () => now },
      diceBySide(() => s, bottom, top),
    );
    await s.startMatch({ ...twoPlayer, matchLength });
    expect(positionOf(s.state).crawford).toBe(matchLength === 1);
    if (doubled) {
      await playTurn(s);
      await s.offerDouble();
      await s.take();
      expect(positionOf(s.state).cubeValue).toBe(2);
    }
    await playOutGame(s);
    expect(s.state.headline).toBe(headline);
    expect(s.state.endedUtc).toBe(matchLength === 1 ? now.toISOString() : null);
    expect(s.state.log.filter((t) => t.action === 'normal').length).toBeGreaterThan(10);
  });

  test('money play ends only by End session, once', async () => {
    const s = make({ now: () => new Date(0) }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 0 });
    await playTurn(s);
    await s.offerDouble();
    await s.drop();
    expect(s.state.matchWinner).toBeNull();
    s.endSession();
    expect(s.state.headline).toBe('Session ended — You 0 — 1 Top');
    const ended = s.state.endedUtc;
    s.endSession();
    expect(s.state.endedUtc).toBe(ended);
  });
});

const driver = (over: Partial<BotDriver> = {}): BotDriver => ({
  shouldDouble: async () => false,
  shouldTake: async () => true,
  play: async (p) => firstPlay(p),
  ...over,
});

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

const row = (rank: number, equity: number) =>
  rankedRow({ rank, notation: `row ${rank}`, equity, errorVsBest: 0.1 - equity, winProb: 0.5 });

const evaluation = (moveError: number): TurnEvaluation =>
  echoGrade({ moveRows: [row(1, 0.1), row(2, 0)], moveError, moveEngine: 'Test 1-ply', moveEngineId: 30 });

describe('tutor', () => {
  const grader = (moveError: number): Grader & { grade: ReturnType<typeof vi.fn> } => ({
    available: true,
    grade: vi.fn(async (): Promise<TurnEvaluation> => evaluation(moveError)),
    isCheckerDecision: (ev) => (ev.moveRows?.length ?? 0) >= 2,
    isTrivialCube: () => false,
    hasCube: () => false,
  });

  const started = async (g: Grader) => {
    const s = make({ grader: g }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    return s;
  };

  test.each([
    ['a loss of 0.019 is committed silently', 0.019, false],
    ['a loss of 0.02 opens the panel', 0.02, true],
    ['a loss the engine reports below zero still opens the panel', -0.05, true],
  ])('%s', async (_name, moveError, opens) => {
    const s = await started(grader(moveError));
    await s.finalize();
    expect(s.state.pendingDecision !== null).toBe(opens);
    expect(s.state.log.length).toBe(opens ? 0 : 1);
    if (opens) expect(s.state.pendingDecision!.equityLost).toBeCloseTo(Math.abs(moveError), 10);
    else expect(s.state.evals[0]).toEqual(evaluation(moveError));
  });

  test('See hint takes the play back once; the next play carries the first attempt', async () => {
    const g = grader(0.05);
    const s = await started(g);
    const notation = await (async () => {
      await s.finalize();
      return s.state.log.length === 0 ? (s.state.pendingDecision ? 'open' : '') : '';
    })();
    expect(notation).toBe('open');
    s.panelSeeHint();
    expect(s.state.session.entry.applied).toHaveLength(0);
    expect(s.state.pendingDecision).not.toBeNull();
    const first = s.state.firstAttempt;
    expect(first).toMatchObject({ decision: 'checkerPlay', equityLost: 0.05 });
    s.panelRevert(); // "Play again"
    expect(s.state.firstAttempt).toBe(first);
    g.grade.mockResolvedValue(evaluation(0));
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    expect(s.state.log[0]!.firstAttempt).toEqual(first);
    expect(s.state.firstAttempt).toBeNull();
  });

  test('teaching mode stops a best play too', async () => {
    const s = await started(grader(0));
    s.setTutor({ mode: 'teaching' });
    await s.finalize();
    expect(s.state.pendingDecision).toMatchObject({ decision: 'checkerPlay', equityLost: 0 });
    s.panelProceed();
    expect(s.state.log).toHaveLength(1);
    expect(s.state.evals[0]).toEqual(evaluation(0));
  });

  test('a take the cube grader calls wrong is stopped; Reconsider leaves the double pending with a first attempt', async () => {
    const g = grader(0);
    const s = make({ grader: { ...g, hasCube: () => true } }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await playTurn(s);
    await s.offerDouble(); // Top doubles; the tutor covers it: a loss of 0 passes
    expect(s.state.doubler).toBe('top');
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    g.grade.mockResolvedValue({ ...evaluation(0), cube: {}, cubeError: -0.1 });
    await s.take();
    expect(s.state.pendingDecision).toMatchObject({ decision: 'take', cubeAction: 'take' });
    expect(s.state.pendingDecision!.equityLost).toBeCloseTo(0.1, 10);
    s.panelRevert();
    expect(s.state.doubler).toBe('top');
    expect(s.state.firstAttempt).toEqual({ decision: 'take', notation: '', equityLost: 0.1 });
    g.grade.mockResolvedValue({ ...evaluation(0), cube: {}, cubeError: 0 });
    await s.drop();
    expect(s.state.log.at(-1)).toMatchObject({ action: 'drop', firstAttempt: { decision: 'take' } });
  });

  test('unticking keep-playing switches to Free and commits the play', async () => {
    const s = await started(grader(0.3));
    await s.finalize();
    s.panelStopTutoring();
    expect(s.state.tutor.mode).toBe('free');
    expect(s.state.log).toHaveLength(1);
  });

  test('Iron Man can be neither entered nor left after the first recorded turn', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    expect(s.setTutor({ mode: 'ironMan' })).toBe(true);
    await playTurn(s);
    expect(s.setTutor({ mode: 'free' })).toBe(false);
    expect(s.state.tutor.mode).toBe('ironMan');
  });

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

describe('saving and resuming', () => {
  /** An archive that keeps each match as the store would: a document, as JSON text. */
  const memoryArchive = (fail: () => Error | null = () => null) => {
    const docs = new Map<string, string>();
    const saves: MatchSaveRequest[] = [];
    return {
      docs,
      saves,
      save: async (r: MatchSaveRequest) => {
        const failure = fail();
        if (failure) throw failure;
        saves.push(r);
        const doc = toMatchDocument(r.id!, r.review, r.evals, r.seats ?? [], r.endedUtc ?? null, r.source, null);
        docs.set(r.id!, JSON.stringify(doc));
      },
      load: async (id: string) => {
        const doc = docs.get(id);
        if (doc === undefined) throw new Error(`match ${id} not found`);
        return fromMatchDocument(JSON.parse(doc));
      },
    };
  };

  /** Dice that stop answering while `hold` is set, so a state can be looked at before anything moves on. */
  const heldDice = (inner: DiceSource = scriptedDice([5, 2])) => ({
    hold: false,
    roll(n: number): Promise<number[]> {
      return this.hold ? new Promise<number[]>(() => {}) : inner.roll(n);
    },
  });

  /** Plays your turns against the bot until you may double. */
  const untilYouMayDouble = async (s: PlaySession) => {
    for (let i = 0; i < 30 && !mayOfferDouble(s.state); i++) {
      await flush(3);
      if (s.state.turnStart && sideOnRoll(s.state) === 'bottom' && !s.state.busy) {
        s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
        await s.finalize();
      }
    }
  };

  const lookup = { bots: async () => [bot], engineName: () => 'Test' };

  /** What a resumed match must agree on with the one that was saved. */
  const standing = (st: MatchState) => {
    const p = positionOf(st);
    return {
      points: p.points,
      cube: [p.cubeValue, p.cubeOwner],
      score: [p.bottomScore, p.topScore, p.crawford === true],
      turn: p.turn,
      needsToRoll: p.dice.needsToRoll,
      awaitingOpening: st.awaitingOpening,
      log: st.log.map((t) => [t.player, t.action, t.notation ?? '']),
      games: st.games.map((g) => [g.result?.winner, g.result?.points, g.endBottom, g.endTop, g.crawford]),
      crawfordPlayed: st.crawfordPlayed,
      doubler: st.doubler,
      doublePosition: st.doublePosition && [st.doublePosition.turn, st.doublePosition.cubeValue],
      result: st.result && [st.result.winner, st.result.points],
      bot: st.bot?.id ?? null,
    };
  };

  /** Saves the match and resumes it in a new session; gives that session and the state it resumed to. */
  const reopen = async (s: PlaySession, archive: ReturnType<typeof memoryArchive>, over: Partial<SessionDeps> = {}) => {
    await s.flushSave();
    const r = make({ archive, bot: driver(), ...over }, over.dice ?? scriptedDice());
    const seen: MatchState[] = [];
    r.subscribe((st) => seen.push(st));
    expect(await r.resume(s.state.matchId!, lookup)).toBe('resumed');
    await flush(3);
    return { r, resumed: seen.find((st) => st.matchId === s.state.matchId)! };
  };

  describe('under a clock', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const localTurn = async (s: PlaySession) => {
      s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
      await s.finalize();
    };

    test('nothing is saved before the first turn; a turn is saved 800 ms after the burst, with the status', async () => {
      const archive = memoryArchive();
      const s = make({ archive }, scriptedDice([5, 2]));
      await s.startMatch({ ...twoPlayer, matchLength: 5 });
      await vi.advanceTimersByTimeAsync(5000);
      expect([archive.saves.length, s.state.saveStatus]).toEqual([0, 'idle']);
      await localTurn(s);
      await vi.advanceTimersByTimeAsync(799);
      expect(archive.saves).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(archive.saves).toHaveLength(1);
      expect(archive.saves[0]).toMatchObject({
        id: 'm-1',
        source: 'played',
        endedUtc: null,
        review: { matchLength: 5, player1: 'Bottom', player2: 'Top', games: [{ gameNumber: 1 }] },
        seats: [
          { name: 'Bottom', engine_id: null, sort_order: 0 },
          { name: 'Top', engine_id: null, sort_order: 1 },
        ],
      });
      expect(archive.saves[0]!.review.games[0]!.turns).toHaveLength(1);
      expect(s.state.saveStatus).toBe('saved');
    });

    test('a failed save says so with its text, is logged, and is tried again by itself', async () => {
      let failing: Error | null = new Error('the host is gone');
      const archive = memoryArchive(() => failing);
      const logger = { error: vi.fn() };
      const s = make({ archive, logger }, scriptedDice([5, 2]));
      await s.startMatch({ ...twoPlayer, matchLength: 5 });
      await localTurn(s);
      await vi.advanceTimersByTimeAsync(800);
      expect([s.state.saveStatus, s.state.saveError]).toEqual(['error', 'the host is gone']);
      expect(logger.error).toHaveBeenCalledWith('auto-saving the match failed', failing);
      failing = null;
      await vi.advanceTimersByTimeAsync(RETRY_DELAY);
      expect([s.state.saveStatus, s.state.saveError, archive.saves.length]).toEqual(['saved', null, 1]);
    });

    test("a new match in the old one's place saves the old one's last turn under its id, and nothing of the new", async () => {
      const archive = memoryArchive();
      let n = 0;
      const s = make({ archive, newMatchId: () => `m-${++n}` }, scriptedDice([5, 2], [5, 2]));
      await s.startMatch({ ...twoPlayer, matchLength: 5 });
      await localTurn(s);
      await s.startMatch({ ...twoPlayer, matchLength: 3 });
      await vi.advanceTimersByTimeAsync(5000);
      expect(archive.saves.map((r) => [r.id, r.review.games[0]!.turns.length])).toEqual([['m-1', 1]]);
      expect(s.state.saveStatus).toBe('idle');
    });
  });

  test('mid-game: the same turns, board, cube and score, the other side to roll, no opening roll', async () => {
    const archive = memoryArchive();
    const dice = heldDice();
    const s = make({ archive, bot: driver() }, dice);
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    for (let i = 0; i < 30 && !dice.hold; i++) {
      await flush(3);
      if (s.state.turnStart && sideOnRoll(s.state) === 'bottom' && !s.state.busy) {
        // The bot's roll after this turn waits: the match stands still, the bot to roll.
        dice.hold = s.state.log.length >= 4;
        s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
        await s.finalize();
      }
    }
    await flush(3);
    const { resumed } = await reopen(s, archive, { dice: heldDice() });
    expect(standing(resumed)).toEqual(standing(s.state));
    const other = s.state.log.at(-1)!.player === 'bottom' ? 'top' : 'bottom';
    expect([positionOf(resumed).turn, resumed.awaitingOpening, resumed.saveStatus]).toEqual([other, false, 'saved']);
  });

  test.each([
    ['mid-game at 4-2 of 5', 5, 4, 2],
    ['mid-game at 1-2 of 3', 3, 1, 2],
  ])('a match begun after its Crawford game comes back post-Crawford: %s', async (_, matchLength, you, opp) => {
    const archive = memoryArchive();
    const s = make({ archive }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength, bottomScore: you, topScore: opp, crawford: false });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    const { resumed } = await reopen(s, archive);
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(standing(resumed)).toMatchObject({ score: [you, opp, false], crawfordPlayed: true });
  });

  test("the bot's double still waits: Take, and the bot plays on from the raised cube", async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver({ shouldDouble: async () => true }) }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await flush();
    expect(s.state.doubler).toBe('top');
    const { r, resumed } = await reopen(s, archive);
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(mayAnswerDouble(r.state)).toBe(true);
    await r.take();
    await flush();
    expect(r.state.log.map((t) => t.action)).toEqual(['normal', 'double', 'take', 'normal']);
    expect([positionOf(r.state).cubeValue, positionOf(r.state).cubeOwner]).toEqual([2, 'bottom']);
  });

  test('your double still waits for the bot, which is asked again and drops', async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver({ shouldTake: () => new Promise(() => {}) }) }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await untilYouMayDouble(s);
    await s.offerDouble();
    expect(s.state.doubler).toBe('bottom');
    const { r, resumed } = await reopen(s, archive, { bot: driver({ shouldTake: async () => false }) });
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(r.state.result).toEqual({ winner: 'bottom', winType: 'single', points: 1 });
  });

  test('between games: an ended game comes back ended, and the next one starts at its score as the Crawford game', async () => {
    const archive = memoryArchive();
    const dice = heldDice();
    const s = make({ archive, bot: driver({ shouldTake: async () => false }) }, dice);
    // 1-0 in a 3-point match: the bot's drop makes it 2-0, so the next game is the Crawford game.
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 3, bottomScore: 1, topScore: 0 });
    await untilYouMayDouble(s);
    await s.offerDouble();
    await flush();
    expect(s.state.result).toEqual({ winner: 'bottom', winType: 'single', points: 1 });
    const resumedDice = heldDice();
    const ended = await reopen(s, archive, { dice: resumedDice });
    expect(standing(ended.resumed)).toEqual(standing(s.state));
    expect(ended.resumed.headline).toBe('You win 1');
    dice.hold = true;
    resumedDice.hold = true;
    void s.nextGame();
    void ended.r.nextGame();
    await flush(3);
    expect(standing(ended.r.state)).toEqual(standing(s.state));
    const next = await reopen(s, archive, { dice: { roll: () => new Promise(() => {}) } });
    expect(standing(next.resumed)).toEqual(standing(s.state));
    expect(standing(next.resumed)).toMatchObject({ score: [2, 0, true], awaitingOpening: true, crawfordPlayed: false });
  });

  test('a match without a game asks to leave; an unknown match leaves the screen as it was, with the line', async () => {
    const archive = memoryArchive();
    archive.docs.set('m-0', JSON.stringify({ match: { id: 'm-0', length: 3 }, games: [] }));
    const s = make({ archive });
    expect(await s.resume('m-0', lookup)).toBe('empty');
    const logger = { error: vi.fn() };
    const t = make({ archive, logger });
    const before = t.state;
    await t.resume('m-9', lookup);
    expect(t.state).toEqual({ ...before, error: 'this match could not be resumed: match m-9 not found' });
    expect(logger.error).toHaveBeenCalledWith('resuming the match failed', expect.any(Error));
  });

  test.each([
    ['its evaluation engine, though renamed', { engine_id: 30 }, 'Testbot', { ...bot, name: 'Renamed' }],
    ['its name', { engine_id: null }, 'Testbot', bot],
    ['"<engine> · <level>"', { engine_id: null }, 'Test · 1ply', bot],
    ['"<engine> · <bot name>"', { engine_id: null }, 'Test · Testbot', bot],
    ['nothing, when its engine is gone', { engine_id: 31 }, 'Testbot', null],
    ['nothing, when no label fits', { engine_id: null }, 'Gone bot', null],
  ])('the saved bot is found by %s', (_what, seat, player2, found) => {
    const running = found ? [found] : [bot];
    const loaded = {
      review: { matchLength: 3, player1: 'You', player2, games: [] },
      seats: [{ name: player2, sort_order: 1, ...seat }],
    } as unknown as Parameters<typeof findSavedBot>[0];
    expect(findSavedBot(loaded, running, (id) => (id === 't' ? 'Test' : undefined))).toEqual(found);
  });

  test('a bot that is not running: two players at this board, with the line naming the stored opponent', async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver() }, heldDice());
    await s.startMatch({
      opponentMode: 'bot',
      bot: { ...bot, evaluationEngineId: null },
      matchLength: 3,
      bottomScore: 0,
      topScore: 0,
    });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await s.flushSave();
    const r = make({ archive, bot: driver() }, heldDice());
    await r.resume('m-1', { bots: async () => [], engineName: () => undefined });
    expect([r.state.opponentMode, r.state.bot, r.state.topName, r.state.error]).toEqual([
      'two-player',
      null,
      'Testbot',
      missingBotLine('Testbot'),
    ]);
    expect(r.state.error).toBe(
      'Testbot is not among the running bots — resumed with both seats yours. Start it and reopen the match to play on against it.',
    );
  });
});

describe('on the page clock: the turns the screen plays by itself', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A board of `[slot, side, checkers]`, Top having just passed, You to roll in a 5-point match. */
  const standing = (crawford: boolean, ...stacks: [number, Side, number][]): Position => {
    const points = emptyPoints();
    for (const [slot, owner, count] of stacks) points[slot] = { owner, count };
    return {
      points,
      dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false },
      turn: 'top',
      cubeValue: 1,
      cubeOwner: 'center',
      bottomScore: 0,
      topScore: crawford ? 4 : 0,
      matchLength: 5,
      crawford,
    };
  };
  const topHome = (from: number, to: number): [number, Side, number][] =>
    Array.from({ length: to - from + 1 }, (_, i) => [from + i, 'top', 2]);
  /** You on the bar against Top's closed board. */
  const closedOut = (crawford: boolean) =>
    standing(
      crawford,
      [25, 'bottom', 1],
      [13, 'bottom', 6],
      [8, 'bottom', 3],
      [6, 'bottom', 5],
      [12, 'top', 3],
      ...topHome(19, 24),
    );
  /** You on the bar, only 24 open: 6-1 has the one play bar/24/18. */
  const forced = () => standing(false, [25, 'bottom', 1], [0, 'bottom', 14], [1, 'top', 5], ...topHome(19, 23));
  /** A race, You bearing off. */
  /** A race, You bearing off with a choice for 6-5. */
  const race = () =>
    standing(
      false,
      [6, 'bottom', 3],
      [5, 'bottom', 3],
      [4, 'bottom', 3],
      [3, 'bottom', 3],
      [2, 'bottom', 3],
      [22, 'top', 15],
    );

  /** The match resumed at `p`, two players at this board, on the real clock of the page (no delay given). */
  const resumedAt = async (p: Position, dice: DiceSource, over: Partial<SessionDeps> = {}) => {
    const loaded = {
      id: 'm-1',
      review: {
        matchLength: 5,
        player1: 'You',
        player2: 'Top',
        games: [{ gameNumber: 1, turns: [passRecord(p, 'top')] }],
      },
      evals: [[null]],
      seats: [],
      endedUtc: null,
      diceTranscript: null,
      diceTranscriptError: null,
    } as unknown as LoadedMatch;
    const s = make({ delay: undefined, archive: { save: async () => null, load: async () => loaded }, ...over }, dice);
    s.setBotSpeed('normal');
    await s.resume('m-1', { bots: async () => [], engineName: () => undefined });
    return s;
  };

  const bearOffGrader = (): Grader & { bearOff: ReturnType<typeof vi.fn> } => ({
    available: true,
    grade: async () => evaluation(0),
    isCheckerDecision: () => true,
    isTrivialCube: () => false,
    hasCube: () => true,
    bearOff: vi.fn(async (p: Position) => legalPlays(p.points, 'bottom', p.dice.die1, p.dice.die2).at(-1)!.moves),
  });

  /** What the match shows at a moment: the turns logged, the last one, who is on roll and whether dice are out. */
  const seen = (s: PlaySession) => {
    const last = s.state.log.at(-1)!;
    const p = positionOf(s.state);
    return {
      turns: s.state.log.length,
      last: [last.player, last.die1, last.die2, last.notation],
      onRoll: p.turn,
      rolled: !p.dice.needsToRoll,
      steps: s.state.session.entry.applied.length,
    };
  };

  type Step = { at: number; act?: (s: PlaySession) => unknown; expect: Partial<ReturnType<typeof seen>> };
  test.each<[string, () => Position, [number, number][], Partial<SessionDeps>, (s: PlaySession) => void, Step[]]>([
    [
      'closed out and free to double: passed 700 ms after the turn came, with no dice',
      () => closedOut(false),
      [],
      {},
      () => {},
      [
        { at: 699, expect: { turns: 1, onRoll: 'bottom', rolled: false } },
        { at: 700, expect: { turns: 2, last: ['bottom', 0, 0, ''], onRoll: 'top', rolled: false } },
      ],
    ],
    [
      'closed out in the Crawford game: rolled for at once, the empty turn finalized 900 ms after the roll',
      () => closedOut(true),
      [[6, 6]],
      {},
      () => {},
      [
        { at: 0, expect: { turns: 1, rolled: true } },
        { at: 899, expect: { turns: 1, onRoll: 'bottom' } },
        // Top is not rolled for: the screen rolls by itself only for You, unless Auto-roll is on.
        { at: 900, expect: { turns: 2, last: ['bottom', 6, 6, ''], onRoll: 'top', rolled: false } },
      ],
    ],
    [
      'a turn browsed during the 900 ms wait is not finalized',
      () => closedOut(true),
      [[6, 6]],
      {},
      () => {},
      [
        { at: 500, act: (s) => s.setBrowsing(true), expect: { turns: 1 } },
        { at: 5000, expect: { turns: 1, onRoll: 'bottom', rolled: true } },
      ],
    ],
    [
      'Auto-roll rolls for Top too once the pass has handed the turn over',
      () => closedOut(true),
      [
        [6, 6],
        [3, 1],
      ],
      {},
      (s) => s.setAutoPlay('autoRoll', true),
      [{ at: 900, expect: { turns: 2, onRoll: 'top', rolled: true } }],
    ],
    [
      'a forced roll is played by itself and finalized after the roll pause',
      forced,
      [[6, 1]],
      {},
      (s) => void s.roll(),
      [
        { at: 0, expect: { turns: 1, rolled: true, steps: 2 } },
        { at: 899, expect: { turns: 1 } },
        { at: 900, expect: { turns: 2, last: ['bottom', 6, 1, 'bar/18'], onRoll: 'top' } },
      ],
    ],
    [
      'without Auto-play forced moves the forced roll waits for the player',
      forced,
      [[6, 1]],
      {},
      (s) => (s.setAutoPlay('autoPlayForced', false), void s.roll()),
      [{ at: 5000, expect: { turns: 1, rolled: true, steps: 0 } }],
    ],
    [
      "Greedy bear-off plays the grading engine's bear-off and finalizes it after the roll pause",
      race,
      [[6, 5]],
      { grader: bearOffGrader() },
      (s) => (s.setAutoPlay('greedyBearOff', true), void s.roll()),
      [
        { at: 0, expect: { turns: 1, rolled: true, steps: 2 } },
        { at: 900, expect: { turns: 2, onRoll: 'top' } },
      ],
    ],
    [
      'without Greedy bear-off the race waits for the player',
      race,
      [[6, 5]],
      { grader: bearOffGrader() },
      (s) => void s.roll(),
      [{ at: 5000, expect: { turns: 1, rolled: true, steps: 0 } }],
    ],
  ])('%s', async (_, board, pairs, deps, begin, steps) => {
    const s = await resumedAt(board(), scriptedDice(...pairs), deps);
    begin(s);
    let now = 0;
    for (const step of steps) {
      await vi.advanceTimersByTimeAsync(step.at - now);
      now = step.at;
      step.act?.(s);
      expect(seen(s), `at ${step.at} ms`).toMatchObject(step.expect);
    }
  });

  test('the boards are what the cases say', () => {
    expect(closedOut(false).points[25]).toEqual({ owner: 'bottom', count: 1 });
    expect(legalPlays(closedOut(false).points, 'bottom', 6, 6).every((p) => p.moves.length === 0)).toBe(true);
    expect(onlyPlay(forced().points, 'bottom', 6, 1)).not.toBeNull();
    expect(isRaceBearOff(race().points, 'bottom')).toBe(true);
    expect(onlyPlay(race().points, 'bottom', 6, 5)).toBeNull();
  });

  test.each([
    ['a missed double the cube grader calls an error stops Roll before any dice', 0.1, true],
    ['a missed double below the warning passes: the dice are rolled', 0.001, false],
  ])('%s', async (_, cubeError, stops) => {
    const grade = vi.fn(async (): Promise<TurnEvaluation> => ({
      ...evaluation(0),
      cube: {} as TurnEvaluation['cube'],
      cubeError,
    }));
    const s = await resumedAt(forced(), scriptedDice([6, 1]), { grader: { ...bearOffGrader(), grade } });
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    expect(mayOfferDouble(s.state)).toBe(true);
    const rolled = s.roll();
    await vi.advanceTimersByTimeAsync(0);
    expect(grade).toHaveBeenCalledTimes(1);
    expect(s.state.pendingDecision?.decision ?? null).toBe(stops ? 'double' : null);
    expect(positionOf(s.state).dice.needsToRoll).toBe(stops);
    await vi.advanceTimersByTimeAsync(1000);
    await rolled;
    if (!stops) return;
    // "Play anyway": the roll goes on as asked, with no second check.
    s.panelProceed();
    await vi.advanceTimersByTimeAsync(0);
    expect([positionOf(s.state).dice.die1, positionOf(s.state).dice.die2]).toEqual([6, 1]);
    expect(grade).toHaveBeenCalledTimes(1);
  });
});
