// The transcription screen's keys: digits for dice, the bound gestures for
// the rest, and nothing typed into a field.
import type { ResolvedBindings } from '../board/bindings';
import { actionForGesture, gestureFromKeyEvent } from '../board/bindings';
import type { TranscriptionState } from './transcriptionState';
import { diceUndoEnabled, canUndo, canFinalise, canReset, canOfferDouble } from './transcriptionFlags';
import { Transcription } from './transcription';

export interface KeyPress {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey?: boolean;
  readonly target: EventTarget | null;
}

/** Whether a key press comes from a place that takes text, where it is no command. */
export const typedIntoField = (target: EventTarget | null): boolean => {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input' || tag === 'select' || tag === 'textarea' || el.isContentEditable === true) return true;
  // Not every page engine keeps isContentEditable: the attribute decides as well.
  return el.closest?.('[contenteditable]:not([contenteditable="false"])') != null;
};

export interface KeyTargets {
  readonly swapTopBottom: () => void;
  readonly swapDirection: () => void;
}

type PlainKey = {
  readonly when?: (s: TranscriptionState) => boolean;
  readonly run: (t: Transcription, toggles: KeyTargets) => void;
};

/** The letter keys, case-insensitive; a key with a condition acts, and is used, only when it holds. */
const PLAIN_KEYS: Readonly<Record<string, PlainKey>> = {
  u: { when: canUndo, run: (t) => t.undo() },
  r: { when: (s) => canReset(s) || s.resetUndo !== null, run: (t) => t.reset() },
  f: { run: (t) => t.fan() },
  d: { when: canOfferDouble, run: (t) => t.double() },
  t: { run: (t) => t.takeback() },
  s: { run: (_t, toggles) => toggles.swapTopBottom() },
  h: { run: (_t, toggles) => toggles.swapDirection() },
  i: { run: (t) => t.toggleFreeEdit() },
};

/** One key press on the transcription screen; true when it was used (its default then suppressed). */
export const transcriptionKey = (
  t: Transcription,
  e: KeyPress,
  bindings: ResolvedBindings,
  toggles: KeyTargets,
): boolean => {
  const s = t.state;
  // A real event's fields are getters of its prototype: they are read one by one.
  const gesture = gestureFromKeyEvent({
    key: e.key,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    altKey: e.altKey,
    shiftKey: e.shiftKey ?? false,
  });
  const field = typedIntoField(e.target);
  if (s.browseIndex !== null) {
    if (field) return false;
    const action = actionForGesture(bindings, 'navigation', gesture);
    const last = s.log.length - 1;
    const i = s.browseIndex;
    if (action === 'nav.nextTurn') t.review(Math.min(last, i + 1));
    else if (action === 'nav.prevTurn') t.review(Math.max(0, i - 1));
    else if (action === 'nav.firstTurn') t.review(0);
    else if (action === 'nav.lastTurn') t.review(last);
    else if (action === 'nav.returnToLive') t.returnToLive();
    else return false;
    return true;
  }
  if (!s.started || field) return false;
  const turn = actionForGesture(bindings, 'turn', gesture);
  if (turn === 'turn.undoAll') {
    t.undo(true);
    return true;
  }
  if (turn === 'turn.undo') {
    t.undo();
    return true;
  }
  if (turn === 'turn.confirm' && canFinalise(s)) {
    t.finalise();
    return true;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (/^[1-6]$/.test(e.key)) {
    t.enterDie(Number(e.key));
    return true;
  }
  if (e.key === 'Backspace') {
    if (!diceUndoEnabled(s)) return false;
    t.undoDice();
    return true;
  }
  const plain = PLAIN_KEYS[e.key.toLowerCase()];
  if (!plain || (plain.when && !plain.when(s))) return false;
  plain.run(t, toggles);
  return true;
};
