// The arrows of a move being shown: one curve a checker path, with a badge
// where several checkers made the same move.
import type { Arrow } from '../model';
import type { Frame } from './frame';
import { el, n } from './svg';

export const renderArrows = (f: Frame): string => {
  const { props, g } = f;
  const arrows = props.moveArrows ?? [];
  if (arrows.length === 0 || !props.arrowSide) return '';
  const onUpper = props.arrowSide === f.upper;
  const anchor = (slot: number): [number, number] => {
    const p = f.bySlot.get(slot);
    if (!p) return [g.SvgWidth / 2, g.freeBandY];
    return [p.x + g.PointW / 2, p.row === 'upper' ? g.topY + g.PointH / 2 : g.topY + g.PointH + g.FreeH + g.PointH / 2];
  };
  let out = '';
  for (const a of arrows as readonly Arrow[]) {
    const start: [number, number] = a.fromBar
      ? [g.BarX + g.BarW / 2, onUpper ? g.topY + g.CheckerR + g.CheckerGap : g.bottomY - g.CheckerR - g.CheckerGap]
      : anchor(a.from);
    const end: [number, number] = a.toOff
      ? [f.homeX + g.PointW / 2, onUpper ? g.topY + g.CheckerR : g.bottomY - g.CheckerR]
      : anchor(a.to);
    const dx = end[0] - start[0];
    const dy = end[1] - start[1];
    const c: [number, number] = [(start[0] + end[0]) / 2 + dy * 0.14, (start[1] + end[1]) / 2 - dx * 0.14];
    const d = `M${n(start[0])},${n(start[1])} Q${n(c[0])},${n(c[1])} ${n(end[0])},${n(end[1])}`;
    out += el('path', {
      d,
      fill: 'none',
      stroke: '#0b1620',
      'stroke-opacity': 0.55,
      'stroke-width': 0.42 * g.CheckerR,
      'stroke-linecap': 'round',
    });
    out += el('path', {
      d,
      fill: 'none',
      stroke: '#38e1ff',
      'stroke-width': 0.26 * g.CheckerR,
      'stroke-linecap': 'round',
      'marker-end': `url(#${f.id('arrowhead')})`,
      'data-arrow': `${a.from}-${a.to}`,
    });
    if (a.count > 1) {
      const mx = 0.25 * start[0] + 0.5 * c[0] + 0.25 * end[0];
      const my = 0.25 * start[1] + 0.5 * c[1] + 0.25 * end[1];
      out += el('circle', {
        cx: mx,
        cy: my,
        r: 0.42 * g.CheckerR,
        fill: '#0b1620',
        stroke: '#38e1ff',
        'stroke-width': 0.1 * g.CheckerR,
      });
      out += el(
        'text',
        {
          x: mx,
          y: my + 0.2 * g.CheckerR,
          'text-anchor': 'middle',
          fill: '#38e1ff',
          'font-weight': 800,
          'font-size': 0.62 * g.CheckerR,
        },
        String(a.count),
      );
    }
  }
  return el('g', { 'pointer-events': 'none' }, out);
};
