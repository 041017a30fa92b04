import { describe, expect, test } from 'vitest';
import type { HomeDirection } from '../model';
import { barStacks, barStackY, pointStackY } from './checkers';
import { boardGeometry, pointLayout, type BoardGeometry } from './geometry';

// The board's sizes: the default, a small one without player rows, and one
// whose measures are not round.
const GEOMETRIES: [string, BoardGeometry][] = [
  ['48 with player rows', boardGeometry(48, true)],
  ['36 without player rows', boardGeometry(36, false)],
  ['61.3 with player rows', boardGeometry(61.3, true)],
];

const FIVE = [0, 1, 2, 3, 4];

describe('point stacks', () => {
  test.each(GEOMETRIES)('at %s five checkers fit on the point, each clear of the next', (_, g) => {
    const upper = FIVE.map((k) => pointStackY(g, 'upper', k));
    const lower = FIVE.map((k) => pointStackY(g, 'lower', k));
    // The first checker stands one gap off the board's edge.
    expect(upper[0]! - g.CheckerR - g.topY).toBeCloseTo(g.CheckerGap);
    expect(g.bottomY - (lower[0]! + g.CheckerR)).toBeCloseTo(g.CheckerGap);
    for (let k = 1; k < 5; k++) {
      expect(upper[k]! - upper[k - 1]!).toBeCloseTo(g.CheckerD + g.CheckerGap);
      expect(lower[k - 1]! - lower[k]!).toBeCloseTo(g.CheckerD + g.CheckerGap);
    }
    // The fifth checker still stands on its point, short of the free band.
    expect(upper[4]! + g.CheckerR).toBeLessThanOrEqual(g.topY + g.PointH);
    expect(lower[4]! - g.CheckerR).toBeGreaterThanOrEqual(g.bottomY - g.PointH);
  });
});

describe('bar stacks', () => {
  test.each(GEOMETRIES)('at %s each stack grows away from the free band and stays in its half', (_, g) => {
    const band = { top: g.topY + g.PointH, bottom: g.topY + g.PointH + g.FreeH };
    const up = FIVE.map((k) => barStackY(g, 'up', k));
    const down = FIVE.map((k) => barStackY(g, 'down', k));
    expect(band.top - (up[0]! + g.CheckerR)).toBeCloseTo(g.CheckerGap);
    expect(down[0]! - g.CheckerR - band.bottom).toBeCloseTo(g.CheckerGap);
    for (let k = 1; k < 5; k++) {
      expect(up[k - 1]! - up[k]!).toBeGreaterThanOrEqual(g.CheckerD);
      expect(down[k]! - down[k - 1]!).toBeGreaterThanOrEqual(g.CheckerD);
    }
    expect(up[4]! - g.CheckerR).toBeGreaterThanOrEqual(g.topY);
    expect(down[4]! + g.CheckerR).toBeLessThanOrEqual(g.bottomY);
  });

  // A checker on the bar enters on its opponent's home board: Bottom's (slot
  // 25) on points 19-24, Top's (slot 0) on points 1-6. It waits in the half of
  // the bar on that board's row.
  test.each([
    ['right', false],
    ['right', true],
    ['left', false],
    ['left', true],
  ] as [HomeDirection, boolean][])(
    'home %s, sides swapped %s: each bar stack waits beside its entry board',
    (home, swap) => {
      const places = pointLayout(boardGeometry(), home, swap);
      const rowOf = (slot: number) => places.find((p) => p.slot === slot)?.row;
      const stacks = barStacks(swap);
      expect(stacks.map(([slot]) => slot).sort()).toEqual([0, 25]);
      for (const [slot, dir] of stacks) {
        const entry = slot === 25 ? [19, 20, 21, 22, 23, 24] : [1, 2, 3, 4, 5, 6];
        for (const point of entry) expect(rowOf(point)).toBe(dir === 'up' ? 'upper' : 'lower');
      }
    },
  );
});
