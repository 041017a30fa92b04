// Keys: Enter and Space press a focused zone, and the screens read their
// navigation and turn keys through the active control preset.
import { settingsStore } from '../app/settings.svelte';
import { keyActionWith, type BindingActionId, type BindingContext } from './bindings';

/** Enter or Space, the keys that press a focused zone. */
export const isActivationKey = (e: Pick<KeyboardEvent, 'key'>): boolean =>
  e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar';

/** The binding action a key means for a screen, under the user's active preset. */
export const keyAction = (event: KeyboardEvent, context: BindingContext): BindingActionId | undefined =>
  keyActionWith(settingsStore.resolvedBindings, event, context);
