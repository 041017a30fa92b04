import { describe, expect, test } from 'vitest';
import {
  classifyEquityLoss,
  decisionStats,
  doublerError,
  errorBadge,
  errorRateRating,
  estimateElo,
  isCheckerDecision,
  isTrivialCube,
  prProgress,
  prRating,
  takerError,
  type CubeEquities,
  type DecisionRecord,
} from './measures';

describe('classes and badges of an equity loss', () => {
  test.each([
    [0, 'Outplay'],
    [0.01, 'Outplay'],
    [0.0101, 'Good'],
    [0.0199, 'Good'],
    [0.02, 'Error'],
    [-0.05, 'Error'],
    [0.0799, 'Error'],
    [0.08, 'Blunder'],
    [-0.3, 'Blunder'],
  ])('%s is %s', (loss, label) => expect(classifyEquityLoss(loss).label).toBe(label));

  test.each([
    [0.0149, null],
    [0.015, '?!'],
    [0.0399, '?!'],
    [0.04, '?'],
    [-0.04, '?'],
    [0.08, '??'],
    [null, null],
  ])('%s has badge %s', (loss, badge) => expect(errorBadge(loss)?.badge ?? null).toBe(badge));

  test('badge classes', () => {
    expect([0.02, 0.05, 0.1].map((l) => errorBadge(l)?.cssClass)).toEqual(['err-doubtful', 'err-bad', 'err-blunder']);
    expect(classifyEquityLoss(0.1).cssClass).toBe('cls-blunder');
  });
});

describe('cube errors', () => {
  // Seen from the doubler: no double 0.6, take 0.7, drop 1.0 — a double and a take.
  const doubleTake: CubeEquities = { noDouble: 0.6, take: 0.7, drop: 1.0 };
  // Too good: playing on is worth more than the drop.
  const tooGood: CubeEquities = { noDouble: 1.3, take: 1.6, drop: 1.0 };

  test.each([
    ['double, take right: doubling loses nothing', doubleTake, true, 0],
    ['double, take right: not doubling loses 0.1', doubleTake, false, 0.1],
    ['too good: doubling loses 0.3', tooGood, true, 0.3],
    ['too good: playing on loses nothing', tooGood, false, 0],
  ])('%s', (_n, cube, doubled, e) => expect(doublerError(cube, doubled)).toBeCloseTo(e, 12));

  test.each([
    ['take when take is right', doubleTake, true, 0],
    ['drop when take is right', doubleTake, false, 0.3],
    ['take when drop is right', tooGood, true, 0.6],
    ['drop when drop is right', tooGood, false, 0],
  ])('%s', (_n, cube, took, e) => expect(takerError(cube, took)).toBeCloseTo(e, 12));

  test.each([
    ['no double and take within 0.001', { noDouble: 0.5, take: 0.5009, drop: 1 }, true],
    ['no double and take 0.001 apart', { noDouble: 0.5, take: 0.501, drop: 1 }, false],
    ['no double above take by more than 0.2', { noDouble: 0.9, take: 0.69, drop: 1 }, true],
    ['no double above drop by more than 0.2', { noDouble: 1.21, take: 1.5, drop: 1 }, true],
    ['both below -0.9', { noDouble: -0.95, take: -0.92, drop: 1 }, true],
    ['a real decision', { noDouble: 0.6, take: 0.7, drop: 1 }, false],
  ])('trivial: %s', (_n, cube, trivial) => expect(isTrivialCube(cube)).toBe(trivial));

  test.each([
    [[], false],
    [[0.2], false],
    [[0.2, 0.1995], false],
    [[0.2, 0.199], true],
  ])('checker decision for %j: %s', (eqs, yes) => expect(isCheckerDecision(eqs)).toBe(yes));
});

const rec = (r: Partial<DecisionRecord>): DecisionRecord => ({
  player: 'bottom',
  action: 'normal',
  cubeOwner: 'center',
  checkerEquities: [],
  checkerError: null,
  cube: null,
  ...r,
});
const decided = [0.3, 0.1];
const doubleTake: CubeEquities = { noDouble: 0.6, take: 0.7, drop: 1.0 };
const trivial: CubeEquities = { noDouble: 0.5, take: 0.5005, drop: 1.0 };

describe('totals per side', () => {
  type Row = [
    string,
    DecisionRecord[],
    number,
    Partial<Record<string, number | null>>,
    Partial<Record<string, number | null>>,
  ];
  const rows: Row[] = [
    [
      'a checker error',
      [rec({ checkerEquities: decided, checkerError: 0.05 })],
      0,
      {
        chequerDecisions: 1,
        chequerError: 0.05,
        errors: 1,
        blunders: 0,
        pr: 25,
        errorRate: 50,
        prChequer: 25,
        prCube: null,
      },
      { pr: null },
    ],
    [
      'a negative checker error counts by size',
      [rec({ checkerEquities: decided, checkerError: -0.05 })],
      0,
      { chequerError: 0.05, errors: 1 },
      {},
    ],
    [
      'a single ranked play is no decision',
      [rec({ checkerEquities: [0.3], checkerError: 0.1 })],
      0,
      { chequerDecisions: 0, totalDecisions: 0, pr: null, errorRate: null, prChequer: null, prCube: null },
      {},
    ],
    ['a trivial no-double is no decision', [rec({ cube: trivial })], 0, { cubeDecisions: 0 }, {}],
    ['a trivial double counts', [rec({ action: 'double', cube: trivial })], 0, { cubeDecisions: 1, cubeError: 0 }, {}],
    [
      'a missed double',
      [rec({ cube: doubleTake })],
      0,
      { cubeDecisions: 1, cubeError: 0.1, blunders: 1, prCube: 50 },
      {},
    ],
    ['the opponent owns the cube', [rec({ cubeOwner: 'top', cube: doubleTake })], 0, { cubeDecisions: 0 }, {}],
    ['an owned cube may be redoubled', [rec({ cubeOwner: 'bottom', cube: doubleTake })], 0, { cubeDecisions: 1 }, {}],
    [
      'double then drop: the drop is graded on the double',
      [
        rec({ action: 'double', cube: doubleTake }),
        rec({ player: 'top', action: 'drop', cubeOwner: 'center', cube: { noDouble: 0, take: 0, drop: 0 } }),
      ],
      0,
      { cubeDecisions: 1, cubeError: 0 },
      { cubeDecisions: 1, cubeError: 0.3, blunders: 1, pr: 150 },
    ],
    [
      'a take with no pending double counts nothing',
      [rec({ player: 'top', action: 'take', cube: doubleTake })],
      0,
      {},
      { cubeDecisions: 0 },
    ],
    [
      'a later double replaces the pending one',
      [
        rec({ action: 'double', cube: doubleTake }),
        rec({ player: 'top', action: 'double', cube: { noDouble: 0.1, take: 0.2, drop: 0.5 } }),
        rec({ action: 'take' }),
      ],
      0,
      { cubeDecisions: 2, cubeError: 0 },
      { cubeDecisions: 1, cubeError: 0 },
    ],
    [
      'a tutored cube override counts by size',
      [rec({ action: 'double', cube: trivial, cubeErrorOverride: -0.03 })],
      0,
      { cubeError: 0.03, errors: 1 },
      {},
    ],
    [
      'in a 1-point match 0.06 is a 0.09 blunder',
      [rec({ checkerEquities: decided, checkerError: 0.06 })],
      1,
      { chequerError: 0.09, blunders: 1, errors: 0 },
      {},
    ],
    [
      'two sides at once',
      [
        rec({ checkerEquities: decided, checkerError: 0.02 }),
        rec({ player: 'top', checkerEquities: decided, checkerError: 0 }),
        rec({ checkerEquities: decided, checkerError: 0.01 }),
      ],
      0,
      { chequerDecisions: 2, totalError: 0.03, pr: 7.5 },
      { chequerDecisions: 1, pr: 0 },
    ],
  ];
  test.each(rows)('%s', (_n, records, matchLength, bottom, top) => {
    const stats = decisionStats(records, { matchLength });
    for (const [k, v] of Object.entries(bottom))
      v === null
        ? expect(stats.bottom[k as 'pr']).toBeNull()
        : expect(stats.bottom[k as 'pr']).toBeCloseTo(v as number, 9);
    for (const [k, v] of Object.entries(top))
      v === null ? expect(stats.top[k as 'pr']).toBeNull() : expect(stats.top[k as 'pr']).toBeCloseTo(v as number, 9);
  });

  test('running PR per record, null while a side has no decision', () => {
    const points = prProgress([
      rec({ checkerEquities: decided, checkerError: 0.04 }),
      rec({ player: 'top', checkerEquities: [0.1] }),
      rec({ player: 'top', checkerEquities: decided, checkerError: 0.01 }),
      rec({ checkerEquities: decided, checkerError: 0 }),
    ]);
    expect(points.map((p) => [p.turn, p.bottom, p.top])).toEqual([
      [0, 20, null],
      [1, 20, null],
      [2, 20, 5],
      [3, 10, 5],
    ]);
  });
});

describe('rating names and the Elo estimate', () => {
  test.each([
    [-1, 'Wow!'],
    [0, 'World champ'],
    [2.49, 'World champ'],
    [2.5, 'World class'],
    [7.5, 'Advanced'],
    [12.49, 'Advanced'],
    [29.99, 'Beginner'],
    [30, 'Distracted'],
    [NaN, 'Wow!'],
  ])('PR %s rates %s', (pr, name) => expect(prRating(pr).name).toBe(name));

  test.each([
    [-3, 'Supernatural'],
    [1.9, 'Supernatural'],
    [2, 'World class'],
    [17.9, 'Intermediate'],
    [18, 'Casual player'],
    [35, 'Awful!'],
    [NaN, 'Supernatural'],
  ])('error rate %s rates %s', (rate, name) => expect(errorRateRating(rate).name).toBe(name));

  test.each([
    [0, 2240],
    [5, 2077],
    [10, 1891],
    [20, 1497],
  ])('PR %s estimates Elo %s', (pr, elo) => expect(Math.round(estimateElo(pr))).toBe(elo));
});
