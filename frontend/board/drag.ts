// Lifting a checker and dropping it elsewhere. A gesture in progress is the
// one optional record `state.drag`; ending or cancelling it clears it.
import { borneOff, type BoardLocation, type Side } from '../model';
import { boardGeometry, pointLayout, trayXs } from './geometry';
import { lowerSide, sameLocation, upperSide, type HeadlessState } from './state';

/** Screen pixels the pointer must travel before a press becomes a drag. */
export const DRAG_THRESHOLD = 4;

export interface PointerSample {
  readonly pointerId: number;
  readonly button: number;
  readonly clientX: number;
  readonly clientY: number;
}

/** Maps screen pixels into picture units; nothing when the picture has no screen transformation. */
export type ToPicture = (clientX: number, clientY: number) => { x: number; y: number } | undefined;

export const NO_CTM_TEXT = 'Board drag: no screen CTM — cannot map pointer to SVG coords';

const ownerAt = (state: HeadlessState, from: BoardLocation): Side | undefined => {
  const points = state.props.position.points;
  if (from.kind === 'off') {
    const [bottom, top] = borneOff(points);
    return (from.side === 'top' ? top : bottom) > 0 ? from.side : undefined;
  }
  const slot = from.kind === 'point' ? from.slot : from.side === 'top' ? 0 : 25;
  const s = points[slot];
  return s && s.owner && s.count > 0 ? s.owner : undefined;
};

/** Pointer down on a place that may start a drag; true when a pending drag was kept. */
export const startDrag = (
  state: HeadlessState,
  from: BoardLocation,
  e: PointerSample,
  toPicture: ToPicture,
): boolean => {
  if (!state.props.onCheckerDrag || e.button !== 0) return false;
  state.justDragged = false;
  const owner = ownerAt(state, from);
  if (!owner) return false;
  const p = toPicture(e.clientX, e.clientY);
  if (!p) {
    console.error(NO_CTM_TEXT);
    return false;
  }
  state.hovered = undefined;
  state.drag = {
    from,
    owner,
    x: p.x,
    y: p.y,
    active: false,
    startClientX: e.clientX,
    startClientY: e.clientY,
    pointerId: e.pointerId,
  };
  return true;
};

/** Pointer move; 'activated' when the drag has just passed the threshold. */
export const moveDrag = (
  state: HeadlessState,
  e: PointerSample,
  toPicture: ToPicture,
): 'none' | 'activated' | 'moved' => {
  const d = state.drag;
  if (!d || d.pointerId !== e.pointerId) return 'none';
  let result: 'activated' | 'moved' = 'moved';
  if (!d.active) {
    if (Math.hypot(e.clientX - d.startClientX, e.clientY - d.startClientY) < DRAG_THRESHOLD) return 'none';
    d.active = true;
    result = 'activated';
  }
  const p = toPicture(e.clientX, e.clientY);
  if (p) {
    d.x = p.x;
    d.y = p.y;
  }
  return result;
};

/** The place under a picture point, in the order the drop looks for one. */
export const dropPlaceAt = (state: HeadlessState, x: number, y: number): BoardLocation | undefined => {
  const props = state.props;
  const g = boardGeometry(props.checkerSize, props.showPlayerInfo);
  const inside = (rx: number, ry: number, w: number, h: number) => x >= rx && x <= rx + w && y >= ry && y <= ry + h;
  for (const p of pointLayout(g, props.home, props.swapTopBottom)) {
    const py = p.row === 'upper' ? g.topY : g.topY + g.PointH + g.FreeH;
    if (inside(p.x, py, g.PointW, g.PointH)) return { kind: 'point', slot: p.slot };
  }
  if (inside(g.BarX, g.topY, g.BarW, g.PlayH / 2)) return { kind: 'bar', side: lowerSide(props) };
  if (inside(g.BarX, g.topY + g.PlayH / 2, g.BarW, g.PlayH / 2)) return { kind: 'bar', side: upperSide(props) };
  const home = trayXs(g, props.home).home;
  if (inside(home, g.topY, g.PointW, g.PointH)) return { kind: 'off', side: upperSide(props) };
  if (inside(home, g.topY + g.PointH + g.FreeH, g.PointW, g.PointH)) return { kind: 'off', side: lowerSide(props) };
  return undefined;
};

export interface DragDrop {
  readonly from: BoardLocation;
  readonly to: BoardLocation;
}

/** Pointer up: the drop to report, if any. The state is cleared in every case. */
export const endDrag = (state: HeadlessState, e: PointerSample, toPicture: ToPicture): DragDrop | undefined => {
  const d = state.drag;
  if (!d || d.pointerId !== e.pointerId) return undefined;
  state.justDragged = d.active;
  state.drag = undefined;
  if (!d.active) return undefined;
  const p = toPicture(e.clientX, e.clientY) ?? { x: d.x, y: d.y };
  const to = dropPlaceAt(state, p.x, p.y);
  if (!to || sameLocation(to, d.from)) return undefined;
  state.boxMemory = undefined;
  return { from: d.from, to };
};

/**
 * Pointer cancel: the system took the gesture away (a touch turned into a
 * scroll, the window lost the pointer). Nothing the player meant to drop, so
 * the drag ends with no move; a following click is still swallowed.
 */
export const cancelDrag = (state: HeadlessState, pointerId: number): boolean => {
  const d = state.drag;
  if (!d || d.pointerId !== pointerId) return false;
  state.justDragged = d.active;
  state.drag = undefined;
  return true;
};

/** The click handlers' first question: true (and cleared) when this click ends a drag. */
export const consumeJustDragged = (state: HeadlessState): boolean => {
  if (!state.justDragged) return false;
  state.justDragged = false;
  return true;
};
