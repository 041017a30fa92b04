import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { positionIds, replayMatch } from '../model';
import type { Position, TurnRecord } from '../model';
import { logger } from '../app/logger';
import { deferred, fakeEngines, type FakeEngines } from './fakeEngine';
import { doubledGameTurns, echoGrade, rankedRow } from './matFixture';
import { fromMatchDocument } from '../archive/fromDocument';
import { toMatchDocument } from '../archive/toDocument';

// Each test's fake engines answer the host's engine calls.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a) });

import { clearDescriptionCache, type CubeResult } from './engineClient';
import type { BotChoice, Graders } from './bots';
import {
  arrowsToShow,
  cubeActionError,
  cubeDecisionPosition,
  asksCube,
  gradedWhollyBy,
  gradeTurn,
  gradeTurns,
  gradingEngineName,
  largestTurnError,
  matchPrProgress,
  matchStats,
  reviewFigures,
  turnContext,
  tutorUse,
  type GradedTurn,
  type TurnEvaluation,
} from './grading';

const grader = (name: string, level = '2ply'): BotChoice => ({
  engineId: 'e1',
  engineName: 'Echo',
  family: 'gnubg',
  level,
  levelLabel: level,
  name,
  canonicalDepth: 2,
  evaluationEngineId: 1,
});
const move = grader('Echo 2-ply');
const cube = grader('Echo 2-ply cube');
const graders: Graders = { move, cube };

const MATCH_ID = '6f1d2a3b-0000-4000-8000-000000000002';

const cubeAnswer: CubeResult = { NoDoubleEquity: 0.6, TakeEquity: 0.7, DropEquity: 1.0 };

let fake: FakeEngines;
let logged: string[];
beforeEach(() => {
  fake = fakeEngines([{ id: 'e1', name: 'Echo', instances: 1 }]);
  host.fake = fake;
  clearDescriptionCache();
  logged = [];
  vi.spyOn(logger, 'error').mockImplementation((m: string) => void logged.push(m));
  fake.handlers.e1 = {
    evaluateMoves: (p) => ({
      Alternatives: [
        { Rank: 1, MoveNotation: p.die1 === 3 ? '8/5 6/5' : '24/13', Equity: 0.2, ErrorVsBest: 0 },
        { Rank: 2, MoveNotation: p.die1 === 3 ? '24/21 6/5' : '13/2', Equity: 0.1, ErrorVsBest: 0.1 },
      ],
    }),
    evaluateCube: () => cubeAnswer,
  };
});
afterEach(() => vi.restoreAllMocks());

/** A replayed 5-point game: two plays, a double and a take, then a play by each side. */
const replayedGame = (): TurnRecord[] =>
  replayMatch({
    matchLength: 5,
    games: [
      {
        gameNumber: 1,
        score1Before: 0,
        score2Before: 0,
        turns: doubledGameTurns(),
      },
    ],
  }).games[0].turns as TurnRecord[];

const cleared = (p: Position): Position => ({
  ...p,
  dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false, isDoubleOffered: false },
});
const cubeIds = () => fake.calls.filter((c) => c.method === 'evaluateCube').map((c) => c.params?.matchId);

describe('what one turn asks', () => {
  const game = replayedGame();
  const [opening, reply, double, take, bottomOnTakenCube] = game;
  type Row = [string, TurnRecord, { firstOfGame?: boolean }, BotChoice | null, number, number];
  const rows: Row[] = [
    ['a play after the first turn: plays and cube', reply, {}, cube, 1, 1],
    ['the first turn of a game: plays only', opening, { firstOfGame: true }, cube, 1, 0],
    ['a cube action alone: cube only', double, {}, cube, 0, 1],
    ['a take answering the opponent: cube only', take, {}, cube, 0, 1],
    ['the opponent owns the cube: plays only', bottomOnTakenCube, {}, cube, 1, 0],
    [
      'the Crawford game: plays only',
      { ...reply, positionBefore: { ...reply.positionBefore, crawford: true } },
      {},
      cube,
      1,
      0,
    ],
    ['a roll without a play: cube only', { ...reply, notation: undefined }, {}, cube, 0, 1],
    ['a turn entered outside the rules: nothing', { ...reply, illegalEdit: true }, {}, cube, 0, 0],
    ['no cube grader: plays only', reply, {}, null, 1, 0],
  ];
  test.each(rows)('%s', async (_n, turn, context, cubeGrader, moves, cubes) => {
    await gradeTurn(move, cubeGrader, turn, context);
    expect([fake.count('evaluateMoves'), fake.count('evaluateCube')]).toEqual([moves, cubes]);
  });

  test('plays are ranked on the position before, the cube asked with the dice cleared', async () => {
    const grade = await gradeTurn(move, cube, reply, turnContext(game, 1));
    const ids = positionIds(reply.positionBefore);
    expect(fake.calls.find((c) => c.method === 'evaluateMoves')?.params).toEqual({
      positionId: ids.positionId,
      matchId: ids.matchId,
      level: '2ply',
      die1: 4,
      die2: 2,
    });
    expect(cubeIds()).toEqual([positionIds(cleared(reply.positionBefore)).matchId]);
    expect(grade).toMatchObject({
      moveEngine: 'Echo 2-ply',
      moveEngineId: 1,
      cubeEngine: 'Echo 2-ply cube',
      cubeAction: 'normal',
      failure: null,
    });
    expect(grade.cubeError).toBeCloseTo(0.1, 12);
  });
});

describe('the played error', () => {
  const [opening] = replayedGame();
  const ranked = [
    { Rank: 1, MoveNotation: '8/5 6/5', Equity: 0.2, ErrorVsBest: 0 },
    { Rank: 2, MoveNotation: '24/21 6/5', Equity: 0.1, ErrorVsBest: 0.1 },
    { Rank: 3, MoveNotation: '13/10 6/5', Equity: 0.05, ErrorVsBest: 0.15 },
    { Rank: 4, MoveNotation: '6/5 24/21', Equity: 0, ErrorVsBest: 0.2 },
  ];
  test.each([
    ['is the ranked play that leaves the same board, its steps in another order', '6/5 24/21', 0.1, [2, 4]],
    ['is the best play’s when that was played', '8/5 6/5', 0, [1]],
    ['is unknown for a play the engine did not rank', '13/10 10/9', null, []],
  ])('%s', async (_n, played, error, rows) => {
    fake.handlers.e1.evaluateMoves = () => ({ Alternatives: ranked });
    const grade = await gradeTurn(move, null, { ...opening, notation: played }, { firstOfGame: true });
    expect(grade.moveError).toBe(error);
    expect(grade.moveRows.filter((r) => r.isPlayed).map((r) => r.rank)).toEqual(rows);
  });
});

describe('a take or drop is judged from the doubler before the double', () => {
  const game = replayedGame();
  const double = game[2];
  const doubler = cleared(double.positionBefore);
  const expected = positionIds(doubler).matchId;

  // The play screen and the transcription both record the answer on a copy
  // of the doubler's position taken at the offer.
  const recorded = (action: 'take' | 'drop'): TurnRecord => ({
    player: 'top',
    action,
    cubeValue: action === 'take' ? 2 : 1,
    cubeOwner: 'center',
    positionBefore: doubler,
    positionAfter: doubler,
  });
  const replayedDrop = (): TurnRecord => ({ ...game[3], action: 'drop' });

  test('the replayed take holds the taker on roll and the cube already doubled', () => {
    expect([game[3].positionBefore.turn, game[3].positionBefore.cubeValue]).toEqual(['top', 2]);
    expect(positionIds(cleared(game[3].positionBefore)).matchId).not.toBe(expected);
  });

  test.each([
    ['play, take', recorded('take')],
    ['play, drop', recorded('drop')],
    ['transcription, take', { ...recorded('take'), cubeValue: 2 }],
    ['transcription, drop', recorded('drop')],
    ['replayed match, take', game[3]],
    ['replayed match, drop', replayedDrop()],
  ])('%s, with and without the double at hand', async (_n, answer) => {
    expect(positionIds(cubeDecisionPosition(answer, double)).matchId).toBe(expected);
    expect(positionIds(cubeDecisionPosition(answer, null)).matchId).toBe(expected);
    await gradeTurn(move, cube, answer, { previous: double });
    await gradeTurn(move, cube, answer);
    expect(cubeIds()).toEqual([expected, expected]);
  });

  test('a redouble from an owned cube halves back to the owner’s cube', () => {
    const owned: Position = { ...double.positionBefore, cubeValue: 2, cubeOwner: 'bottom' };
    const replayedRedoubleTake: TurnRecord = { ...game[3], positionBefore: { ...owned, turn: 'top', cubeValue: 4 } };
    expect(cubeDecisionPosition(replayedRedoubleTake)).toMatchObject({
      turn: 'bottom',
      cubeValue: 2,
      cubeOwner: 'bottom',
    });
  });

  test('grading the replayed game asks the take from the double’s position', async () => {
    await gradeTurns(game, fake.engines, undefined, graders);
    // opening: no cube; Top's play, the double, the take and Top's play on its own cube: cube.
    expect([fake.count('evaluateMoves'), fake.count('evaluateCube')]).toEqual([4, 4]);
    expect(cubeIds()[2]).toBe(expected);
  });
});

describe('failures', () => {
  const game = replayedGame();

  test('an engine failure empties its part, names the grader and is never a good play', async () => {
    fake.handlers.e1.evaluateMoves = () => Promise.reject('engine error: {"message":"e1: boom"}');
    fake.handlers.e1.evaluateCube = () => Promise.reject(new Error('the engine stopped without answering'));
    const grade = await gradeTurn(move, cube, game[1], turnContext(game, 1));
    expect(grade).toMatchObject({
      moveRows: [],
      moveError: null,
      cube: null,
      cubeError: null,
      failure: 'Echo 2-ply could not answer: engine error: {"message":"e1: boom"}',
    });
    expect(logged).toEqual([
      'Echo 2-ply could not rank the plays for 8/4 6/4',
      'Echo 2-ply cube could not evaluate the cube decision',
    ]);
  });

  test('the cube failure shows when the plays did not fail; a reply without plays is a failure', async () => {
    fake.handlers.e1.evaluateMoves = () => ({});
    let grade = await gradeTurn(move, cube, game[1], {});
    expect(grade.failure).toBe('Echo 2-ply could not answer: the reply holds no ranked plays');
    fake.handlers.e1.evaluateMoves = () => ({ Alternatives: [] });
    fake.handlers.e1.evaluateCube = () => Promise.reject(new Error('timed out'));
    grade = await gradeTurn(move, cube, game[1], {});
    expect([grade.moveError, grade.failure]).toEqual([null, 'Echo 2-ply cube could not answer: timed out']);
  });

  test('a turn that cannot be graded is counted, left without a grade, and the others go on', async () => {
    const broken = { ...game[1], notation: undefined, positionBefore: undefined } as unknown as TurnRecord;
    const progress: number[] = [];
    const grades = await gradeTurns([game[0], broken, game[2]], fake.engines, (done) => progress.push(done), graders);
    expect(grades.map((g) => g === null)).toEqual([false, true, false]);
    expect(progress).toEqual([1, 2, 3]);
    expect(logged).toEqual(['turn 2 could not be evaluated']);
  });

  test('without any engine the grading fails; no turns give no grades', async () => {
    fake.engines = [];
    await expect(gradeTurns(game, [])).rejects.toThrow('no engine available to evaluate with');
    await expect(gradeTurns([], [])).resolves.toEqual([]);
  });
});

describe('the pool of workers', () => {
  const game = replayedGame();
  const plays = [game[0], game[1], game[4]];
  const held = () => {
    const waiting: { die1: unknown; release: () => void }[] = [];
    fake.handlers.e1.evaluateMoves = (p) => {
      const d = deferred<unknown>();
      waiting.push({ die1: p.die1, release: () => d.resolve({ Alternatives: [] }) });
      return d.promise;
    };
    return waiting;
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test('3 turns with 4 instances grade 3 at once; completion order does not change the order', async () => {
    const waiting = held();
    const seen: (TurnEvaluation | null)[][] = [];
    const done = gradeTurns(plays, [{ id: 'e1', name: 'Echo', instances: 4 }], (_d, _t, r) => seen.push(r), {
      move,
      cube: null,
    });
    await settle();
    expect(waiting.map((w) => w.die1)).toEqual([3, 4, 6]);
    waiting[2].release();
    await settle();
    waiting[0].release();
    await settle();
    waiting[1].release();
    const grades = await done;
    expect(grades.every((g) => g !== null)).toBe(true);
    expect(seen.map((r) => r.map((g) => g !== null))).toEqual([
      [false, false, true],
      [true, false, true],
      [true, true, true],
    ]);
  });

  test('one instance grades one turn after another, in order', async () => {
    const waiting = held();
    const done = gradeTurns(plays, [{ id: 'e1', name: 'Echo', instances: null }], undefined, { move, cube: null });
    for (const die of [3, 4, 6]) {
      await settle();
      expect(waiting.map((w) => w.die1)).toEqual([3, 4, 6].slice(0, waiting.length));
      expect(waiting.at(-1)?.die1).toBe(die);
      waiting.at(-1)!.release();
    }
    await done;
    expect(fake.maxInFlight).toBe(1);
  });

  test('the busier grader sets the width, with the review screens’ argument order too', async () => {
    fake.engines = [
      { id: 'e1', name: 'Echo', instances: 1 },
      { id: 'e2', name: 'Wide', instances: 3 },
    ];
    fake.handlers.e2 = { evaluateCube: () => new Promise((r) => setTimeout(() => r(cubeAnswer), 5)) };
    fake.handlers.e1.evaluateMoves = () => new Promise((r) => setTimeout(() => r({ Alternatives: [] }), 5));
    await gradeTurns(game, { move, cube: { ...cube, engineId: 'e2' } }, fake.engines);
    expect(fake.maxInFlight).toBeGreaterThanOrEqual(3);
    expect(fake.maxInFlight).toBeLessThanOrEqual(6);
  });

  test('1 and 4 instances give the same grades in the same order', async () => {
    const jitter = [7, 1, 4, 0, 9, 2, 5, 3];
    let n = 0;
    const later = <T>(v: T) => new Promise<T>((r) => setTimeout(() => r(v), jitter[n++ % jitter.length]));
    const moves = fake.handlers.e1.evaluateMoves;
    const cubes = fake.handlers.e1.evaluateCube;
    fake.handlers.e1.evaluateMoves = (p, id) => later(moves(p, id));
    fake.handlers.e1.evaluateCube = (p, id) =>
      later({ ...(cubes(p, id) as CubeResult), NoDoubleEquity: String(p.matchId).charCodeAt(3) / 100 });
    const one = await gradeTurns(game, [{ id: 'e1', name: 'Echo', instances: 1 }], undefined, graders);
    const four = await gradeTurns(game, [{ id: 'e1', name: 'Echo', instances: 4 }], undefined, graders);
    expect(four).toEqual(one);
    // The fake ranks other plays than Top's 4-2, so that error is null.
    expect(one.map((g) => g?.moveError ?? null)).toEqual([0, null, null, null, 0, 0]);
  });
});

describe('cube errors, tutor use and match figures', () => {
  test.each([
    ['no double when double-take was right: best minus no double', 'normal', cubeAnswer, 0.1],
    [
      'a double when no double was right: no double minus the answer',
      'double',
      { NoDoubleEquity: 0.5, TakeEquity: 0.3, DropEquity: 1 },
      0.2,
    ],
    ['a drop when take was right', 'drop', cubeAnswer, 0.3],
    ['a take when drop was right', 'take', { NoDoubleEquity: 1.3, TakeEquity: 1.6, DropEquity: 1 }, 0.6],
    ['never below 0', 'double', cubeAnswer, 0],
  ] as const)('%s', (_n, action, answer, lost) => expect(cubeActionError(answer, action)).toBeCloseTo(lost, 12));

  const game = replayedGame();
  const evalOf = (moveError: number | null, cubeError: number | null = null): TurnEvaluation =>
    echoGrade({
      moveRows: [
        rankedRow({ rank: 1, notation: 'a', equity: 0.2 }),
        rankedRow({ rank: 2, notation: 'b', equity: 0.1, errorVsBest: 0.1 }),
      ],
      moveError,
      moveEngineId: 1,
      cubeError,
    });
  const tutored = (equityLost: number, decision: 'checkerPlay' | 'take' = 'checkerPlay'): GradedTurn => ({
    ...game[1],
    firstAttempt: { decision, equityLost },
  });

  test.each([
    ['lost as much again: unimproved', 0.05, 0.05, { unimproved: 1, improved: 0 }],
    ['0.05 down to 0.01: improved, an error avoided', 0.05, 0.01, { improved: 1, errorsAvoided: 1, equitySaved: 0.04 }],
    ['0.1 down to 0: a blunder avoided', 0.1, 0, { improved: 1, blundersAvoided: 1, equitySaved: 0.1 }],
    ['an error reported below zero is still its size: unimproved', 0.05, -0.05, { unimproved: 1, improved: 0 }],
  ])('tutor use: %s', (_n, first, final, expected) => {
    const use = tutorUse([{ turns: [tutored(first)] }], [[evalOf(final)]]);
    for (const [k, v] of Object.entries(expected)) expect(use.top[k as 'improved']).toBeCloseTo(v, 12);
    expect(use.bottom.improved + use.bottom.unimproved).toBe(0);
  });

  test('tutor use of a cube decision compares the cube error; an ungraded turn counts 0', () => {
    const use = tutorUse([{ turns: [tutored(0.03, 'take'), tutored(0.02)] }], [[evalOf(0, 0.01)]]);
    expect([use.top.improved, use.top.errorsAvoided]).toEqual([2, 2]);
    expect(use.top.equitySaved).toBeCloseTo(0.04, 12);
  });

  test('unaided, the first attempt stands in for the play finally made', () => {
    const games = [{ turns: [game[0], tutored(0.1)] }];
    const grades = [[evalOf(0), evalOf(0)]];
    expect(matchStats(games, grades, 5, 'asPlayed').top.chequerError).toBe(0);
    expect(matchStats(games, grades, 5, 'unaided').top).toMatchObject({ chequerError: 0.1, blunders: 1, pr: 50 });
  });

  test('a cube analysis kept with a game’s first play is no decision', () => {
    const first = { ...evalOf(0), cube: cubeAnswer };
    const stats = matchStats([{ turns: [game[0], game[1]] }], [[first, { ...evalOf(0), cube: cubeAnswer }]], 5);
    expect([stats.bottom.cubeDecisions, stats.top.cubeDecisions]).toEqual([0, 1]);
  });

  test('the grading engine, the larger error and the arrows', () => {
    expect(gradingEngineName([[null], [null, { ...evalOf(0), moveEngine: '', cubeEngine: 'Cube only' }]])).toBe(
      'Cube only',
    );
    expect(gradingEngineName([[], undefined])).toBe('');
    expect([largestTurnError({ move: -0.09, cube: 0.03 }), largestTurnError({ move: null, cube: null })]).toEqual([
      0.09,
      null,
    ]);
    const preview = { arrows: [{ from: 8, to: 5, fromBar: false, toOff: false, count: 1 }], side: 'bottom' as const };
    expect(arrowsToShow(false, preview, true, game[0])).toEqual({});
    expect(arrowsToShow(true, preview, true, game[0])).toEqual(preview);
    expect(arrowsToShow(true, null, true, game[0]).arrows).toHaveLength(2);
    expect(arrowsToShow(true, null, false, game[0])).toEqual({});
  });
});

describe('the figures of one review', () => {
  const game = replayedGame();
  // A first attempt on the second turn, so that the unaided figures differ from the played ones.
  const turns: GradedTurn[] = game.map((t, i) =>
    i === 1 ? { ...t, firstAttempt: { decision: 'checkerPlay', equityLost: 0.2 } } : t,
  );
  const games = [{ turns }, { turns: game }, { turns }];
  // Each grade counts how often its ranked plays are read: a game's records are made from them.
  let reads = 0;
  const gradesOf = (moveError: number): TurnEvaluation[] =>
    turns.map((_, i) => {
      const rows = [
        rankedRow({ equity: 0.3 }),
        rankedRow({ rank: 2, equity: 0.3 - moveError, errorVsBest: moveError }),
      ];
      const grade = echoGrade({ moveError: i % 2 ? moveError : 0, cube: i === 2 ? cubeAnswer : null });
      return Object.defineProperty(grade, 'moveRows', { get: () => (reads++, rows), enumerable: true });
    });

  test('are the whole match’s figures, before and after a game’s grades are replaced', () => {
    const figures = reviewFigures();
    let grades = [gradesOf(0.05), gradesOf(0.01), []];
    for (const step of ['first', 'second game replaced', 'third game graded']) {
      if (step === 'second game replaced') grades = [grades[0], gradesOf(0.2), grades[2]];
      if (step === 'third game graded') grades = [grades[0], grades[1], gradesOf(0.1)];
      expect(figures.stats(games, grades, 5), step).toEqual(matchStats(games, grades, 5));
      expect(figures.stats(games, grades, 5, 'unaided'), step).toEqual(matchStats(games, grades, 5, 'unaided'));
      expect(figures.prProgress(games, grades, 5), step).toEqual(matchPrProgress(games, grades, 5));
    }
    expect(figures.stats(games, grades, 5, 'unaided')).not.toEqual(figures.stats(games, grades, 5));
  });

  test('read again only the grades of the game that changed', () => {
    const figures = reviewFigures();
    const first = [gradesOf(0.05), gradesOf(0.01), gradesOf(0.1)];
    figures.stats(games, first, 5);
    figures.prProgress(games, first, 5);
    expect(reads).toBeGreaterThan(0);
    reads = 0;
    figures.stats(games, first, 5);
    figures.prProgress(games, first, 5);
    expect(reads).toBe(0);
    figures.stats(games, [first[0], gradesOf(0.2), first[2]], 5);
    expect(reads).toBe(turns.length);
  });
});

describe('a graded match saved and opened again', () => {
  test('keeps its performance ratings to the last digit', async () => {
    // Plays a thousandth and a fraction worse than the best: the archive keeps whole thousandths.
    const played: Record<number, string> = { 3: '8/5 6/5', 4: '8/4 6/4', 6: '24/13' };
    fake.handlers.e1.evaluateMoves = (p) => ({
      Alternatives: [
        { Rank: 1, MoveNotation: '13/7 13/9', Equity: 0.3, ErrorVsBest: 0 },
        { Rank: 2, MoveNotation: played[p.die1 as number], Equity: 0.2874, ErrorVsBest: 0.0126 },
      ],
    });
    fake.handlers.e1.evaluateCube = () => ({ NoDoubleEquity: 0.61234, TakeEquity: 0.5, DropEquity: 1.0 });
    const review = replayMatch({
      matchLength: 5,
      player1: 'You',
      player2: 'Bot',
      games: [{ gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns() }],
    });
    const grades = await gradeTurns(review.games[0].turns, graders, fake.engines);
    const live = matchStats(review.games, [grades], 5);
    const seats = [{ name: 'You', engine_id: null, sort_order: 0 }];
    const reopened = fromMatchDocument(toMatchDocument(MATCH_ID, review, [grades], seats, null, 'played', null));
    const again = matchStats(reopened.review.games, reopened.evals, 5);
    expect(live.bottom.chequerDecisions).toBeGreaterThan(0);
    expect([again.bottom.pr, again.top.pr]).toEqual([live.bottom.pr, live.top.pr]);
    expect(grades.map((g) => g?.moveError ?? null).filter((e) => e !== null)).toEqual([0.013, 0.013, 0.013, 0.013]);
  });
});

describe('whether grading again could change a figure', () => {
  const game = replayMatch({
    matchLength: 0,
    games: [{ gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns() }],
  }).games[0];
  /** Every decision of the game answered by the graders. */
  const answered = (): (TurnEvaluation | null)[] =>
    game.turns.map((turn, i) => {
      const cubed = asksCube(turn, cube, turnContext(game.turns, i));
      if (!turn.notation && !cubed) return null;
      return echoGrade({
        moveRows: turn.notation ? [rankedRow({ notation: turn.notation })] : [],
        moveEngine: move.name,
        cube: cubed ? cubeAnswer : null,
        cubeEngine: cubed ? cube.name : '',
      });
    });
  const changed = (i: number, more: Partial<TurnEvaluation> | null) =>
    answered().map((e, k) => (k === i ? (more === null ? null : { ...e!, ...more }) : e));
  const checkerTurn = 1;
  const doubleTurn = game.turns.findIndex((t) => t.action === 'double');

  test.each([
    ['every decision answered by these graders', answered(), graders, true],
    ['a turn whose engine call failed', changed(checkerTurn, { failure: 'Echo 2-ply: gone' }), graders, false],
    ['a play not graded yet', changed(checkerTurn, null), graders, false],
    ['plays ranked by another bot', changed(checkerTurn, { moveEngine: 'Other 2-ply' }), graders, false],
    ['a cube decision judged by another bot', changed(doubleTurn, { cubeEngine: 'Other 2-ply' }), graders, false],
    ['a cube decision without its analysis', changed(doubleTurn, { cube: null }), graders, false],
    ['the same, for graders that judge no cube', changed(doubleTurn, { cube: null }), { move, cube: null }, true],
  ] as const)('%s', (_, evals, using, same) => {
    expect(gradedWhollyBy([game], [evals], using)).toBe(same);
  });
});
