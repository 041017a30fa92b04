import { describe, expect, test } from 'vitest';
import type { HomeDirection } from '../model';
import { boardGeometry, pointLayout, trayXs, type Row } from './geometry';

describe('point layout', () => {
  // Bottom's home board (points 1-6) lies on the home side, in the lower row
  // unless the sides are swapped; Top's (19-24) in the other row beside it.
  test.each<[HomeDirection, boolean, Row]>([
    ['right', false, 'lower'],
    ['right', true, 'upper'],
    ['left', false, 'lower'],
    ['left', true, 'upper'],
  ])('home %s, sides swapped %s: Bottom home in the %s row', (home, swap, bottomRow) => {
    const g = boardGeometry(48, true);
    const places = pointLayout(g, home, swap);
    const at = (slot: number) => places.find((p) => p.slot === slot)!;
    expect(places.map((p) => p.slot).sort((a, b) => a - b)).toEqual(Array.from({ length: 24 }, (_, i) => i + 1));
    expect(new Set(places.map((p) => `${p.row}@${p.x}`)).size).toBe(24);
    for (let slot = 1; slot <= 6; slot++) {
      expect([at(slot).row, at(slot).field]).toEqual([bottomRow, home]);
      expect([at(25 - slot).row, at(25 - slot).field]).toEqual([bottomRow === 'upper' ? 'lower' : 'upper', home]);
    }
    // The points run round the board: neighbours in one row are a column
    // apart (or the bar between), and 12 and 13 face each other.
    const trays = trayXs(g, home);
    for (let slot = 1; slot < 24; slot++) {
      const [a, b] = [at(slot), at(slot + 1)];
      if (slot === 12) expect([a.x, a.row === b.row]).toEqual([b.x, false]);
      else expect([a.row, Math.abs(a.x - b.x)]).toEqual([b.row, a.field === b.field ? g.PointW : g.PointW + g.BarW]);
    }
    // The home tray stands beside the home board, the cube's across the board.
    expect(Math.abs(trays.home - at(1).x)).toBeLessThan(Math.abs(trays.cube - at(1).x));
  });
});
