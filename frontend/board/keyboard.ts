// Keys: Enter and Space press a focused zone, and the screens read their
// navigation and turn keys through the bindings of the active control preset,
// which the screen resolves and hands in.
import { keyActionWith, type BindingActionId, type BindingContext, type ResolvedBindings } from './bindings';

/** Enter or Space, the keys that press a focused zone. */
export const isActivationKey = (e: Pick<KeyboardEvent, 'key'>): boolean =>
  e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar';

/** The binding action a key means for a screen, under the resolved bindings of the active preset. */
export const keyAction = (
  bindings: ResolvedBindings,
  event: KeyboardEvent,
  context: BindingContext,
): BindingActionId | undefined => keyActionWith(bindings, event, context);
