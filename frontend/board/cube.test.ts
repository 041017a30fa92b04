import { describe, expect, test } from 'vitest';
import { startPosition, type Position } from '../model';
import { cubePlacement } from './cube';
import { frameOf } from './frame';
import { defaults, type BoardProps } from './state';

const OFFERED = { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false, isDoubleOffered: true };

// Where the cube stands as `where text`, plus `offered` for an offered cube:
// in its tray (middle, or the upper or lower end) or on the free band's left
// or right half.
describe('cube placement', () => {
  test.each<[string, Partial<Position>, Partial<BoardProps>, string]>([
    ['centred: the middle of its tray', {}, {}, 'tray-middle 64'],
    ['owned by Top: the upper end', { cubeOwner: 'top', cubeValue: 2 }, {}, 'tray-upper 2'],
    ['owned by Bottom: the lower end', { cubeOwner: 'bottom', cubeValue: 4 }, {}, 'tray-lower 4'],
    ['owned by Top, sides swapped', { cubeOwner: 'top', cubeValue: 2 }, { swapTopBottom: true }, 'tray-lower 2'],
    [
      'home on the left: the tray on the right',
      { cubeOwner: 'bottom', cubeValue: 2 },
      { home: 'left' },
      'tray-lower 2',
    ],
    [
      'offered with Top on turn: on the half of Top',
      { turn: 'top', cubeValue: 2, dice: OFFERED },
      {},
      'band-left 4 offered',
    ],
    ['offered with Bottom on turn', { turn: 'bottom', dice: OFFERED }, {}, 'band-right 2 offered'],
    ['offered, sides swapped', { turn: 'bottom', dice: OFFERED }, { swapTopBottom: true }, 'band-left 2 offered'],
    [
      'double match point: the middle of its tray',
      { matchLength: 5, topScore: 4, bottomScore: 4, cubeOwner: 'top', cubeValue: 2 },
      {},
      'tray-middle DMP',
    ],
    ['the Crawford game', { matchLength: 5, topScore: 4, crawford: true }, {}, 'tray-middle Cr'],
  ])('%s', (_, position, props, expected) => {
    const state = defaults();
    state.props = { ...state.props, ...props, position: { ...startPosition(), ...position } };
    const f = frameOf(state);
    const { g } = f;
    const cube = cubePlacement(f);
    const inTray = cube.cx === f.cubeTrayX + g.PointW / 2;
    const where = inTray
      ? cube.cy === g.freeBandY
        ? 'tray-middle'
        : cube.cy < g.freeBandY
          ? 'tray-upper'
          : 'tray-lower'
      : cube.cy === g.freeBandY && cube.cx === g.leftFreeCx
        ? 'band-left'
        : cube.cy === g.freeBandY && cube.cx === g.rightFreeCx
          ? 'band-right'
          : `elsewhere ${cube.cx},${cube.cy}`;
    expect([where, cube.text, ...(cube.offered ? ['offered'] : [])].join(' ')).toBe(expected);
    // The tray stands across the board from the home trays.
    expect(f.cubeTrayX).toBe(props.home === 'left' ? g.RightTrayX : g.LeftTrayX);
    // An owned cube stands wholly within its end of the tray.
    if (where === 'tray-upper') expect(cube.cy - g.CubeSize / 2).toBeGreaterThanOrEqual(g.topY);
    if (where === 'tray-lower') expect(cube.cy + g.CubeSize / 2).toBeLessThanOrEqual(g.bottomY);
  });
});
