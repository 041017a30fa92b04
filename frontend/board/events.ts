// The picture's listeners. Every zone is a transparent rectangle carrying
// `data-zone`; one delegated listener per event type reads it, so redrawing
// a layer never needs rebinding. `bindEvents` returns the remover of all.
import type { BoardLocation, Side } from '../model';
import { opponentOf } from '../model';
import { actionForGesture, gestureFromMouseEvent } from './bindings';
import { cancelDrag, consumeJustDragged, endDrag, moveDrag, startDrag, type ToPicture } from './drag';
import { isActivationKey } from './keyboard';
import { barStepRequest, boxRequest, clearRequest, dieDirection } from './setup';
import { moverOf, type BoardCallbacks, type HeadlessState, type SetupChange } from './state';

export interface EventHost {
  readonly state: HeadlessState;
  readonly svg: SVGSVGElement;
  readonly toPicture: ToPicture;
  /** Redraw on the next frame. */
  readonly redraw: () => void;
}

type Unbind = () => void;

const unbindable = (
  target: EventTarget,
  type: string,
  fn: (e: Event) => void,
  opts?: AddEventListenerOptions,
): Unbind => {
  target.addEventListener(type, fn, opts);
  return () => target.removeEventListener(type, fn, opts);
};

interface ZoneHit {
  readonly kind: string;
  readonly el: Element;
  readonly slot: number;
  readonly box: number;
  readonly die: 1 | 2;
  readonly side: Side | undefined;
}

const zoneOf = (target: EventTarget | null): ZoneHit | undefined => {
  const el = target instanceof Element ? target.closest('[data-zone]') : null;
  if (!el) return undefined;
  const side = el.getAttribute('data-side');
  return {
    kind: el.getAttribute('data-zone') ?? '',
    el,
    slot: Number(el.getAttribute('data-slot') ?? -1),
    box: Number(el.getAttribute('data-box') ?? 0),
    die: (Number(el.getAttribute('data-die') ?? 1) === 2 ? 2 : 1) as 1 | 2,
    side: side === 'top' || side === 'bottom' ? side : undefined,
  };
};

/** The drag source a zone stands for, when a press there may lift a checker. */
const dragSourceOf = (state: HeadlessState, z: ZoneHit): BoardLocation | undefined => {
  const mode = state.props.mode;
  if (mode === 'gameplay') {
    if (z.kind === 'point') return { kind: 'point', slot: z.slot };
    if (z.kind === 'bar') return { kind: 'bar', side: moverOf(state.props) };
    return undefined;
  }
  if (mode === 'setup') {
    if (z.kind === 'box') return { kind: 'point', slot: z.slot };
    if ((z.kind === 'bar-upper' || z.kind === 'bar-lower') && z.side) return { kind: 'bar', side: z.side };
    if (z.kind === 'tray-cell' && z.side) return { kind: 'off', side: z.side };
  }
  return undefined;
};

type MouseLike = Pick<MouseEvent, 'button' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** A point gesture through the bindings; the callback to run, if any. */
const pointGesture = (state: HeadlessState, slot: number, e: MouseLike, clicks: number): (() => void) | undefined => {
  const p: BoardCallbacks = state.props;
  const action = actionForGesture(state.props.bindings, 'board', gestureFromMouseEvent(e, clicks), 'point');
  switch (action) {
    case 'board.pointPrimary':
      return p.onPointClick && (() => p.onPointClick?.(slot, false));
    case 'board.pointAlternate':
      return p.onPointClick && (() => p.onPointClick?.(slot, true));
    case 'board.pointSecondary':
      return p.onPointRightClick && (() => p.onPointRightClick?.(slot));
    case 'board.pointQuick':
      return p.onPointDoubleClick && (() => p.onPointDoubleClick?.(slot));
    default:
      return undefined;
  }
};

/** Hands on a setup change worked out when the zone was hit, not when the action runs. */
const setupChange = (p: BoardCallbacks, change: SetupChange) => (): void => p.onSetupChange?.(change);

const isDiceGesture = (state: HeadlessState, e: MouseLike): boolean =>
  actionForGesture(state.props.bindings, 'board', gestureFromMouseEvent(e, 1), 'dice') === 'board.diceClick';

/** What a one-click mouse event on a zone asks for; `secondary` for a context-menu event. */
const clickAction = (host: EventHost, z: ZoneHit, e: MouseEvent, secondary: boolean): (() => void) | undefined => {
  const state = host.state;
  const p = state.props;
  switch (z.kind) {
    case 'point':
    case 'bar':
      if (!secondary && consumeJustDragged(state)) return undefined;
      return pointGesture(state, z.slot, e, 1);
    case 'tray': {
      const a = actionForGesture(p.bindings, 'board', gestureFromMouseEvent(e, 1), 'point');
      return a === 'board.pointSecondary' && p.onPointRightClick ? () => p.onPointRightClick?.(z.slot) : undefined;
    }
    case 'dice':
      return isDiceGesture(state, e) && p.onDiceClick ? () => p.onDiceClick?.() : undefined;
    case 'side':
      return secondary ? undefined : p.onSideClick && (() => p.onSideClick?.());
    case 'cube':
      return secondary ? undefined : p.onCubeClick && (() => p.onCubeClick?.());
    case 'box':
      if (!secondary && consumeJustDragged(state)) return undefined;
      return setupChange(p, boxRequest(state, z.slot, z.box, secondary));
    case 'clear':
      return setupChange(p, clearRequest(state, z.slot));
    case 'bar-upper':
    case 'bar-lower':
      if (!secondary && consumeJustDragged(state)) return undefined;
      return setupChange(p, barStepRequest(state, secondary, e.shiftKey));
    case 'setup-die': {
      const dir = dieDirection(state, e);
      return dir ? () => p.onDiceCycle?.(z.die, dir) : undefined;
    }
    case 'setup-cube': {
      const side = secondary ? opponentOf(p.activePlacement) : p.activePlacement;
      return () => p.onCubeCycle?.(side);
    }
    default:
      return undefined;
  }
};

/** Enter or Space on a focused zone. */
const keyActionOf = (host: EventHost, z: ZoneHit, e: KeyboardEvent): (() => void) | undefined => {
  const state = host.state;
  const p = state.props;
  switch (z.kind) {
    case 'point':
    case 'bar':
      return () => p.onPointClick?.(z.slot, e.ctrlKey || e.metaKey);
    case 'tray':
      return () => p.onPointRightClick?.(z.slot);
    case 'dice':
      return () => p.onDiceClick?.();
    case 'side':
      return () => p.onSideClick?.();
    case 'cube':
      return () => p.onCubeClick?.();
    case 'box':
      return setupChange(p, boxRequest(state, z.slot, z.box, false));
    case 'clear':
      return setupChange(p, clearRequest(state, z.slot));
    case 'bar-upper':
    case 'bar-lower':
      return setupChange(p, barStepRequest(state, false, e.shiftKey));
    case 'setup-die':
      return () => p.onDiceCycle?.(z.die, 'up');
    case 'setup-cube':
      return () => p.onCubeCycle?.(p.activePlacement);
    default:
      return undefined;
  }
};

export const bindEvents = (host: EventHost): Unbind => {
  const { svg, state } = host;
  const capture = (id: number, on: boolean) => {
    try {
      if (on) svg.setPointerCapture(id);
      else if (svg.hasPointerCapture(id)) svg.releasePointerCapture(id);
    } catch {
      // A pointer that has already gone cannot be captured or released.
    }
  };
  const unbinds: Unbind[] = [
    unbindable(svg, 'pointerdown', (ev) => {
      const e = ev as PointerEvent;
      const z = zoneOf(e.target);
      if (!z) return;
      const from = dragSourceOf(state, z);
      if (from && startDrag(state, from, e, host.toPicture)) host.redraw();
    }),
    unbindable(svg, 'pointermove', (ev) => {
      const e = ev as PointerEvent;
      const r = moveDrag(state, e, host.toPicture);
      if (r === 'activated') capture(e.pointerId, true);
      if (r !== 'none') host.redraw();
    }),
    unbindable(svg, 'pointerup', (ev) => {
      const e = ev as PointerEvent;
      if (!state.drag || state.drag.pointerId !== e.pointerId) return;
      capture(e.pointerId, false);
      const drop = endDrag(state, e, host.toPicture);
      host.redraw();
      if (drop) state.props.onCheckerDrag?.(drop.from, drop.to);
    }),
    unbindable(svg, 'pointercancel', (ev) => {
      const e = ev as PointerEvent;
      if (!cancelDrag(state, e.pointerId)) return;
      capture(e.pointerId, false);
      host.redraw();
    }),
    unbindable(svg, 'click', (ev) => {
      const z = zoneOf(ev.target);
      if (!z) return;
      const run = clickAction(host, z, ev as MouseEvent, false);
      run?.();
    }),
    unbindable(svg, 'contextmenu', (ev) => {
      ev.preventDefault();
      const z = zoneOf(ev.target);
      if (!z) return;
      const run = clickAction(host, z, ev as MouseEvent, true);
      run?.();
    }),
    unbindable(svg, 'dblclick', (ev) => {
      const z = zoneOf(ev.target);
      if (!z || (z.kind !== 'point' && z.kind !== 'bar')) return;
      pointGesture(state, z.slot, ev as MouseEvent, 2)?.();
    }),
    unbindable(svg, 'pointerover', (ev) => {
      const z = zoneOf(ev.target);
      if (!z || (z.kind !== 'point' && z.kind !== 'bar') || state.drag) return;
      if (state.hovered !== z.slot) {
        state.hovered = z.slot;
        host.redraw();
      }
    }),
    unbindable(svg, 'pointerout', (ev) => {
      const z = zoneOf(ev.target);
      if (!z || (z.kind !== 'point' && z.kind !== 'bar')) return;
      const into = zoneOf((ev as PointerEvent).relatedTarget);
      if (into && into.el === z.el) return;
      if (state.hovered === z.slot) {
        state.hovered = undefined;
        host.redraw();
      }
    }),
    unbindable(svg, 'keydown', (ev) => {
      const e = ev as KeyboardEvent;
      if (!isActivationKey(e)) return;
      const z = zoneOf(e.target);
      if (!z) return;
      const run = keyActionOf(host, z, e);
      if (!run) return;
      e.preventDefault();
      e.stopPropagation();
      run();
    }),
  ];
  return () => unbinds.forEach((u) => u());
};
