// The transparent zones that take clicks and focus: in play the dice, the
// points, the bar, the tray and the cube; in setup the boxes of each point,
// the bar halves, the trays, the dice and the cube.
import type { Side } from '../model';
import type { CubePlacement } from './cube';
import type { DrawnDie } from './dice';
import type { Frame } from './frame';
import { trayCells } from './geometry';
import { interactionPhaseOf, moverOf } from './state';
import { el } from './svg';

type Box = { x: number; y: number; width: number; height: number; rx?: number };

const ZONE_STYLE = 'cursor:pointer;outline:none';

const zone = (kind: string, label: string, box: Box, data: Record<string, string | number | undefined> = {}): string =>
  el('rect', {
    ...box,
    fill: 'transparent',
    role: 'button',
    tabindex: -1,
    'aria-label': label,
    style: ZONE_STYLE,
    'data-zone': kind,
    ...data,
  });

const dieBox = ({ g }: Frame, d: DrawnDie): Box => ({
  x: d.cx - g.DieSize / 2,
  y: d.cy - g.DieSize / 2,
  width: g.DieSize,
  height: g.DieSize,
});

/** A square round the cube, a third wider than it, so it is easy to hit. */
const cubeBox = ({ g }: Frame, cube: CubePlacement): Box => {
  const size = 1.34 * g.CubeSize;
  return { x: cube.cx - size / 2, y: cube.cy - size / 2, width: size, height: size, rx: 6 };
};

const sideLabel = (side: Side): string => (side === 'top' ? 'Top' : 'Bottom');

export const renderGameplayZones = (f: Frame, dice: readonly DrawnDie[], cube: CubePlacement): string => {
  const { props, g } = f;
  if (props.mode !== 'gameplay') return '';
  const phase = interactionPhaseOf(props);
  const mover = moverOf(props);
  let out = '';
  if (phase === 'roll' || phase === 'pickup') {
    const right = (mover === 'bottom' && props.home === 'right') || (mover === 'top' && props.home === 'left');
    const mid = g.BarX + g.BarW / 2;
    out += zone(
      'side',
      phase === 'roll' ? 'Roll dice' : 'Pick up dice',
      right
        ? { x: mid, y: g.PlayerRowH, width: g.SvgWidth - mid, height: g.BoardOuterH }
        : { x: 0, y: g.PlayerRowH, width: mid, height: g.BoardOuterH },
    );
  }
  if (phase === 'move') {
    for (const p of f.places) {
      const y = p.row === 'upper' ? g.topY : g.topY + g.PointH + g.FreeH;
      out += zone(
        'point',
        `Point ${p.slot}`,
        { x: p.x, y, width: g.PointW, height: g.PointH },
        { 'data-slot': p.slot },
      );
    }
    out += zone(
      'bar',
      'Bar',
      { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH },
      {
        'data-slot': mover === 'top' ? 0 : 25,
      },
    );
    out += zone(
      'tray',
      'Bear off',
      { x: f.homeX, y: g.topY, width: g.PointW, height: g.PlayH },
      {
        'data-slot': mover === 'top' ? 25 : 0,
      },
    );
  }
  if (phase === 'move' || phase === 'pickup') {
    for (const d of dice) out += zone('dice', 'Dice', dieBox(f, d), { 'data-die': d.dieIndex });
  }
  if (props.cubeInteractive) out += zone('cube', 'Offer double', cubeBox(f, cube));
  return out;
};

export const renderSetupZones = (f: Frame, dice: readonly DrawnDie[], cube: CubePlacement): string => {
  const { props, g } = f;
  if (props.mode !== 'setup') return '';
  let out = '';
  for (const p of f.places) {
    for (let k = 1; k <= 5; k++) {
      const y = p.row === 'upper' ? g.topY + (k - 1) * g.s : g.topY + g.PlayH - k * g.s;
      out += zone(
        'box',
        `Set ${k} on point ${p.slot}`,
        { x: p.x, y, width: g.PointW, height: g.s },
        {
          'data-slot': p.slot,
          'data-box': k,
        },
      );
    }
    const cy = p.row === 'upper' ? g.topY - g.RailH : g.topY + g.PlayH;
    out += zone(
      'clear',
      `Clear point ${p.slot}`,
      { x: p.x, y: cy, width: g.PointW, height: g.RailH },
      {
        'data-slot': p.slot,
      },
    );
  }
  out += zone(
    'bar-upper',
    'Bar (upper half)',
    { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH / 2 },
    {
      'data-side': f.lower,
    },
  );
  out += zone(
    'bar-lower',
    'Bar (lower half)',
    { x: g.BarX, y: g.topY + g.PlayH / 2, width: g.BarW, height: g.PlayH / 2 },
    { 'data-side': f.upper },
  );
  out += zone(
    'tray-cell',
    `${sideLabel(f.upper)} player borne-off tray`,
    {
      x: f.homeX,
      y: g.topY,
      width: g.PointW,
      height: g.PointH,
    },
    { 'data-side': f.upper },
  );
  out += zone(
    'tray-cell',
    `${sideLabel(f.lower)} player borne-off tray`,
    {
      x: f.homeX,
      y: g.topY + g.PointH + g.FreeH,
      width: g.PointW,
      height: g.PointH,
    },
    { 'data-side': f.lower },
  );
  for (const d of dice) out += zone(`setup-die`, `Cycle die ${d.dieIndex}`, dieBox(f, d), { 'data-die': d.dieIndex });
  if (props.onCubeCycle) {
    const cell = trayCells(g).find(([y, h]) => cube.cy >= y && cube.cy <= y + h);
    const inTray = cube.cx >= f.cubeTrayX && cube.cx <= f.cubeTrayX + g.PointW;
    const box = cell && inTray ? { x: f.cubeTrayX, y: cell[0], width: g.PointW, height: cell[1] } : cubeBox(f, cube);
    out += zone('setup-cube', 'Cycle the cube toward a player', box);
  }
  return out;
};
