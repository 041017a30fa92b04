// What a key press does on the play screen: while turns are browsed the
// navigation keys step through them; in live play the turn keys confirm or
// undo the turn being entered, when the turn allows it.
import { actionForGesture, type Gesture, type ResolvedBindings } from '../board/bindings';
import { isBrowsing, navigate, type BrowseState, type NavAction } from './browse';
import { mayFinalize, mayUndo, type MatchState } from './session';

export type KeyIntent =
  | { readonly kind: 'browse'; readonly to: BrowseState }
  | { readonly kind: 'finalize' }
  | { readonly kind: 'undo'; readonly all: boolean };

/** The intent of `gesture`, or undefined when it does nothing here (and the press is left to others). */
export const keyIntent = (
  bindings: ResolvedBindings,
  gesture: Gesture,
  s: MatchState,
  browse: BrowseState,
  shownTurns: number,
): KeyIntent | undefined => {
  // The tutor's panel waits for an answer: no key goes past it.
  if (s.pendingDecision) return undefined;
  if (isBrowsing(browse)) {
    const action = actionForGesture(bindings, 'navigation', gesture);
    return action ? { kind: 'browse', to: navigate(browse, action as NavAction, shownTurns) } : undefined;
  }
  const action = actionForGesture(bindings, 'turn', gesture);
  if (action === 'turn.confirm' && mayFinalize(s)) return { kind: 'finalize' };
  if ((action === 'turn.undo' || action === 'turn.undoAll') && mayUndo(s))
    return { kind: 'undo', all: action === 'turn.undoAll' };
  return undefined;
};
