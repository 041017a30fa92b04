// The dice: where each rolled die is drawn, in what order and how bright,
// and their faces as figures or pips.
import type { Side } from '../model';
import type { Frame } from './frame';
import { el } from './svg';

export interface DrawnDie {
  readonly cx: number;
  readonly cy: number;
  readonly value: number;
  readonly dieIndex: 1 | 2;
  readonly side: Side;
  readonly opacity: number;
}

export const drawnDice = (f: Frame): DrawnDie[] => {
  const { props, g } = f;
  const pos = props.position;
  const d = pos.dice;
  if (!props.showDice || !d || d.die1 <= 0 || d.needsToRoll) return [];
  const turn = pos.turn;
  const centreOf = (side: Side) => (side === f.upper ? g.leftFreeCx : g.rightFreeCx);
  if (d.die2 <= 0) {
    const sides: Side[] = turn === 'none' ? [f.upper, f.lower] : [turn];
    return sides.map((side) => ({
      cx: centreOf(side),
      cy: g.freeBandY,
      value: d.die1,
      dieIndex: 1,
      side,
      opacity: props.playableDice ? (props.playableDice.includes(d.die1) ? 1 : 0.3) : 1,
    }));
  }
  if (turn === 'none') return [];
  let values: [number, 1 | 2][];
  if (props.mode === 'setup' || d.die1 === d.die2)
    values = [
      [d.die1, 1],
      [d.die2, 2],
    ];
  else {
    const hi: [number, 1 | 2] = d.die1 > d.die2 ? [d.die1, 1] : [d.die2, 2];
    const lo: [number, 1 | 2] = d.die1 > d.die2 ? [d.die2, 2] : [d.die1, 1];
    values = props.diceSwapped ? [lo, hi] : [hi, lo];
  }
  const gap = g.DieSize + 0.15 * g.s;
  const cx = centreOf(turn);
  return values.map(([value, dieIndex], i) => ({
    cx: cx + (i === 0 ? -gap / 2 : gap / 2),
    cy: g.freeBandY,
    value,
    dieIndex,
    side: turn,
    opacity: props.playableDice ? (props.playableDice.includes(value) ? 1 : 0.3) : d.movesCompleted ? 0.3 : 1,
  }));
};

const PIPS: Record<number, [number, number][]> = {
  1: [[0, 0]],
  2: [
    [-1, -1],
    [1, 1],
  ],
  3: [
    [-1, -1],
    [0, 0],
    [1, 1],
  ],
  4: [
    [-1, -1],
    [1, -1],
    [-1, 1],
    [1, 1],
  ],
  5: [
    [-1, -1],
    [1, -1],
    [0, 0],
    [-1, 1],
    [1, 1],
  ],
  6: [
    [-1, -1],
    [1, -1],
    [-1, 0],
    [1, 0],
    [-1, 1],
    [1, 1],
  ],
};

export const renderDice = (f: Frame, dice: readonly DrawnDie[]): string => {
  const { g, theme } = f;
  let out = '';
  for (const die of dice) {
    const half = g.DieSize / 2;
    let face = el('rect', {
      x: die.cx - half,
      y: die.cy - half,
      width: g.DieSize,
      height: g.DieSize,
      rx: 5,
      fill: '#ffffff',
      stroke: die.side === f.upper ? theme.diceTopColor : theme.diceBottomColor,
      'stroke-width': 2,
      filter: `url(#${f.id('die-shadow')})`,
    });
    if (theme.diceStyle === 'Pips') {
      for (const [dx, dy] of PIPS[die.value] ?? [])
        face += el('circle', {
          cx: die.cx + dx * 0.25 * g.DieSize,
          cy: die.cy + dy * 0.25 * g.DieSize,
          r: 0.08 * g.DieSize,
          fill: '#000000',
        });
    } else {
      face += el(
        'text',
        {
          x: die.cx,
          y: die.cy + 0.35 * g.DieFontSize,
          'text-anchor': 'middle',
          fill: '#000000',
          'font-weight': 800,
          'font-size': g.DieFontSize,
        },
        String(die.value),
      );
    }
    out += el('g', { opacity: die.opacity, 'data-die': die.dieIndex, 'data-value': die.value }, face);
  }
  return out;
};
