import { describe, expect, test } from 'vitest';
import {
  actionForGesture,
  copyPreset,
  defaultResolvedBindings,
  gestureLabel,
  keyGesture,
  keyActionWith,
  mouseGesture,
  nextCustomPresetId,
  readBindingSettings,
  resolveBindings,
  shippedPresets,
  withBinding,
  withoutBinding,
  type BindingSettings,
  type ControlPreset,
} from './bindings';

const key = (k: string, m: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean } = {}) => ({
  key: k,
  ctrlKey: !!m.ctrlKey,
  metaKey: !!m.metaKey,
  shiftKey: !!m.shiftKey,
  altKey: false,
  target: null,
});

describe('keys of the shipped bindings', () => {
  test.each([
    ['z', {}, 'turn.undo'],
    ['Z', {}, 'turn.undo'],
    ['z', { ctrlKey: true }, 'turn.undoAll'],
    ['z', { metaKey: true }, 'turn.undoAll'],
    ['Z', { shiftKey: true }, undefined],
    ['Enter', {}, 'turn.confirm'],
  ] as const)('%s %j means %s', (k, m, action) => {
    expect(keyActionWith(defaultResolvedBindings(), key(k, m), 'turn')).toBe(action);
  });

  test('a key typed into a text field means nothing', () => {
    const input = document.createElement('input');
    expect(keyActionWith(defaultResolvedBindings(), { ...key('z'), target: input }, 'turn')).toBeUndefined();
  });
});

const custom = (preset: Partial<ControlPreset>): BindingSettings => ({
  activeId: 'user-1',
  custom: [{ ...copyPreset(shippedPresets[0], 'user-1', 'Mine'), ...preset }],
});

describe('resolution', () => {
  test('two actions on Enter conflict and the earlier catalogue row wins', () => {
    const s = custom({ bindings: { ...shippedPresets[0].bindings, 'turn.undo': keyGesture('Enter') } });
    const r = resolveBindings(s);
    expect(r.conflicts).toEqual([
      { context: 'turn', target: 'screen', binding: keyGesture('Enter'), actions: ['turn.confirm', 'turn.undo'] },
    ]);
    expect(actionForGesture(r, 'turn', keyGesture('Enter'))).toBe('turn.confirm');
  });

  test('a missing action is filled from the default, and stays unbound once cleared', () => {
    const { 'board.diceClick': _gone, ...rest } = shippedPresets[0].bindings;
    const s = custom({ bindings: rest });
    const r = resolveBindings(s);
    expect(r.filledFromDefault).toEqual(['board.diceClick']);
    expect(r.bindings['board.diceClick']).toEqual(mouseGesture(0));
    const cleared = withoutBinding(s.custom[0], 'board.diceClick');
    expect(resolveBindings({ ...s, custom: [cleared] }).bindings['board.diceClick']).toBeUndefined();
    expect(withBinding(cleared, 'board.diceClick', mouseGesture(2)).unbound).toBeUndefined();
  });

  test('custom ids skip one already taken', () => {
    const s: BindingSettings = {
      activeId: 'vossel',
      custom: [copyPreset(shippedPresets[0], 'user-1', 'a'), copyPreset(shippedPresets[0], 'user-3', 'b')],
    };
    expect(nextCustomPresetId(s)).toBe('user-4');
    expect(copyPreset(shippedPresets[1], 'user-9', 'x').description).toBe('Your own controls, started from XG.');
  });
});

describe('reading stored settings', () => {
  test.each([
    ['null', null, 'vossel', []],
    ['an array', [], 'vossel', ['the binding settings are not an object']],
    [
      'a number id and an object list',
      { activeId: 5, custom: {} },
      'vossel',
      ['the chosen preset 5 is not a name', 'the stored presets are not a list'],
    ],
    [
      'a shipped id, a twin, a nameless preset',
      {
        activeId: 'user-1',
        custom: [
          { id: 'xg', name: 'X' },
          { id: 'user-1', name: 'A' },
          { id: 'user-1', name: 'B' },
          { id: 'user-2' },
          7,
        ],
      },
      'user-1',
      [
        'a stored preset uses the shipped id xg',
        'two stored presets share the id user-1',
        'the preset user-2 has no name',
        'a stored preset is not an object',
      ],
    ],
    [
      'bad gestures',
      {
        custom: [
          {
            id: 'user-1',
            name: 'Mine',
            bindings: {
              a: { kind: 'mouse', button: 3 },
              b: { kind: 'mouse', button: 0, clicks: 0 },
              c: { kind: 'key', key: '' },
              d: { kind: 'pen' },
              e: { kind: 'key', key: 'x', ctrl: 'yes' },
              f: 4,
            },
          },
        ],
      },
      'vossel',
      [
        'the binding for a in Mine is 3 is not a mouse button',
        'the binding for b in Mine is 0 is not a click count',
        'the binding for c in Mine is a key binding with no key',
        'the binding for d in Mine is "pen" is neither a key nor a mouse gesture',
        'the binding for e in Mine is ctrl is not true or false',
        'the binding for f in Mine is not an object',
      ],
    ],
  ] as const)('%s', (_name, stored, activeId, dropped) => {
    const r = readBindingSettings(stored);
    expect(r.settings.activeId).toBe(activeId);
    expect(r.dropped).toEqual(dropped);
  });

  test('an active id that names no preset resolves to Vossel', () => {
    expect(resolveBindings({ activeId: 'gone', custom: [] }).bindings).toEqual(shippedPresets[0].bindings);
  });
});

test.each([
  [keyGesture(' ', { shift: true }), 'Shift+Space'],
  [keyGesture('z', { ctrl: true }), 'Ctrl+Z'],
  [keyGesture('ArrowLeft'), 'ArrowLeft'],
  [mouseGesture(2, { clicks: 2 }), 'Double right click'],
  [mouseGesture(1, { alt: true }), 'Alt+Middle click'],
  [mouseGesture(0), 'Left click'],
])('gestureLabel %j is %s', (g, text) => {
  expect(gestureLabel(g)).toBe(text);
});
