import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHost, HostError, useHost } from '../host';
import { SettingsStore } from './settings.svelte';
import { WAIT_DEADLINE_MS } from './testing/deadlines';

// Every host command of the store goes through this wire: each call waits
// until the test answers it, so the order of replies is the test's.
type Pending = { command: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const host = { calls: [] as Pending[] };
useHost(
  createHost({
    insideShell: () => false,
    command: (command, args) => new Promise((resolve, reject) => host.calls.push({ command, args, resolve, reject })),
    engine: () => Promise.reject('no engines here'),
    listen: async () => () => {},
  }),
);
/** A refusal as the store sees it, from the host's text. */
const refused = (text: string) => new HostError('refused', text);

let store: SettingsStore;
let errors: unknown[][];

const flush = () => new Promise((r) => setTimeout(r, 0));

async function answered(index: number): Promise<Pending> {
  await vi.waitFor(() => expect(host.calls.length).toBeGreaterThan(index), WAIT_DEADLINE_MS);
  return host.calls[index]!;
}

async function loaded(stored: Record<string, unknown>) {
  const done = store.load();
  (await answered(0)).resolve({ sound_enabled: true, ...stored });
  await done;
  host.calls.length = 0;
}

beforeEach(() => {
  host.calls.length = 0;
  store = new SettingsStore();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void errors.push(a));
});
afterEach(() => vi.restoreAllMocks());

describe('load', () => {
  it.each([
    [
      'a dice style the board cannot draw',
      { dice_style: 'Dots' },
      { diceStyle: 'Numbers' },
      ['settings: dice style "Dots" is not one the board can draw'],
    ],
    ['no move-arrow value', { dice_style: 'Pips' }, { diceStyle: 'Pips', moveArrows: true }, []],
    ['move arrows off', { dice_style: 'Numbers', show_move_arrows: false }, { moveArrows: false }, []],
    [
      'an unknown home direction',
      { dice_style: 'Numbers', home_direction: 'up' },
      { homeDirection: 'right' },
      ['settings: home direction "up" is not one the board knows'],
    ],
    ['an empty home direction', { dice_style: 'Numbers', home_direction: '' }, { homeDirection: 'right' }, []],
    ['home on the left', { dice_style: 'Numbers', home_direction: 'left' }, { homeDirection: 'left' }, []],
    [
      'unreadable bindings',
      { dice_style: 'Numbers', bindings: { activeId: 5, custom: {} } },
      { bindings: { activeId: 'vossel', custom: [] } },
      ['settings: the chosen preset 5 is not a name', 'settings: the stored presets are not a list'],
    ],
  ])('%s', async (_name, stored, expected, records) => {
    await loaded(stored);
    expect(store).toMatchObject({ ...expected, loaded: true });
    expect(errors.map((e) => e[1])).toEqual(records);
  });

  it('keeps the defaults and stays unloaded when the host fails', async () => {
    const done = store.load();
    (await answered(0)).reject('cannot read');
    await expect(done).rejects.toEqual(refused('cannot read'));
    expect(store).toMatchObject({ soundEnabled: true, diceStyle: 'Numbers', moveArrows: true, loaded: false });
  });
});

describe('optimistic saves', () => {
  it('shows the new dice style until the refusal, then the old one, and rethrows', async () => {
    await loaded({ dice_style: 'Numbers' });
    const save = store.setDiceStyle('Pips');
    expect(store.diceStyle).toBe('Pips');
    const call = await answered(0);
    expect([call.command, call.args]).toEqual(['set_dice_style', { style: 'Pips' }]);
    call.reject('cannot write settings.json: read-only');
    await expect(save).rejects.toEqual(refused('cannot write settings.json: read-only'));
    expect(store.diceStyle).toBe('Numbers');
    expect(errors).toEqual([
      ['[br]', 'saving the dice style failed', refused('cannot write settings.json: read-only')],
    ]);
  });

  it.each([
    ['the first fails, the second is stored', ['reject', 'resolve']],
    ['the first is stored, the second fails', ['resolve', 'reject']],
    ['both fail', ['reject', 'reject']],
    ['both are stored', ['resolve', 'resolve']],
  ] as const)('overlapping saves end on what the host stored: %s', async (_name, outcomes) => {
    await loaded({ dice_style: 'Numbers', home_direction: 'right' });
    // right (stored) -> left -> right: what the host holds at the end decides.
    const first = store.setHomeDirection('left').catch(() => {});
    const second = store.setHomeDirection('right').catch(() => {});
    let stored: string = 'right';
    const a = await answered(0);
    // The second save waits for the first, so the host applies them in order.
    await flush();
    expect(host.calls).toHaveLength(1);
    a[outcomes[0]](null);
    if (outcomes[0] === 'resolve') stored = 'left';
    const b = await answered(1);
    b[outcomes[1]](null);
    if (outcomes[1] === 'resolve') stored = 'right';
    await Promise.all([first, second]);
    expect(store.homeDirection).toBe(stored);
  });

  it('a refusal answered after a later change leaves the later value showing', async () => {
    await loaded({ dice_style: 'Numbers' });
    const first = store.setMoveArrows(false).catch(() => {});
    const second = store.setMoveArrows(true).catch(() => {});
    const third = store.setMoveArrows(false).catch(() => {});
    (await answered(0)).reject('busy');
    await flush();
    expect(store.moveArrows).toBe(false);
    (await answered(1)).resolve(null);
    (await answered(2)).reject('busy');
    await Promise.all([first, second, third]);
    // The host holds the second value; the third was refused.
    expect(store.moveArrows).toBe(true);
  });

  it.each([
    ['setUiScale', () => store.setUiScale(1.3), 'set_ui_scale', { scale: 1.3 }, 'saving the interface scale failed'],
    [
      'setMutedSounds',
      () => store.setMutedSounds(['cube']),
      'set_muted_sounds',
      { muted: ['cube'] },
      'saving the muted sounds failed',
    ],
    [
      'setSoundEnabled',
      () => store.setSoundEnabled(false),
      'set_sound_enabled',
      { enabled: false },
      'saving the sound setting failed',
    ],
    ['resetBindings', () => store.resetBindings(), 'reset_bindings', undefined, 'resetting the controls failed'],
  ])('%s sends its command and logs its own text on failure', async (_name, run, command, args, text) => {
    await loaded({ dice_style: 'Numbers' });
    const save = run();
    const call = await answered(0);
    expect([call.command, call.args]).toEqual([command, args]);
    call.reject('no');
    await expect(save).rejects.toEqual(refused('no'));
    expect(errors).toEqual([['[br]', text, refused('no')]]);
  });
});

describe('binding settings', () => {
  const custom = (id: string, name: string) => ({
    id,
    name,
    description: '',
    bindings: { 'turn.confirm': { kind: 'key', key: 'Enter' } },
    interaction: 'XG',
  });

  it('rebinding an action of a shipped preset copies it, binds, and activates the copy in one save', async () => {
    await loaded({ dice_style: 'Numbers' });
    const save = store.setBinding('turn.confirm', { kind: 'key', key: 'c' });
    const call = await answered(0);
    call.resolve(null);
    await save;
    expect(host.calls).toHaveLength(1);
    expect(call.command).toBe('set_bindings');
    const sent = (call.args as { bindings: { activeId: string; custom: Record<string, unknown>[] } }).bindings;
    expect(sent.activeId).toBe('user-1');
    expect(sent.custom).toHaveLength(1);
    expect(sent.custom[0]).toMatchObject({
      id: 'user-1',
      name: 'Vossel (yours)',
      basedOn: 'vossel',
      interaction: 'Vossel',
    });
    expect((sent.custom[0]!.bindings as Record<string, unknown>)['turn.confirm']).toEqual({ kind: 'key', key: 'c' });
    expect(store.interactionPreset).toBe('Vossel');
    expect(store.resolvedBindings.bindings['turn.confirm']).toEqual({ kind: 'key', key: 'c' });
  });

  it.each([
    ['clearing a binding of a shipped preset', () => store.clearBinding('turn.undo')],
    ['renaming to blanks', () => store.renamePreset('user-1', '   ')],
    ['renaming a shipped preset', () => store.renamePreset('xg', 'Mine')],
    ['deleting a shipped preset', () => store.deletePreset('gnubg')],
  ])('%s changes nothing and calls nothing', async (_name, run) => {
    await loaded({ dice_style: 'Numbers', bindings: { activeId: 'vossel', custom: [custom('user-1', 'Mine')] } });
    const before = store.bindings;
    await run();
    await flush();
    expect(host.calls).toHaveLength(0);
    expect(store.bindings).toBe(before);
  });

  it('deleting the active custom preset activates the first shipped preset in the same save', async () => {
    await loaded({
      dice_style: 'Numbers',
      bindings: { activeId: 'user-2', custom: [custom('user-1', 'A'), custom('user-2', 'B')] },
    });
    expect(store.interactionPreset).toBe('XG');
    const save = store.deletePreset('user-2');
    const call = await answered(0);
    expect(call.args).toMatchObject({ bindings: { activeId: 'vossel', custom: [{ id: 'user-1' }] } });
    call.resolve(null);
    await save;
    expect(store.interactionPreset).toBe('Vossel');
  });

  it('renames with the trimmed name and duplicates under the next free id', async () => {
    await loaded({ dice_style: 'Numbers', bindings: { activeId: 'user-1', custom: [custom('user-1', 'A')] } });
    const rename = store.renamePreset('user-1', '  Fast  ');
    (await answered(0)).resolve(null);
    await rename;
    expect(store.bindings.custom[0]!.name).toBe('Fast');
    const dup = store.duplicateActivePreset();
    (await answered(1)).resolve(null);
    expect(await dup).toBe('user-2');
    expect(store.bindings.activeId).toBe('user-2');
    expect(store.bindings.custom[1]).toMatchObject({ name: 'Fast (yours)', basedOn: 'user-1' });
  });

  it('a refused reset puts the previous presets back', async () => {
    await loaded({ dice_style: 'Numbers', bindings: { activeId: 'user-1', custom: [custom('user-1', 'A')] } });
    const before = store.bindings;
    const reset = store.resetBindings();
    expect(store.bindings.custom).toHaveLength(0);
    (await answered(0)).reject('no');
    await expect(reset).rejects.toEqual(refused('no'));
    expect(store.bindings).toEqual(before);
  });
});
