// The controls editor's state: the action waiting for a new gesture, the
// press that may still become a double click, and the error line. The
// settings screen holds one editor per opening, so leaving the Controls pane
// and coming back keeps them.
import { failureMessage } from '../shared/failure';
import {
  bindingActions,
  gestureFromKeyEvent,
  gestureFromMouseEvent,
  isModifierKey,
  type Gesture,
  type GestureKind,
  type MouseGesture,
} from '../board/bindings';
import { settingsStore, type SettingsStore } from './settings.svelte';

/** How long a press on the pad waits for a second press that makes it a double click. */
export const DOUBLE_CLICK_MS = 260;

type BindingsStore = Pick<
  SettingsStore,
  | 'setActivePreset'
  | 'duplicateActivePreset'
  | 'setBinding'
  | 'clearBinding'
  | 'renamePreset'
  | 'deletePreset'
  | 'resetBindings'
>;

export class ControlsEditor {
  /** The action waiting for a new gesture. */
  captured = $state<string | null>(null);
  /** The host's text of the last failed change. */
  error = $state<string | null>(null);
  /** "Forget my presets" is waiting for the user to confirm. */
  confirmingReset = $state(false);

  #store: BindingsStore;
  #pending: { actionId: string; gesture: MouseGesture } | undefined;
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(store: BindingsStore = settingsStore) {
    this.#store = store;
  }

  #capturing(kind: GestureKind): string | undefined {
    const action = bindingActions.find((a) => a.id === this.captured);
    return action && (action.accepts as readonly GestureKind[]).includes(kind) ? action.id : undefined;
  }

  /** "Change" on a row: captures its action, or ends the capture when it is the one captured. */
  change(actionId: string): void {
    this.error = null;
    const again = this.captured === actionId;
    this.endCapture();
    if (!again) this.captured = actionId;
  }

  /** Ends any capture; a press still waiting for its second click binds nothing. */
  endCapture(): void {
    this.captured = null;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#pending = undefined;
  }

  /**
   * The settings screen's window-wide key listener, in the capture phase:
   * while a key action is captured no other handler sees the key.
   */
  onKey = (event: KeyboardEvent): void => {
    const actionId = this.#capturing('key');
    if (!actionId) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (isModifierKey(event.key)) return;
    if (event.key === 'Escape') this.endCapture();
    else void this.#bind(actionId, gestureFromKeyEvent(event));
  };

  /** A press on the capture pad: bound once no second press follows in time. */
  onPadPress = (event: MouseEvent): void => {
    const actionId = this.#capturing('mouse');
    if (!actionId) return;
    event.preventDefault();
    event.stopPropagation();
    this.#pending = { actionId, gesture: gestureFromMouseEvent(event, Math.min(2, event.detail || 1)) };
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      const pending = this.#pending;
      if (pending) void this.#bind(pending.actionId, pending.gesture);
    }, DOUBLE_CLICK_MS);
  };

  #bind(actionId: string, gesture: Gesture): Promise<void> {
    this.endCapture();
    return this.#run(() => this.#store.setBinding(actionId, gesture));
  }

  async #run(change: () => Promise<unknown>): Promise<void> {
    try {
      await change();
    } catch (cause) {
      this.error = failureMessage(cause);
    }
  }

  #presetAction(change: () => Promise<unknown>): Promise<void> {
    this.error = null;
    this.endCapture();
    return this.#run(change);
  }

  choosePreset(id: string): Promise<void> {
    return this.#presetAction(() => this.#store.setActivePreset(id));
  }

  duplicate(): Promise<void> {
    return this.#presetAction(() => this.#store.duplicateActivePreset());
  }

  deletePreset(id: string): Promise<void> {
    return this.#presetAction(() => this.#store.deletePreset(id));
  }

  /** "Forget my presets" asks first; the store is called once the user confirms. */
  askReset(): void {
    this.error = null;
    this.endCapture();
    this.confirmingReset = true;
  }

  confirmReset(): Promise<void> {
    this.confirmingReset = false;
    return this.#presetAction(() => this.#store.resetBindings());
  }

  cancelReset(): void {
    this.confirmingReset = false;
  }

  unbind(actionId: string): Promise<void> {
    this.error = null;
    return this.#run(() => this.#store.clearBinding(actionId));
  }

  rename(id: string, text: string): Promise<void> {
    this.error = null;
    return this.#run(() => this.#store.renamePreset(id, text));
  }

  /** The settings screen closes: nothing captured binds later. */
  close(): void {
    this.endCapture();
    this.confirmingReset = false;
  }
}
