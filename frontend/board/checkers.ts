// The checkers: stacks on the points and the bar, with a count on the fifth
// of a taller stack, and the borne-off checkers in the home tray.
import { borneOff, type Side } from '../model';
import type { Frame } from './frame';
import type { BoardGeometry, Row } from './geometry';
import { CHECKER_SHADOW, checkerShadowFade } from './shadow';
import type { HeadlessState } from './state';
import { el, opacityOf } from './svg';

/** The centre height of the `k`th checker (from 0) of a point's stack, which grows from the board's edge. */
export const pointStackY = (g: BoardGeometry, row: Row, k: number): number =>
  row === 'upper'
    ? g.topY + g.CheckerR + g.CheckerGap + k * (g.CheckerD + g.CheckerGap)
    : g.bottomY - g.CheckerR - g.CheckerGap - k * (g.CheckerD + g.CheckerGap);

/** Which way a bar stack grows: up from the free band, or down from it. */
export type BarStack = 'up' | 'down';

/** The bar's two stacks by slot: each side's bar checkers wait beside the home board they enter. */
export const barStacks = (swapTopBottom: boolean): readonly (readonly [slot: number, dir: BarStack])[] =>
  swapTopBottom
    ? [
        [0, 'up'],
        [25, 'down'],
      ]
    : [
        [25, 'up'],
        [0, 'down'],
      ];

/** The centre height of the `k`th checker (from 0) of a bar stack, which grows away from the free band. */
export const barStackY = (g: BoardGeometry, dir: BarStack, k: number): number => {
  const step = k * (2 * g.CheckerR + g.CheckerGap);
  return dir === 'up'
    ? g.topY + g.PointH - g.CheckerR - g.CheckerGap - step
    : g.topY + g.PointH + g.FreeH + g.CheckerR + g.CheckerGap + step;
};

const checker = (f: Frame, cx: number, cy: number, side: Side): string =>
  el('circle', {
    cx,
    cy: cy + CHECKER_SHADOW.dy,
    r: checkerShadowFade(f.g.CheckerR).radius,
    fill: `url(#${f.id('checker-shadow-fade')})`,
    'pointer-events': 'none',
    'data-shadow': side,
  }) +
  el('circle', {
    cx,
    cy,
    r: f.g.CheckerR,
    fill: `url(#${f.id(`grad-${side}`)})`,
    'data-checker': side,
  });

const countLabel = (f: Frame, cx: number, cy: number, count: number): string =>
  el(
    'text',
    {
      x: cx,
      y: cy + 0.35 * f.g.CheckerR,
      'text-anchor': 'middle',
      fill: f.theme.checkerOverlayTextColor,
      'font-weight': 800,
      'font-size': f.g.CheckerD * 0.5,
      'pointer-events': 'none',
      'data-count': count,
    },
    String(count),
  );

export const renderCheckers = (state: HeadlessState, f: Frame): string => {
  const { g, props } = f;
  const pos = props.position;
  const drag = state.drag?.active ? state.drag : undefined;
  const lifted = (slot: number): number => {
    if (!drag) return 0;
    const from = drag.from;
    if (from.kind === 'point' && from.slot === slot) return 1;
    if (from.kind === 'bar' && (from.side === 'top' ? 0 : 25) === slot) return 1;
    return 0;
  };
  let onPoints = '';
  let labels = '';
  for (const p of f.places) {
    const s = pos.points[p.slot];
    if (!s || !s.owner || s.count <= 0) continue;
    const count = s.count - lifted(p.slot);
    const cx = p.x + g.PointW / 2;
    for (let k = 0; k < Math.min(5, count); k++) {
      const cy = pointStackY(g, p.row, k);
      onPoints += checker(f, cx, cy, s.owner);
      if (k === 4 && count > 5) labels += countLabel(f, cx, cy, count);
    }
  }
  let bar = '';
  let barLabels = '';
  const barCx = g.BarX + g.BarW / 2;
  for (const [slot, dir] of barStacks(props.swapTopBottom)) {
    const s = pos.points[slot];
    if (!s || !s.owner || s.count <= 0) continue;
    const count = s.count - lifted(slot);
    for (let k = 0; k < Math.min(5, count); k++) {
      const cy = barStackY(g, dir, k);
      bar += checker(f, barCx, cy, s.owner);
      if (k === 4 && count > 5) barLabels += countLabel(f, barCx, cy, count);
    }
  }
  const [offBottom, offTop] = borneOff(pos.points);
  let trays = '';
  const barH = g.s / 3;
  for (const side of [f.upper, f.lower]) {
    let count = side === 'top' ? offTop : offBottom;
    if (drag && drag.from.kind === 'off' && drag.from.side === side) count -= 1;
    const colour = side === 'top' ? f.theme.topCheckerSecondary : f.theme.bottomCheckerSecondary;
    for (let i = 0; i < Math.min(15, Math.max(0, count)); i++) {
      const y = side === f.upper ? g.topY + 4 + i * (barH + 1) : g.bottomY - 4 - barH - i * (barH + 1);
      trays += el('rect', {
        x: f.homeX + 4,
        y,
        width: g.PointW - 8,
        height: barH,
        rx: 2,
        opacity: 0.9,
        fill: colour,
        'data-off': side,
      });
    }
  }
  return el('g', { opacity: opacityOf(props.checkerOpacity) }, onPoints) + labels + bar + barLabels + trays;
};
