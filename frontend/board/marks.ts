// The marks on the places a dragged or hovered checker reaches with one die.
// They show where each die leads; whether a move is taken is not theirs to say.
import { checkStep, type Position, type Side } from '../model';
import { pointStackY } from './checkers';
import type { Frame } from './frame';
import { interactionPhaseOf, moverOf, type HeadlessState } from './state';
import { el } from './svg';

const countOn = (pos: Position, slot: number, side: Side): number => {
  const s = pos.points[slot];
  return s && s.owner === side ? s.count : 0;
};

export interface Mark {
  readonly slot: number;
  readonly strong: boolean;
  readonly bearOff: boolean;
}

/** Where single dice lead from the dragged or hovered checker; no acceptance rule. */
export const destinationMarks = (state: HeadlessState): Mark[] => {
  const props = state.props;
  if (props.mode !== 'gameplay' || interactionPhaseOf(props) !== 'move') return [];
  const dice = props.moveDice ?? [];
  if (dice.length === 0) return [];
  let source: number | undefined;
  const from = state.drag?.active ? state.drag.from : undefined;
  if (from && from.kind === 'point') source = from.slot;
  else if (from && from.kind === 'bar') source = from.side === 'top' ? 0 : 25;
  else if (!from) source = state.hovered;
  if (source === undefined) return [];
  const mover = moverOf(props);
  if (countOn(props.position, source, mover) < 1) return [];
  const marks: Mark[] = [];
  dice.forEach((die, i) => {
    const c = checkStep(props.position.points, source, die, mover, false, false);
    if (!c.canMove) return;
    if (c.isBearOff ? marks.some((m) => m.bearOff) : marks.some((m) => !m.bearOff && m.slot === c.destination)) return;
    marks.push({ slot: c.destination, strong: i === 0, bearOff: c.isBearOff });
  });
  return marks;
};

export const renderMarks = (f: Frame, marks: readonly Mark[]): string => {
  const { g } = f;
  const mover = moverOf(f.props);
  let out = '';
  for (const m of marks) {
    let cx: number;
    let cy: number;
    if (m.bearOff) {
      cx = f.homeX + g.PointW / 2;
      cy = mover === f.upper ? g.topY + g.CheckerR : g.bottomY - g.CheckerR;
    } else {
      const p = f.bySlot.get(m.slot);
      if (!p) continue;
      cx = p.x + g.PointW / 2;
      // Where the first checker of the point's stack stands.
      cy = pointStackY(g, p.row, 0);
    }
    out += el('circle', {
      cx,
      cy,
      r: 0.3 * g.CheckerR,
      fill: '#38e1ff',
      stroke: '#0b1620',
      'stroke-width': 1.5,
      opacity: m.strong ? 0.95 : 0.4,
      'pointer-events': 'none',
      'data-mark': m.bearOff ? 'off' : m.slot,
      'data-strength': m.strong ? 'strong' : 'weak',
    });
  }
  return out;
};
