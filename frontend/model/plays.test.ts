import { describe, expect, test } from 'vitest';
import playsFixture from './fixtures/plays.json?raw';
import { formatMove, parseMove, pointLabel } from './notation';
import { boardResultKey, legalPlays, onlyPlay, playResultKey, toPlayMoves } from './plays';
import { applyStep, barSlot, canClearBar, startPosition } from './position';
import { mirrorPoints } from './ids';
import { nextSteps, stepSequences } from './steps';
import { board, signedOf, slotsOf } from './testBoards';
import type { LegalPlay, NextSteps, PlayMove, Points, Side, Step } from './types';

interface PlaysCase {
  kind: string;
  board: number[];
  turn: Side;
  plays: Record<string, string[]>;
}
// Every legal play gnubg 1.07 lists at 0-ply, by roll, for random positions.
const cases: PlaysCase[] = JSON.parse(playsFixture);
const start = startPosition().points;
const ROLLS = Object.keys(cases[0].plays);

const texts = (points: Points, side: Side, plays: LegalPlay[]) => plays.map((p) => formatMove(points, side, p)).sort();

describe('legal plays', () => {
  // Counts from gnubg 1.07 and an independent brute force.
  const opening: Record<string, number> = {
    '11': 42,
    '21': 15,
    '22': 75,
    '31': 16,
    '32': 17,
    '33': 73,
    '41': 14,
    '42': 18,
    '43': 17,
    '44': 52,
    '51': 8,
    '52': 8,
    '53': 9,
    '54': 9,
    '55': 4,
    '61': 10,
    '62': 14,
    '63': 14,
    '64': 14,
    '65': 7,
    '66': 11,
  };
  test.each(Object.entries(opening))('opening %s gives %i plays for either side', (roll, count) => {
    expect(legalPlays(start, 'bottom', +roll[0], +roll[1])).toHaveLength(count);
    expect(legalPlays(start, 'top', +roll[0], +roll[1])).toHaveLength(count);
  });

  test('the first opening 3-1 play for each side', () => {
    expect(legalPlays(start, 'bottom', 3, 1)[0].moves).toEqual([
      { from: 24, to: 21, die: 3 },
      { from: 24, to: 23, die: 1 },
    ]);
    expect(legalPlays(start, 'top', 3, 1)[0].moves).toEqual([
      { from: 1, to: 4, die: 3 },
      { from: 1, to: 2, die: 1 },
    ]);
  });

  test.each(cases.map((c, i) => [`${i} ${c.kind}`, c] as const))(
    'position %s: every roll as a set equals gnubg',
    (_n, c) => {
      const points = slotsOf(c.board);
      for (const roll of ROLLS) {
        const plays = legalPlays(points, c.turn, +roll[0], +roll[1]);
        expect(texts(points, c.turn, plays), `roll ${roll}`).toEqual(c.plays[roll]);
        // gnubg's notation, read back, keys into our plays.
        const keys = new Set(plays.map((p) => p.resultKey));
        for (const text of c.plays[roll]) {
          const key = playResultKey(
            points,
            c.turn,
            parseMove(text).map((m) => [m.from, m.to] as [number, number]),
          );
          expect(key !== null && keys.has(key), `${roll} ${text}`).toBe(true);
        }
      }
    },
  );

  test('bar entry with Top holding five of the six points', () => {
    const points = board({ 25: 2, 6: 13, 19: -3, 20: -3, 21: -3, 23: -3, 24: -3 });
    const three = legalPlays(points, 'bottom', 3, 3);
    expect(three).toHaveLength(1);
    expect(formatMove(points, 'bottom', three[0])).toBe('bar/22(2) 6/3(2)');
    const sixThree = legalPlays(points, 'bottom', 6, 3);
    expect(sixThree.map((p) => p.moves)).toEqual([[{ from: 25, to: 22, die: 3 }]]);
  });

  test('only the higher die when either alone can be played', () => {
    // One Bottom checker on 13: 13/7 and 13/8 are open, 2 is made, so only one die plays.
    const points = board({ 13: 1, 2: -2, 1: -13 });
    expect(legalPlays(points, 'bottom', 6, 5).map((p) => p.moves)).toEqual([[{ from: 13, to: 7, die: 6 }]]);
    expect(legalPlays(points, 'bottom', 5, 6).map((p) => p.moves)).toEqual([[{ from: 13, to: 7, die: 6 }]]);
  });

  test('a 6 from the 2-point counts six pips, like any 6', () => {
    // With 6-1: 8/2 then 2/off is no better than 8/7 7/1; what matters is both dice play.
    const points = board({ 2: 1, 8: 1, 12: -15 });
    const plays = legalPlays(points, 'bottom', 6, 1);
    expect(plays.every((p) => p.moves.length === 2)).toBe(true);
  });

  test('a blocked side has no plays and no only play', () => {
    const points = board({ 25: 1, 6: 14, 19: -2, 20: -2, 21: -2, 22: -2, 23: -2, 24: -2, 1: -3 });
    expect(legalPlays(points, 'bottom', 6, 6)).toEqual([]);
    expect(onlyPlay(points, 'bottom', 6, 6)).toBeNull();
    expect(legalPlays(start, 'bottom', 0, 3)).toEqual([]);
    expect(legalPlays(start, 'none' as Side, 3, 1)).toEqual([]);
  });

  test('playResultKey', () => {
    const target = legalPlays(start, 'bottom', 5, 3).find((p) => formatMove(start, 'bottom', p) === '13/10 13/8');
    expect(target).toBeDefined();
    expect(
      playResultKey(start, 'bottom', [
        [13, 8],
        [13, 10],
      ]),
    ).toBe(target?.resultKey);
    expect(playResultKey(start, 'bottom', [[8, 13]])).toBeNull();
  });

  test('toPlayMoves: entering from the bar and bearing off', () => {
    expect(
      toPlayMoves(
        [
          { from: 0, to: 3, die: 3, isBearOff: false },
          { from: 22, to: 0, die: 4, isBearOff: true },
        ],
        'top',
      ),
    ).toEqual([
      { from: 25, to: 3, die: 3 },
      { from: 22, to: 0, die: 4 },
    ]);
  });

  test('the position given is left unchanged', () => {
    const copy = signedOf(start);
    legalPlays(start, 'bottom', 1, 1);
    stepSequences(start, 'bottom', 1, 1);
    expect(signedOf(start)).toEqual(copy);
  });
});

describe('notation', () => {
  const play = (...moves: [number, number, number][]): { moves: PlayMove[] } => ({
    moves: moves.map(([from, to, die]) => ({ from, to, die })),
  });
  test.each<[string, Points, ReturnType<typeof play>, string]>([
    ['4-4 in pairs', start, play([24, 20, 4], [24, 20, 4], [20, 16, 4], [20, 16, 4]), '24/16(2)'],
    ['6-5 run', start, play([24, 18, 6], [18, 13, 5]), '24/13'],
    ['3-1 split', start, play([24, 21, 3], [24, 23, 1]), '24/23 24/21'],
    ['1-1', start, play([24, 23, 1], [24, 23, 1], [23, 22, 1], [22, 21, 1]), '24/21 24/23'],
    ['hit on the way', board({ 24: 2, 18: -1 }), play([24, 18, 6], [18, 14, 4]), '24/18*/14'],
    ['hit and another path', board({ 24: 2, 13: 2, 18: -1 }), play([24, 18, 6], [13, 9, 4]), '24/18* 13/9'],
    ['one star for two paths onto a blot', board({ 8: 2, 6: 2, 5: -1 }), play([8, 5, 3], [6, 5, 1]), '8/5* 6/5'],
    ['no moves', start, play(), ''],
  ])('%s', (_n, points, p, text) => {
    expect(formatMove(points, 'bottom', p)).toBe(text);
    // Top on the mirrored board writes the same text.
    const mirrored = {
      moves: p.moves.map((m) => ({ ...m, from: m.from === 25 ? 25 : 25 - m.from, to: m.to === 0 ? 0 : 25 - m.to })),
    };
    expect(formatMove(mirrorPoints(points), 'top', mirrored)).toBe(text);
  });

  const nm = (from: number, to: number, isHit = false) => ({ from, to, isHit });
  test.each([
    ['bar/22* 13/11(2)', [nm(25, 22, true), nm(13, 11), nm(13, 11)]],
    ['6/off 5/off', [nm(6, 0), nm(5, 0)]],
    ['24/18*/14', [nm(24, 18), nm(18, 14)]],
    ['13/7 Wins 1 point', [nm(13, 7)]],
    ['??? 13/7', []],
    ['  ', []],
    ['13/7* 30/20 8/x', [nm(13, 7, true)]],
  ])('parseMove %j', (text, expected) => {
    expect(parseMove(text)).toEqual(expected);
  });

  test('pointLabel', () => {
    expect([25, 0, 7].map(pointLabel)).toEqual(['bar', 'off', '7']);
  });
});

describe('step sequences', () => {
  const key = (points: Points, side: Side) => boardResultKey(points, side);
  const finalKey = (points: Points, side: Side, steps: { from: number; die: number }[]) => {
    let b: Points = points;
    for (const s of steps) b = applyStep(b, s.from, s.die, side, false, true).points;
    return key(b, side);
  };

  test('opening 6-5: 14 sequences and the next steps in order', () => {
    expect(stepSequences(start, 'bottom', 6, 5)).toHaveLength(14);
    const first = nextSteps(start, 'bottom', 6, 5, start, 0);
    expect(first.moves.map((m) => [m.from, m.to, m.die])).toEqual([
      [13, 8, 5],
      [8, 3, 5],
      [24, 18, 6],
      [13, 7, 6],
      [8, 2, 6],
    ]);
    expect(first.dice).toEqual([6, 5]);
    const after = applyStep(start, 24, 6, 'bottom').points;
    const second = nextSteps(start, 'bottom', 6, 5, after, 1);
    expect(second.moves.map((m) => [m.from, m.to, m.die])).toEqual([
      [18, 13, 5],
      [13, 8, 5],
      [8, 3, 5],
    ]);
    expect(second.dice).toEqual([5]);
  });

  test.each([
    ['31', 31],
    ['55', 15],
    ['66', 71],
    ['44', 411],
    ['11', 245],
    ['22', 538],
    ['33', 536],
  ])('opening %s gives %i ordered sequences', (roll, n) => {
    expect(stepSequences(start, 'bottom', +roll[0], +roll[1])).toHaveLength(n);
  });

  test('a checker elsewhere may move first while the other die can still enter', () => {
    const points = board({ 25: 1, 13: 14, 19: -2, 22: -1, 1: -12 });
    const seqs = stepSequences(points, 'bottom', 6, 5).map((s) => s.map((x) => [x.from, x.to]));
    expect(seqs).toEqual(
      expect.arrayContaining([
        [
          [25, 20],
          [20, 14],
        ],
        [
          [25, 20],
          [13, 7],
        ],
        [
          [13, 7],
          [25, 20],
        ],
      ]),
    );
    expect(seqs).toHaveLength(3);
    const next = nextSteps(points, 'bottom', 6, 5, points, 0);
    expect(next.moves.map((m) => [m.from, m.to, m.die]).sort()).toEqual(
      [
        [13, 7, 6],
        [25, 20, 5],
      ].sort(),
    );
    const two = board({ 25: 2, 13: 13, 19: -2, 22: -1, 1: -12 });
    expect(stepSequences(two, 'bottom', 6, 5).map((s) => s.map((x) => [x.from, x.to]))).toEqual([[[25, 20]]]);
    expect(nextSteps(two, 'bottom', 6, 5, two, 0).dice).toEqual([5]);
  });

  // Every roll of a case; the doubles of the blot spread make too many orders for the checks here.
  const eachRoll = (
    c: { kind: string; board: number[] },
    check: (points: Points, d1: number, d2: number, roll: string) => void,
  ) => {
    const points = slotsOf(c.board);
    for (const roll of ROLLS) if (roll[0] !== roll[1] || c.kind !== 'spread') check(points, +roll[0], +roll[1], roll);
  };

  test('no roll, no sequences', () => {
    expect(stepSequences(start, 'bottom', 0, 3)).toEqual([]);
  });

  test.each(cases.slice(0, 10).map((c, i) => [`${i} ${c.kind}`, c] as const))(
    'position %s: the boards the sequences reach are the boards of the legal plays',
    (_n, c) => {
      eachRoll(c, (points, d1, d2, roll) => {
        const seqs = stepSequences(points, c.turn, d1, d2);
        const reached = new Set(seqs.map((s) => finalKey(points, c.turn, s)));
        const legal = new Set(legalPlays(points, c.turn, d1, d2).map((p) => p.resultKey));
        expect([...reached].sort(), `roll ${roll}`).toEqual([...legal].sort());
      });
    },
    60_000,
  );

  // The turn entry's search as its rules read, on slots through applyStep and
  // canClearBar: every order of steps, a node's children pushed die by die and
  // slot by slot and the last pushed explored first. Each sequence comes with
  // the boards it passes through (as signed counts), the start board first.
  interface Walked {
    steps: Step[];
    boards: string[];
  }
  const referenceSequences = (points: Points, side: Side, d1: number, d2: number): Walked[] => {
    const found: Walked[] = [];
    const root = { points, dice: d1 === d2 ? [d1, d1, d1, d1] : [d1, d2], steps: [] as Step[] };
    const stack = [{ ...root, boards: [signedOf(points).join()] }];
    while (stack.length > 0) {
      const node = stack.pop() as (typeof stack)[number];
      const kids: typeof stack = [];
      for (const die of new Set(node.dice)) {
        const rest = node.dice.slice();
        rest.splice(rest.indexOf(die), 1);
        const waive = canClearBar(node.points, side, rest);
        for (let slot = 0; slot < 26; slot++) {
          if (node.points[slot].owner !== side) continue;
          const r = applyStep(node.points, slot, die, side, false, waive && slot !== barSlot(side));
          if (!r.moved) continue;
          const step = { from: slot, to: r.isBearOff ? 0 : r.destination, die, isBearOff: r.isBearOff };
          const boards = [...node.boards, signedOf(r.points).join()];
          kids.push({ points: r.points, dice: rest, steps: [...node.steps, step], boards });
        }
      }
      if (kids.length === 0 && node.steps.length > 0) found.push(node);
      stack.push(...kids);
    }
    const longest = Math.max(0, ...found.map((s) => s.steps.length));
    let kept = found.filter((s) => s.steps.length === longest);
    if (longest === 1 && d1 !== d2) {
      const high = Math.max(...kept.map((s) => s.steps[0].die));
      kept = kept.filter((s) => s.steps[0].die === high);
    }
    return kept;
  };
  const referenceNext = (seqs: Walked[], current: Points, made: number): NextSteps => {
    const moves: Step[] = [];
    const usable = new Set<number>();
    const target = signedOf(current).join();
    for (const { steps, boards } of seqs) {
      if (steps.length <= made || boards[made] !== target) continue;
      steps.slice(made).forEach((s) => usable.add(s.die));
      const step = steps[made];
      if (!moves.some((m) => m.from === step.from && m.to === step.to && m.die === step.die)) moves.push(step);
    }
    return { moves, dice: [...usable].sort((a, b) => b - a) };
  };

  const bar = board({ 25: 2, 13: 4, 8: 3, 6: 4, 20: -2, 22: -1, 23: -2, 24: -3, 12: -4, 3: -3 });
  const crafted = [
    { kind: 'two on the bar', board: signedOf(bar), turn: 'bottom' as Side },
    { kind: 'two on the bar, mirrored', board: signedOf(mirrorPoints(bar)), turn: 'top' as Side },
    // With 6-1 only the 6 can go first (12 is held), yet both dice are still to play.
    { kind: 'one checker, one die first', board: signedOf(board({ 13: 1, 12: -2, 1: -13 })), turn: 'bottom' as Side },
  ];
  const labelled = [
    ...crafted.map((c) => [c.kind, c] as const),
    ...cases.map((c, i) => [`${i} ${c.kind}`, c] as const),
  ];
  test.each(labelled)(
    'position %s: the sequences and every next step agree with the search on slots',
    (_n, c) => {
      eachRoll(c, (points, d1, d2, roll) => {
        const seqs = referenceSequences(points, c.turn, d1, d2);
        expect(stepSequences(points, c.turn, d1, d2), `roll ${roll}`).toEqual(seqs.map((s) => s.steps));
        const longest = seqs.length ? seqs[0].steps.length : 0;
        for (let made = 0; made <= longest; made++) {
          // A few of the boards reached after `made` steps, and one that is not reached.
          const reached = [...new Set(seqs.map((s) => s.boards[made]))];
          const boards: Points[] = [...reached.slice(0, 3), ...reached.slice(-2)].map((t) =>
            slotsOf(t.split(',').map(Number)),
          );
          if (made > 0) boards.push(points);
          for (const current of boards) {
            expect(nextSteps(points, c.turn, d1, d2, current, made), `roll ${roll} after ${made}`).toEqual(
              referenceNext(seqs, current, made),
            );
          }
        }
      });
    },
    // The search on slots is slow on doubles; a deadline for a busy machine.
    60_000,
  );
});
