// Which binding action a key or mouse gesture means, from the active control
// preset. Pure functions over the stored binding settings: unreadable parts
// are dropped with a text saying what, and nothing here throws.
import { INTERACTION_SCHEME_IDS, type InteractionSchemeId } from './schemeIds';

export const BINDING_CONTEXTS = ['navigation', 'turn', 'board', 'setup'] as const;
export type BindingContext = (typeof BINDING_CONTEXTS)[number];

export const BINDING_TARGETS = ['screen', 'point', 'dice', 'setupDie'] as const;
export type BindingTarget = (typeof BINDING_TARGETS)[number];

export type GestureKind = 'key' | 'mouse';

export interface BindingAction {
  readonly id: BindingActionId;
  readonly context: BindingContext;
  readonly target: BindingTarget;
  readonly label: string;
  readonly accepts: readonly GestureKind[];
}

const row = (id: string, context: BindingContext, target: BindingTarget, label: string, accepts: GestureKind) => ({
  id,
  context,
  target,
  label,
  accepts: [accepts] as const,
});

/** The catalogue; its order decides which action wins a shared gesture. */
export const bindingActions = [
  row('nav.nextTurn', 'navigation', 'screen', 'Next turn', 'key'),
  row('nav.prevTurn', 'navigation', 'screen', 'Previous turn', 'key'),
  row('nav.firstTurn', 'navigation', 'screen', 'First turn', 'key'),
  row('nav.lastTurn', 'navigation', 'screen', 'Last turn', 'key'),
  row('nav.returnToLive', 'navigation', 'screen', 'Return to live', 'key'),
  row('turn.confirm', 'turn', 'screen', 'Confirm turn', 'key'),
  row('turn.undo', 'turn', 'screen', 'Undo move', 'key'),
  row('turn.undoAll', 'turn', 'screen', 'Undo whole roll', 'key'),
  row('board.pointPrimary', 'board', 'point', 'Move checker', 'mouse'),
  row('board.pointAlternate', 'board', 'point', 'Move checker (alternate)', 'mouse'),
  row('board.pointSecondary', 'board', 'point', 'Target point', 'mouse'),
  row('board.pointQuick', 'board', 'point', 'Quick play', 'mouse'),
  row('board.diceClick', 'board', 'dice', 'Roll / confirm dice', 'mouse'),
  row('setup.dieUp', 'setup', 'setupDie', 'Die value up', 'mouse'),
  row('setup.dieDown', 'setup', 'setupDie', 'Die value down', 'mouse'),
] as const satisfies readonly Omit<BindingAction, 'id'>[];

export type BindingActionId = (typeof bindingActions)[number]['id'];

export const MouseButton = { Left: 0, Middle: 1, Right: 2 } as const;
export type MouseButtonValue = (typeof MouseButton)[keyof typeof MouseButton];

export interface Modifiers {
  readonly ctrl?: boolean;
  readonly shift?: boolean;
  readonly alt?: boolean;
}

export interface KeyGesture extends Modifiers {
  readonly kind: 'key';
  readonly key: string;
}

export interface MouseGesture extends Modifiers {
  readonly kind: 'mouse';
  readonly button: MouseButtonValue;
  readonly clicks?: number;
}

export type Gesture = KeyGesture | MouseGesture;

export const isKeyGesture = (g: Gesture): g is KeyGesture => g.kind === 'key';
export const isMouseGesture = (g: Gesture): g is MouseGesture => g.kind === 'mouse';

export type BindingMap = Readonly<Record<string, Gesture>>;

export interface ControlPreset {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly basedOn?: string;
  readonly bindings: BindingMap;
  readonly interaction: InteractionSchemeId;
  readonly unbound?: readonly string[];
}

export interface BindingSettings {
  readonly activeId: string;
  readonly custom: readonly ControlPreset[];
}

export interface BindingConflict {
  readonly context: BindingContext;
  readonly target: BindingTarget;
  readonly binding: Gesture;
  readonly actions: readonly string[];
}

export interface ResolvedBindings {
  readonly bindings: BindingMap;
  readonly conflicts: readonly BindingConflict[];
  readonly filledFromDefault: readonly string[];
}

const withModifiers = <T extends object>(base: T, m: Modifiers | undefined): T => {
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  if (m?.ctrl !== undefined) out.ctrl = m.ctrl;
  if (m?.shift !== undefined) out.shift = m.shift;
  if (m?.alt !== undefined) out.alt = m.alt;
  return out as T;
};

export const keyGesture = (key: string, modifiers?: Modifiers): KeyGesture =>
  withModifiers({ kind: 'key' as const, key }, modifiers);

export const mouseGesture = (
  button: MouseButtonValue,
  extras?: Modifiers & { readonly clicks?: number },
): MouseGesture => {
  const base: MouseGesture =
    extras?.clicks !== undefined ? { kind: 'mouse', button, clicks: extras.clicks } : { kind: 'mouse', button };
  return withModifiers(base, extras);
};

const SHIPPED_BINDINGS: BindingMap = {
  'nav.nextTurn': keyGesture('ArrowRight'),
  'nav.prevTurn': keyGesture('ArrowLeft'),
  'nav.firstTurn': keyGesture('Home'),
  'nav.lastTurn': keyGesture('End'),
  'nav.returnToLive': keyGesture('Escape'),
  'turn.confirm': keyGesture('Enter'),
  'turn.undo': keyGesture('z'),
  'turn.undoAll': keyGesture('z', { ctrl: true }),
  'board.pointPrimary': mouseGesture(MouseButton.Left),
  'board.pointAlternate': mouseGesture(MouseButton.Left, { ctrl: true }),
  'board.pointSecondary': mouseGesture(MouseButton.Right),
  'board.pointQuick': mouseGesture(MouseButton.Left, { clicks: 2 }),
  'board.diceClick': mouseGesture(MouseButton.Left),
  'setup.dieUp': mouseGesture(MouseButton.Left),
  'setup.dieDown': mouseGesture(MouseButton.Right),
};

const shipped = (id: string, name: string, description: string, interaction: InteractionSchemeId): ControlPreset =>
  Object.freeze({ id, name, description, bindings: SHIPPED_BINDINGS, interaction });

export const shippedPresets: readonly ControlPreset[] = Object.freeze([
  shipped(
    'vossel',
    'Vossel',
    'Snowie-style: left-click plays the first unused die, right-click fills a point.',
    'Vossel',
  ),
  shipped('xg', 'XG', 'eXtreme Gammon: left-click plays the left die, right-click swaps the dice.', 'XG'),
  shipped(
    'gnubg',
    'GNU Backgammon',
    'GNU Backgammon: left-click plays the left die, right-click the right die.',
    'GNUBG',
  ),
]);

export const defaultBindingSettings: BindingSettings = Object.freeze({
  activeId: shippedPresets[0].id,
  custom: Object.freeze([]) as readonly ControlPreset[],
});

export const shippedPreset = (id: string): ControlPreset | undefined => shippedPresets.find((p) => p.id === id);
export const isShippedPreset = (id: string): boolean => shippedPreset(id) !== undefined;

export const findPreset = (settings: BindingSettings, id: string): ControlPreset | undefined =>
  settings.custom.find((p) => p.id === id) ?? shippedPreset(id);

export const activePreset = (settings: BindingSettings): ControlPreset =>
  findPreset(settings, settings.activeId) ?? shippedPresets[0];

export const nextCustomPresetId = (settings: BindingSettings): string => {
  let n = settings.custom.length + 1;
  while (settings.custom.some((p) => p.id === `user-${n}`)) n++;
  return `user-${n}`;
};

export const copyPreset = (source: ControlPreset, id: string, name: string): ControlPreset => ({
  id,
  name,
  description: `Your own controls, started from ${source.name}.`,
  basedOn: source.id,
  bindings: { ...source.bindings },
  interaction: source.interaction,
});

export const withBinding = (preset: ControlPreset, actionId: string, gesture: Gesture): ControlPreset => {
  const { unbound, ...rest } = preset;
  const left = (unbound ?? []).filter((a) => a !== actionId);
  const out: ControlPreset = { ...rest, bindings: { ...preset.bindings, [actionId]: gesture } };
  return left.length > 0 ? { ...out, unbound: left } : out;
};

export const withoutBinding = (preset: ControlPreset, actionId: string): ControlPreset => {
  const bindings: Record<string, Gesture> = { ...preset.bindings };
  delete bindings[actionId];
  const unbound = preset.unbound ?? [];
  return { ...preset, bindings, unbound: unbound.includes(actionId) ? [...unbound] : [...unbound, actionId] };
};

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const json = (v: unknown): string => {
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
};

const isText = (v: unknown): v is string => typeof v === 'string' && v.length > 0;

/** A stored gesture, or the reason it cannot be used. */
export const readGesture = (value: unknown): { gesture: Gesture } | { reason: string } => {
  if (!isPlainObject(value)) return { reason: 'not an object' };
  const mods: { ctrl?: boolean; shift?: boolean; alt?: boolean } = {};
  for (const name of ['ctrl', 'shift', 'alt'] as const) {
    if (value[name] === undefined) continue;
    if (typeof value[name] !== 'boolean') return { reason: `${name} is not true or false` };
    mods[name] = value[name] as boolean;
  }
  if (value.kind === 'key') {
    if (!isText(value.key)) return { reason: 'a key binding with no key' };
    return { gesture: { kind: 'key', key: value.key, ...mods } };
  }
  if (value.kind === 'mouse') {
    const button = value.button;
    if (button !== 0 && button !== 1 && button !== 2) return { reason: `${json(button)} is not a mouse button` };
    const clicks = value.clicks;
    if (clicks !== undefined && !(typeof clicks === 'number' && Number.isInteger(clicks) && clicks >= 1))
      return { reason: `${json(clicks)} is not a click count` };
    const g: MouseGesture =
      clicks !== undefined
        ? { kind: 'mouse', button, clicks: clicks as number, ...mods }
        : { kind: 'mouse', button, ...mods };
    return { gesture: g };
  }
  return { reason: `${json(value.kind)} is neither a key nor a mouse gesture` };
};

const readInteraction = (value: unknown): InteractionSchemeId => {
  if (typeof value === 'string' && (INTERACTION_SCHEME_IDS as readonly string[]).includes(value))
    return value as InteractionSchemeId;
  if (value !== undefined) console.warn(`bindings: unknown interaction scheme ${json(value)}`);
  return 'Vossel';
};

/** One stored preset, or nothing with a text saying why it was dropped. */
export const readPreset = (value: unknown, dropped: string[]): ControlPreset | undefined => {
  if (!isPlainObject(value)) {
    dropped.push('a stored preset is not an object');
    return undefined;
  }
  if (!isText(value.id)) {
    dropped.push('a stored preset has no id');
    return undefined;
  }
  const id = value.id;
  if (!isText(value.name)) {
    dropped.push(`the preset ${id} has no name`);
    return undefined;
  }
  const name = value.name;
  const bindings: Record<string, Gesture> = {};
  if (isPlainObject(value.bindings)) {
    for (const [actionId, stored] of Object.entries(value.bindings)) {
      const read = readGesture(stored);
      if ('gesture' in read) bindings[actionId] = read.gesture;
      else dropped.push(`the binding for ${actionId} in ${name} is ${read.reason}`);
    }
  } else if (value.bindings !== undefined) {
    dropped.push(`the bindings in ${name} are not an object`);
  }
  const preset: {
    -readonly [K in keyof ControlPreset]: ControlPreset[K];
  } = {
    id,
    name,
    description: typeof value.description === 'string' ? value.description : '',
    bindings,
    interaction: readInteraction(value.interaction),
  };
  if (typeof value.basedOn === 'string') preset.basedOn = value.basedOn;
  if (Array.isArray(value.unbound)) {
    const unbound = value.unbound.filter((a): a is string => typeof a === 'string');
    if (unbound.length > 0) preset.unbound = unbound;
  }
  return preset;
};

/** The usable binding settings of a stored value and the texts of what had to go. */
export const readBindingSettings = (stored: unknown): { settings: BindingSettings; dropped: string[] } => {
  const dropped: string[] = [];
  if (stored === null || stored === undefined) return { settings: defaultBindingSettings, dropped };
  if (!isPlainObject(stored)) {
    dropped.push('the binding settings are not an object');
    return { settings: defaultBindingSettings, dropped };
  }
  let activeId = defaultBindingSettings.activeId;
  if (isText(stored.activeId)) activeId = stored.activeId;
  else if (stored.activeId !== undefined) dropped.push(`the chosen preset ${json(stored.activeId)} is not a name`);
  const custom: ControlPreset[] = [];
  if (Array.isArray(stored.custom)) {
    for (const item of stored.custom) {
      const preset = readPreset(item, dropped);
      if (!preset) continue;
      if (isShippedPreset(preset.id)) dropped.push(`a stored preset uses the shipped id ${preset.id}`);
      else if (custom.some((p) => p.id === preset.id)) dropped.push(`two stored presets share the id ${preset.id}`);
      else custom.push(preset);
    }
  } else if (stored.custom !== undefined) {
    dropped.push('the stored presets are not a list');
  }
  return { settings: { activeId, custom }, dropped };
};

export const sameGesture = (a: Gesture, b: Gesture): boolean => {
  if (a.kind !== b.kind) return false;
  if (!!a.ctrl !== !!b.ctrl || !!a.shift !== !!b.shift || !!a.alt !== !!b.alt) return false;
  if (a.kind === 'key' && b.kind === 'key') return a.key.toLowerCase() === b.key.toLowerCase();
  if (a.kind === 'mouse' && b.kind === 'mouse') return a.button === b.button && (a.clicks ?? 1) === (b.clicks ?? 1);
  return false;
};

const catalogueRow = (id: string) => bindingActions.find((a) => a.id === id);

export const findConflicts = (bindings: BindingMap): BindingConflict[] => {
  const groups = new Map<
    string,
    { context: BindingContext; target: BindingTarget; binding: Gesture; actions: string[] }[]
  >();
  const order: { context: BindingContext; target: BindingTarget; binding: Gesture; actions: string[] }[] = [];
  for (const [actionId, gesture] of Object.entries(bindings)) {
    const action = catalogueRow(actionId);
    if (!action || !gesture) continue;
    const key = `${action.context}:${action.target}`;
    const list = groups.get(key) ?? [];
    groups.set(key, list);
    const gathering = list.find((g) => sameGesture(g.binding, gesture));
    if (gathering) gathering.actions.push(actionId);
    else {
      const g = { context: action.context, target: action.target, binding: gesture, actions: [actionId] };
      list.push(g);
      order.push(g);
    }
  }
  return order.filter((g) => g.actions.length >= 2);
};

export const resolveBindings = (settings: BindingSettings): ResolvedBindings => {
  const preset = activePreset(settings);
  const bindings: Record<string, Gesture> = { ...preset.bindings };
  const filledFromDefault: string[] = [];
  if (settings.custom.includes(preset)) {
    const unbound = preset.unbound ?? [];
    const defaults = shippedPresets[0].bindings;
    for (const action of bindingActions) {
      if (bindings[action.id] !== undefined || unbound.includes(action.id)) continue;
      const fallback = defaults[action.id];
      if (fallback) {
        bindings[action.id] = fallback;
        filledFromDefault.push(action.id);
      }
    }
  }
  return { bindings, conflicts: findConflicts(bindings), filledFromDefault };
};

let shippedDefault: ResolvedBindings | undefined;

/** The shipped default resolved, once, when first asked: not while the page's first script runs. */
export const defaultResolvedBindings = (): ResolvedBindings =>
  (shippedDefault ??= resolveBindings(defaultBindingSettings));

export const actionForGesture = (
  resolved: ResolvedBindings,
  context: BindingContext,
  gesture: Gesture,
  target: BindingTarget = 'screen',
): BindingActionId | undefined => {
  for (const action of bindingActions) {
    if (action.context !== context || action.target !== target) continue;
    const bound = resolved.bindings[action.id];
    if (bound && sameGesture(bound, gesture)) return action.id;
  }
  return undefined;
};

type KeyEventLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;
type MouseEventLike = Pick<MouseEvent, 'button' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** Keys that only change another key: pressed alone they make no gesture. */
export const isModifierKey = (key: string): boolean =>
  key === 'Control' || key === 'Shift' || key === 'Alt' || key === 'Meta';

/** Meta (the Command key) counts as Ctrl. */
export const gestureFromKeyEvent = (e: KeyEventLike): KeyGesture => ({
  kind: 'key',
  key: e.key,
  ctrl: e.ctrlKey || e.metaKey,
  shift: e.shiftKey,
  alt: e.altKey,
});

export const gestureFromMouseEvent = (e: MouseEventLike, clicks = 1): MouseGesture => ({
  kind: 'mouse',
  button: (e.button === 0 || e.button === 2 ? e.button : 1) as MouseButtonValue,
  clicks,
  ctrl: e.ctrlKey || e.metaKey,
  shift: e.shiftKey,
  alt: e.altKey,
});

const isTypingTarget = (target: EventTarget | null): boolean => {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA';
};

/** A screen's key, read through the given resolved bindings; nothing while the user types. */
export const keyActionWith = (
  resolved: ResolvedBindings,
  event: KeyEventLike & Pick<KeyboardEvent, 'target'>,
  context: BindingContext,
): BindingActionId | undefined =>
  isTypingTarget(event.target) ? undefined : actionForGesture(resolved, context, gestureFromKeyEvent(event), 'screen');

const BUTTON_NAMES: Record<number, string> = { 0: 'Left', 2: 'Right' };

export const gestureLabel = (g: Gesture): string => {
  const parts: string[] = [];
  if (g.ctrl) parts.push('Ctrl');
  if (g.shift) parts.push('Shift');
  if (g.alt) parts.push('Alt');
  if (g.kind === 'key') {
    const key = g.key === ' ' ? 'Space' : g.key.length === 1 ? g.key.toUpperCase() : g.key;
    parts.push(key);
  } else {
    const button = BUTTON_NAMES[g.button] ?? 'Middle';
    parts.push((g.clicks ?? 1) >= 2 ? `Double ${button.toLowerCase()} click` : `${button} click`);
  }
  return parts.join('+');
};
