// What the setup zones ask for. The board only reports requests; the screen
// applies them under the 15-checker limit.
import { opponentOf, type Side } from '../model';
import { actionForGesture, gestureFromMouseEvent } from './bindings';
import type { HeadlessState, SetupChange } from './state';

const countOf = (state: HeadlessState, slot: number, side: Side): number => {
  const s = state.props.position.points[slot];
  return s && s.owner === side ? s.count : 0;
};

/** A click on box k of a point: k checkers, or one more on a repeated click. */
export const boxRequest = (state: HeadlessState, slot: number, box: number, other: boolean): SetupChange => {
  const player = other ? opponentOf(state.props.activePlacement) : state.props.activePlacement;
  const current = countOf(state, slot, player);
  const m = state.boxMemory;
  const repeat = m && m.slot === slot && m.box === box && m.player === player && m.result === current;
  const count = repeat ? Math.min(15, current + 1) : box;
  state.boxMemory = { slot, box, player, result: count };
  return { slot, player, count };
};

export const clearRequest = (state: HeadlessState, slot: number): SetupChange => {
  state.boxMemory = undefined;
  return { slot, player: state.props.activePlacement, count: 0 };
};

export const barStepRequest = (state: HeadlessState, other: boolean, remove: boolean): SetupChange => {
  state.boxMemory = undefined;
  const player = other ? opponentOf(state.props.activePlacement) : state.props.activePlacement;
  const slot = player === 'top' ? 0 : 25;
  const current = countOf(state, slot, player);
  return { slot, player, count: remove ? Math.max(0, current - 1) : Math.min(15, current + 1) };
};

type MouseLike = Pick<MouseEvent, 'button' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** The die gesture's direction through the bindings, or nothing. */
export const dieDirection = (state: HeadlessState, e: MouseLike): 'up' | 'down' | undefined => {
  const action = actionForGesture(state.props.bindings, 'setup', gestureFromMouseEvent(e, 1), 'setupDie');
  return action === 'setup.dieUp' ? 'up' : action === 'setup.dieDown' ? 'down' : undefined;
};
