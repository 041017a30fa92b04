// The board itself: the definitions the other layers refer to (checker
// gradients, shadows, the arrowhead) and the walls, trays, bar and points.
import type { Side } from '../model';
import type { Frame } from './frame';
import { trayCells } from './geometry';
import { CHECKER_SHADOW, checkerShadowFade } from './shadow';
import { el, n, opacityOf } from './svg';

export const renderDefs = (f: Frame): string => {
  const grad = (side: Side) =>
    el(
      'radialGradient',
      { id: f.id(`grad-${side}`), cx: '30%', cy: '30%', r: '70%' },
      el('stop', {
        offset: '0%',
        'stop-color': side === 'top' ? f.theme.topCheckerPrimary : f.theme.bottomCheckerPrimary,
      }) +
        el('stop', {
          offset: '100%',
          'stop-color': side === 'top' ? f.theme.topCheckerSecondary : f.theme.bottomCheckerSecondary,
        }),
    );
  const shadow = (name: string, dy: number, blur: number, alpha: number) =>
    el(
      'filter',
      { id: f.id(name), x: '-50%', y: '-50%', width: '200%', height: '200%' },
      el('feDropShadow', { dx: 0, dy, stdDeviation: blur, 'flood-color': '#000', 'flood-opacity': alpha }),
    );
  const marker = el(
    'marker',
    {
      id: f.id('arrowhead'),
      markerWidth: 4,
      markerHeight: 4,
      refX: 3,
      refY: 2,
      orient: 'auto',
      markerUnits: 'strokeWidth',
    },
    el('path', { d: 'M0,0 L4,2 L0,4 Z', fill: '#38e1ff' }),
  );
  const fade = el(
    'radialGradient',
    { id: f.id('checker-shadow-fade') },
    checkerShadowFade(f.g.CheckerR)
      .stops.map(([offset, opacity]) =>
        el('stop', { offset: n(offset), 'stop-color': '#000', 'stop-opacity': n(opacity) }),
      )
      .join(''),
  );
  return el(
    'defs',
    {},
    grad('top') +
      grad('bottom') +
      fade +
      shadow('checker-shadow', CHECKER_SHADOW.dy, CHECKER_SHADOW.blur, CHECKER_SHADOW.alpha) +
      shadow('die-shadow', 1, 1, 0.35) +
      shadow('cube-shadow', 2, 2, 0.35) +
      marker,
  );
};

export const renderBoard = (f: Frame): string => {
  const { g, theme } = f;
  let out = el('rect', { x: 0, y: g.PlayerRowH, width: g.SvgWidth, height: g.BoardOuterH, fill: theme.wallColor });
  for (const x of [g.LeftFieldX, g.RightFieldX])
    out += el('rect', { x, y: g.topY, width: g.FieldW, height: g.PlayH, fill: theme.boardColor });
  for (const x of [g.LeftTrayX, g.RightTrayX]) {
    for (const [y, h] of trayCells(g))
      out += el('rect', {
        x,
        y,
        width: g.PointW,
        height: h,
        fill: theme.trayBackgroundColor,
        stroke: theme.wallColor,
        'stroke-width': 2,
      });
  }
  out += el('rect', { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH, fill: theme.wallColor });
  for (const p of f.places) {
    const ci = p.field === 'left' ? p.d : 6 + p.d;
    const dark = (ci + (p.row === 'upper' ? 1 : 0)) % 2 === 0;
    const base = p.row === 'upper' ? g.topY : g.topY + g.PlayH;
    const tip = p.row === 'upper' ? g.topY + g.TriangleH : g.topY + g.PlayH - g.TriangleH;
    out += el('polygon', {
      points: `${n(p.x)},${n(base)} ${n(p.x + g.PointW)},${n(base)} ${n(p.x + g.PointW / 2)},${n(tip)}`,
      fill: dark ? theme.pointDarkColor : theme.pointLightColor,
      'data-point': p.slot,
    });
  }
  return el('g', { opacity: opacityOf(f.props.boardOpacity) }, out);
};
