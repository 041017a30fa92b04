// The review's texts and figures as plain functions: badges of the log, error
// turns of the navigator, points of the win-chance chart, the match section's
// status line and what a save can keep.
import { describe, expect, test } from 'vitest';
import { replayMatch } from '../model';
import type { TurnRecord } from '../model';
import type { BotChoice, Graders } from './bots';
import type { TurnEvaluation } from './grading';
import { doubledGameTurns, echoGrade, rankedRow } from './matFixture';
import type { SideStats } from './measures';
import {
  cubeNote,
  errorTurnFrom,
  gradeStatus,
  gradesWithoutEngine,
  isErrorTurn,
  logBadges,
  matchStem,
  prFigures,
  winPoints,
} from './reviewView';

const turns: readonly TurnRecord[] = replayMatch({
  matchLength: 3,
  games: [{ gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns() }],
}).games[0].turns;

const graded = (more: Partial<TurnEvaluation> = {}, winProb?: number): TurnEvaluation =>
  echoGrade({
    moveRows:
      winProb === undefined ? [] : [rankedRow({ rank: 1, notation: '24/13', equity: 0.1, winProb, isPlayed: true })],
    ...more,
  });

describe('move log badges', () => {
  test.each([
    // move, cube, turn index, move badge, cube badge, row class
    [0.01, 0.05, 0, null, '-0.050', 'err-bad'],
    [0.0149, null, 0, null, null, null],
    [0.015, null, 0, '?! -0.015', null, 'err-doubtful'],
    [-0.08, 0.045, 0, '?? -0.080', '-0.045', 'err-blunder'],
    [null, 0.2, 3, null, '-0.200', 'err-blunder'],
  ])('move %s, cube %s', (move, cube, at, moveBadge, cubeBadge, rowClass) => {
    const b = logBadges(turns[at], { move, cube });
    expect(b.move ? `${b.move.badge.badge} ${b.move.loss}` : null).toBe(moveBadge);
    expect(b.cube?.loss ?? null).toBe(cubeBadge);
    expect(b.row?.cssClass ?? null).toBe(rowClass);
  });

  test('tooltips name the cube mistake of the action and the checker badge', () => {
    expect(logBadges(turns[3], { move: null, cube: 0.2 }).cube?.tooltip).toBe(
      'Cube error (wrong take) — lost -0.200 vs the best cube action (blunder)',
    );
    expect(logBadges(turns[0], { move: 0, cube: 0.05 }).cube?.tooltip).toBe(
      'Cube error (missed double) — lost -0.050 vs the best cube action (error)',
    );
    expect(logBadges(turns[0], { move: 0.045, cube: null }).move?.tooltip).toBe(
      'Checker play — lost -0.045 vs the best play (? = error)',
    );
  });
});

test('error turns start at the doubtful limit; the error steps find the nearest in their direction', () => {
  expect(isErrorTurn({ move: 0.015, cube: null })).toBe(true);
  expect(isErrorTurn({ move: 0.0149, cube: 0.01 })).toBe(false);
  const grades = [
    { move: 0.02, cube: null },
    { move: 0, cube: null },
    { move: null, cube: null },
    { move: 0, cube: 0.3 },
    { move: 0, cube: null },
  ];
  expect(errorTurnFrom(grades, 0, 1)).toBe(3);
  expect(errorTurnFrom(grades, 3, 1)).toBeNull();
  expect(errorTurnFrom(grades, 3, -1)).toBe(0);
  expect(errorTurnFrom(grades, 0, -1)).toBeNull();
});

describe('win-chance points', () => {
  test("Top's chance is turned to Bottom's; turns without ranked plays are not drawn", () => {
    const evals = [
      graded({ moveError: 0.01 }, 0.6),
      graded({ moveError: 0.0456 }, 0.7),
      null,
      graded({ cubeError: 0.09 }),
      graded({}, 0.5),
      graded({ moveError: 0.1 }, 0.2),
    ];
    expect(winPoints(turns, evals).map((p) => [p.index, p.x, p.y, p.severity])).toEqual([
      [0, 0, 28.8, 'clean'],
      [1, 64, 50.4, 'bad'],
      [4, 256, 36, null],
      [5, 320, 14.4, 'blunder'],
    ]);
  });

  test('a single turn stands in the middle', () => {
    expect(winPoints(turns.slice(0, 1), [graded({}, 0.25)]).map((p) => [p.x, p.y])).toEqual([[160, 54]]);
  });
});

const choice = (engineName: string, name: string, levelLabel: string): BotChoice => ({
  engineId: engineName,
  engineName,
  family: 'gnubg',
  level: levelLabel,
  levelLabel,
  name,
  canonicalDepth: 2,
  evaluationEngineId: 1,
});

test.each([
  [choice('Echo', 'Echo 2-ply', '2-ply'), choice('Echo', 'Echo 3-ply', '3-ply'), 'Cube decisions at 3-ply'],
  [choice('Echo', 'Echo 2-ply', '2-ply'), choice('Other', 'Other cube', 'cube'), 'Cube decisions by Other cube'],
  [choice('Echo', 'Echo 2-ply', '2-ply'), choice('Echo', 'Echo 2-ply', '2-ply'), ''],
  [choice('Echo', 'Echo 2-ply', '2-ply'), null, ''],
])('cube note of %o and %o', (move, cube, note) => {
  expect(cubeNote({ move, cube })).toBe(note);
});

test('status line: grader error, then no engines, then the cube note, then resolving', () => {
  const g: Graders = { move: choice('Echo', 'Echo 2-ply', '2-ply'), cube: choice('Other', 'Other cube', 'c') };
  expect(gradeStatus('cannot grade with x: y', 1, null, false)).toBe('cannot grade with x: y');
  expect(gradeStatus('no engine available to evaluate with', 0, null, false)).toBe(
    'No engines configured to analyze with.',
  );
  expect(gradeStatus(null, 1, g, false)).toBe('Cube decisions by Other cube');
  expect(gradeStatus(null, 1, g, true)).toBe('');
  expect(gradeStatus(null, 1, null, false)).toBe('Resolving the grading engine…');
});

test('the match stem keeps letters, digits, "_", "." and "-"', () => {
  expect(matchStem({ player1: 'Ann Lee', player2: 'Bot/2.0 <x>' })).toBe('Ann-Lee-Bot-2.0-x-');
  expect(matchStem({})).toBe('player1-player2');
  expect(matchStem(null)).toBe('match');
});

test('figures read back from the archive pass no decision counts', () => {
  const side = (pr: number | null): SideStats => ({ pr, totalDecisions: 0 }) as unknown as SideStats;
  const stored = { bottom: side(4.5), top: side(null) };
  expect(prFigures('Match', stored, false)).toEqual({
    label: 'Match',
    bottom: 4.5,
    top: null,
    bottomDecisions: null,
    topDecisions: null,
  });
  expect(prFigures('Match', stored, true).bottomDecisions).toBe(0);
  expect(prFigures('Match', null, true)).toMatchObject({ bottom: null, bottomDecisions: null });
});

test('grades are lost on save only when none names an evaluation engine', () => {
  const noId = graded({ moveEngineId: null, moveError: 0.02 }, 0.5);
  expect(gradesWithoutEngine([[null, noId]])).toBe(true);
  expect(gradesWithoutEngine([[noId], [graded({ moveEngineId: 7 }, 0.5)]])).toBe(false);
  expect(gradesWithoutEngine([[null], []])).toBe(false);
});
