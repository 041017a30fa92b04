// What is drawn over everything: the checker under the pointer while it is
// dragged, and the warning over a position that cannot occur.
import type { Position } from '../model';
import type { Frame } from './frame';
import type { HeadlessState } from './state';
import { el, esc } from './svg';

export const renderDrag = (state: HeadlessState, f: Frame): string => {
  const d = state.drag;
  if (!d || !d.active) return '';
  return el('circle', {
    cx: d.x,
    cy: d.y,
    r: f.g.CheckerR,
    fill: `url(#${f.id(`grad-${d.owner}`)})`,
    filter: `url(#${f.id('checker-shadow')})`,
    stroke: '#0b1620',
    'stroke-width': 1,
    opacity: 0.85,
    'pointer-events': 'none',
    'data-dragged': d.owner,
  });
};

const isPowerOfTwo = (v: number): boolean => Number.isInteger(v) && v >= 1 && (v & (v - 1)) === 0;

export const impossibleMessages = (pos: Position): string[] => {
  const out: string[] = [];
  if (pos.cubeOwner !== 'center' && pos.cubeValue < 2)
    out.push(
      `Cube is owned by ${pos.cubeOwner} but reads ${pos.cubeValue}. A doubling cube has no 1 face — 1 means centred, so an owned cube is at least 2.`,
    );
  if (pos.cubeValue < 1 || !isPowerOfTwo(pos.cubeValue)) out.push(`Cube value ${pos.cubeValue} is not a power of two.`);
  return out;
};

export const renderOverlay = (f: Frame, messages: readonly string[]): string => {
  if (messages.length === 0) return '';
  const { g } = f;
  const k = messages.length;
  let out = el('rect', {
    x: 0.06 * g.SvgWidth,
    y: g.SvgHeight / 2 - 22 - 9 * k,
    width: 0.88 * g.SvgWidth,
    height: 44 + 18 * k,
    rx: 8,
    fill: '#2a0709',
    stroke: '#ff4d4f',
    'stroke-width': 2,
  });
  out += el(
    'text',
    {
      x: g.SvgWidth / 2,
      y: g.SvgHeight / 2 - 9 * k,
      'text-anchor': 'middle',
      fill: '#ff6b6e',
      'font-size': 17,
      'font-weight': 700,
    },
    'IMPOSSIBLE POSITION',
  );
  messages.forEach((m, i) => {
    out += el(
      'text',
      {
        x: g.SvgWidth / 2,
        y: g.SvgHeight / 2 + 20 + 18 * i,
        'text-anchor': 'middle',
        fill: '#ffd7d8',
        'font-size': 12,
      },
      esc(m),
    );
  });
  return el('g', { 'pointer-events': 'none', 'data-overlay': 'impossible' }, out);
};
