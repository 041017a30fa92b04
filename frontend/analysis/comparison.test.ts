// The bot comparison's rows and verdicts, the cube panel's reading of a cube
// decision, the number formats and the thresholds on computed differences.
import { describe, expect, test, vi } from 'vitest';
import { startPosition } from '../model';
import type { BotVerdict } from './bots';
import { compareMoves, comparePositions, hiddenLine, shownRows } from './comparison';
import { cubeView } from './cubeView';
import type { CubeResult, MoveAlternative } from './engineClient';
import { alternative, positionAnswer } from './fakeEngine';
import { lossText, matrixEquity, percent, signedEquity } from './formats';
import { classifyEquityLoss, errorBadge } from './measures';

vi.mock('../app/logger', () => ({ logger: { error: () => {}, info: () => {}, warn: () => {} } }));

const points = startPosition().points;
const bot = (name: string, alternatives: MoveAlternative[]): BotVerdict => ({
  engineId: name,
  engineName: name,
  family: 'gnubg',
  levelId: '2ply',
  levelLabel: '2-ply',
  canonicalDepth: 2,
  plyConvention: 'gnubg',
  moves: { Alternatives: alternatives },
});
const moves = (analyses: BotVerdict[], playedNotation: string | null = null) =>
  compareMoves({ analyses, points, side: 'bottom', playedNotation, dice: { die1: 3, die2: 1 } });

describe('the moves matrix', () => {
  test('two notations of one play are one row, and the bots agree in the first bot’s form', () => {
    const m = moves([bot('X', [alternative(1, '8/5 6/5', 0.2)]), bot('Y', [alternative(1, '6/5 8/5', 0.19)])]);
    expect(m.rows.map((r) => r.move)).toEqual(['8/5 6/5']);
    expect([m.agree, m.verdict]).toEqual([true, '✓ All 2 bots play 8/5 6/5']);
  });

  test('a play one bot ranks first and another second is contested, and two best moves disagree', () => {
    const m = moves([
      bot('X', [alternative(1, '8/5 6/5', 0.2), alternative(2, '24/21 6/5', 0.1, 0.1)]),
      bot('Y', [alternative(1, '24/21 6/5', 0.15), alternative(2, '8/5 6/5', 0.12, 0.03)]),
    ]);
    expect(m.rows.map((r) => [r.move, r.meanRank, r.contested])).toEqual([
      ['8/5 6/5', 1.5, true],
      ['24/21 6/5', 1.5, true],
    ]);
    expect(m.verdict).toBe('⚠ Bots disagree — 2 different best moves');
  });

  test('sorts by mean rank, then best equity; a duplicate within one bot keeps its lower rank', () => {
    const m = moves([
      bot('X', [
        alternative(1, '8/5 6/5', 0.2),
        alternative(2, '24/21 6/5', 0.1),
        alternative(3, '13/10 6/5', 0.05),
        alternative(4, '6/5 8/5', 0.0),
      ]),
      bot('Y', [alternative(1, '8/5 6/5', 0.2), alternative(2, '13/10 6/5', 0.12), alternative(3, '24/21 6/5', 0.11)]),
    ]);
    expect(m.rows.map((r) => [r.move, r.meanRank])).toEqual([
      ['8/5 6/5', 1],
      ['13/10 6/5', 2.5],
      ['24/21 6/5', 2.5],
    ]);
    expect(m.rows[0].cells.map((c) => c?.rank)).toEqual([1, 1]);
  });

  test('hides plays ranked below 5 by every bot unless played', () => {
    const six = ['8/5 6/5', '24/21 6/5', '13/10 6/5', '24/23 24/21', '13/10 10/9', '8/7 8/5'].map((n, i) =>
      alternative(i + 1, n, 0.2 - i * 0.01),
    );
    const m = moves([bot('X', six)]);
    const { rows, hidden } = shownRows(m.rows, false);
    expect([rows.length, hidden, hiddenLine(hidden), hiddenLine(2)]).toEqual([
      5,
      1,
      '1 further candidate not shown.',
      '2 further candidates not shown.',
    ]);
    expect(shownRows(moves([bot('X', six)], '8/7 8/5').rows, false).hidden).toBe(0);
    expect(shownRows(m.rows, true).rows.length).toBe(6);
  });

  test('a candidate that is no legal play of the roll is left out of rows and verdict and named', () => {
    const m = moves([
      bot('X', [alternative(1, '25/22', 2), alternative(2, '8/5 6/5', 0.2)]),
      bot('Y', [alternative(1, '8/5 6/5', 0.2)]),
    ]);
    expect(m.rows.map((r) => r.move)).toEqual(['8/5 6/5']);
    expect(m.verdict).toBe('✓ All 2 bots play 8/5 6/5');
    expect(m.refused).toEqual(['X 2ply: 25/22 is not a legal play of 31']);
  });

  test('bots with no candidates give no columns and agree on "—"', () => {
    const m = moves([bot('X', [])]);
    expect([m.columns.length, m.rows.length, m.verdict]).toEqual([0, 0, '✓ All 0 bots play —']);
  });
});

describe('the position table', () => {
  const at = (...equities: number[]): BotVerdict[] =>
    equities.map((e, i) => ({ ...bot(`B${i}`, []), moves: undefined, position: positionAnswer(e) }));
  test.each([
    ['a spread of exactly 0.04', at(0.3, 0.26), '⚠ Bots diverge — equity spread +0.040'],
    ['a smaller spread', at(0.3, 0.261), '✓ Bots agree — equity spread +0.039'],
    ['one answer', at(0.1), '✓ Bots agree — equity spread +0.000'],
    ['an offset of 0.05', at(0.123, 0.173), '⚠ Bots diverge — equity spread +0.050'],
  ])('%s', (_what, analyses, verdict) => {
    expect(comparePositions(analyses).verdict).toBe(verdict);
  });
});

describe('the cube panel', () => {
  const cube = (nd: number, dt: number, dp: number, tooGood = false): CubeResult => ({
    NoDoubleEquity: nd,
    TakeEquity: dt,
    DropEquity: dp,
    TooGoodToDouble: tooGood,
  });
  const outcomes = (v: ReturnType<typeof cubeView>) =>
    v.outcomes.map((o) => [o.value, o.cost, o.best, o.unreached, o.answer]);

  test.each([
    [
      'a take',
      cube(0.4, 0.55, 1.0),
      'Double, take',
      [
        ['+0.400', '-0.150', false, false, false],
        ['+0.550', '', true, false, true],
        ['+1.000', '+0.450', false, true, false],
      ],
    ],
    [
      'a drop',
      cube(0.7, 1.2, 1.0),
      'Double, drop',
      [
        ['+0.700', '-0.300', false, false, false],
        ['+1.200', '+0.200', false, true, false],
        ['+1.000', '', true, false, true],
      ],
    ],
    [
      'a tie with no double',
      cube(0.5, 0.5, 1.0),
      'No double',
      [
        ['+0.500', '', true, false, false],
        ['+0.500', '', true, false, true],
        ['+1.000', '+0.500', false, true, false],
      ],
    ],
    [
      'equal take and drop, a drop',
      cube(0.2, 0.8, 0.8),
      'Double, drop',
      [
        ['+0.200', '-0.600', false, false, false],
        ['+0.800', '', true, true, false],
        ['+0.800', '', true, false, true],
      ],
    ],
    [
      'too good, whatever the equities',
      cube(1.2, 1.5, 1.0, true),
      'Too good to double',
      [
        ['+1.200', '', true, false, false],
        ['+1.500', '+0.300', false, true, false],
        ['+1.000', '-0.200', false, false, true],
      ],
    ],
  ])('%s', (_what, c, action, rows) => {
    const v = cubeView(c, 'double', null, true);
    expect(v.rightAction).toBe(action);
    expect(outcomes(v)).toEqual(rows);
  });

  test('relative figures put 0.000 on the best and no cost; a mistake names itself', () => {
    const v = cubeView(cube(0.4, 0.55, 1.0), 'normal', 0.15, false);
    expect(v.outcomes.map((o) => [o.value, o.cost])).toEqual([
      ['-0.150', ''],
      ['0.000', ''],
      ['+0.450', ''],
    ]);
    expect(v.mistake).toEqual({ label: 'Missed double', cost: '-0.150' });
    expect(cubeView(cube(0.4, 0.55, 1.0), 'take', 0, true).mistake).toBeNull();
  });
});

describe('number formats and thresholds', () => {
  test.each([
    [signedEquity(0.123), '+0.123'],
    [signedEquity(-0.045), '-0.045'],
    [signedEquity(0), '0.000'],
    [signedEquity(-1e-12), '0.000'],
    [signedEquity(null), '—'],
    [matrixEquity(0), '+0.000'],
    [matrixEquity(-0.0004), '-0.000'],
    [lossText(0.05), '-0.050'],
    [lossText(-0.05), '-0.050'],
    [lossText(0), '0.000'],
    [percent(0.55), '55.0%'],
    [percent(undefined), '—'],
  ])('%s', (text, expected) => expect(text).toBe(expected));

  test.each([
    [0.01, 'Outplay', null],
    [0.0149, 'Good', null],
    [0.0154, 'Good', '?!'],
    [0.3 - 0.26, 'Error', '?'],
    [0.02, 'Error', '?!'],
    [0.3 - 0.28, 'Error', '?!'],
    [0.08, 'Blunder', '??'],
    [-0.08, 'Blunder', '??'],
  ])('a loss of %s is %s with the badge %s', (loss, grade, badge) => {
    expect(classifyEquityLoss(loss).label).toBe(grade);
    expect(errorBadge(loss)?.badge ?? null).toBe(badge);
  });
});
