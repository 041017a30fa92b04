import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsStore } from './settings.svelte';
import { installDialogPolyfill } from './testing/dialogPolyfill';
import { HostError } from '../host';
import { installScriptedHost, refuse } from '../host/testing/scriptedHost';
import { openSettingsScreen } from './testing/settingsScreen';

const host = installScriptedHost();

const REFUSAL = 'cannot write /home/u/.local/share/Brindlemar/settings.json: Is a directory';

/** A preset of the user's own that binds only Undo move. */
const MINE = {
  activeId: 'user-1',
  custom: [
    {
      id: 'user-1',
      name: 'Mine',
      description: 'Mine alone.',
      bindings: { 'turn.undo': { kind: 'key', key: 'u' } },
      interaction: 'Vossel',
    },
  ],
};

async function openControls(bindings?: unknown) {
  host.reset({
    app_settings: () => ({ sound_enabled: true, dice_style: 'Numbers', bindings }),
    set_bindings: () => null,
    reset_bindings: () => null,
  });
  await settingsStore.load();
  host.calls.length = 0;
  return openSettingsScreen(host, { initialCategory: 'controls' });
}

const rowOf = (actionId: string) => document.querySelector<HTMLElement>(`li[data-action="${actionId}"]`)!;
const gestureOf = (actionId: string) => rowOf(actionId).querySelector('.gesture')!.textContent!.trim();
const button = (actionId: string, name: string) => within(rowOf(actionId)).getByRole('button', { name });
const change = (actionId: string) => fireEvent.click(button(actionId, 'Change'));
const presetsPressed = () =>
  within(screen.getByRole('group', { name: 'Control preset' }))
    .queryAllByRole('button', { pressed: true })
    .map((b) => b.textContent);
const hint = () => screen.getByTestId('preset-hint').textContent!.replace(/\s+/g, ' ').trim();
const savedBindings = () =>
  host.calls
    .filter((c) => c.command === 'set_bindings')
    .map((c) => (c.args as { bindings: { activeId: string; custom: Record<string, unknown>[] } }).bindings);

function press(init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
}

async function padPress(init: MouseEventInit) {
  const pad = screen.getByRole('button', { name: 'Make the gesture here…' });
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true, ...init });
  pad.dispatchEvent(event);
  if (init.button !== 2) return [event];
  // A right press goes on to open the context menu, unless the pad stops it.
  const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
  pad.dispatchEvent(menu);
  return [event, menu];
}

let logged: unknown[][];
beforeAll(installDialogPolyfill);
beforeEach(() => {
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void logged.push(a));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('key capture', () => {
  it('a key captured on a shipped preset makes and activates its copy in one save', async () => {
    await openControls();
    expect(hint()).toMatch(/^Snowie-style: .* Ours, so it cannot be edited — change anything below/);
    await change('turn.undo');
    expect(gestureOf('turn.undo')).toBe('Press a key… Escape cancels');
    expect(button('turn.undo', 'Cancel')).toBeTruthy();
    press({ key: 'u' });
    await waitFor(() => expect(gestureOf('turn.undo')).toBe('U'));
    const saves = savedBindings();
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({
      activeId: 'user-1',
      custom: [
        {
          id: 'user-1',
          name: 'Vossel (yours)',
          description: 'Your own controls, started from Vossel.',
          basedOn: 'vossel',
        },
      ],
    });
    expect(saves[0].custom[0].bindings).toMatchObject({
      'turn.undo': { kind: 'key', key: 'u' },
      'turn.undoAll': { kind: 'key', key: 'z', ctrl: true },
    });
    expect(presetsPressed()).toEqual(['Vossel (yours)']);
    expect(hint()).toMatch(/^Your own controls, started from Vossel\. This one is yours: it stands on its own/);
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Preset name' }).value).toBe('Vossel (yours)');
  });

  it.each([
    [
      'Shift alone waits; Shift with Z binds Shift+Z',
      [
        { key: 'Shift', shiftKey: true },
        { key: 'Z', shiftKey: true },
      ],
      'Shift+Z',
    ],
    ['Meta counts as Ctrl', [{ key: 'k', metaKey: true }], 'Ctrl+K'],
    ['the space bar', [{ key: ' ' }], 'Space'],
    [
      'a named key',
      [
        { key: 'Control', ctrlKey: true },
        { key: 'PageDown', altKey: true },
      ],
      'Alt+PageDown',
    ],
  ])('%s', async (_name, presses, label) => {
    await openControls();
    await change('turn.undo');
    const events = presses.map(press);
    expect(events.every((e) => e.defaultPrevented)).toBe(true);
    await waitFor(() => expect(gestureOf('turn.undo')).toBe(label));
    expect(savedBindings()).toHaveLength(1);
  });

  it('a modifier alone keeps the capture going; Escape ends it and binds nothing', async () => {
    await openControls();
    await change('nav.nextTurn');
    for (const key of ['Control', 'Alt', 'Meta']) press({ key });
    expect(gestureOf('nav.nextTurn')).toBe('Press a key… Escape cancels');
    expect(press({ key: 'Escape' }).defaultPrevented).toBe(true);
    await waitFor(() => expect(gestureOf('nav.nextTurn')).toBe('ArrowRight'));
    expect(host.calls).toEqual([]);
    // With nothing captured, keys are the page's again.
    expect(press({ key: 'q' }).defaultPrevented).toBe(false);
  });

  it('a capital Z without Shift clashes with z: both rows, the warning, and the other action named', async () => {
    await openControls();
    expect(screen.queryByText(/Two actions share a gesture/)).toBeNull();
    await change('turn.undoAll');
    press({ key: 'Z' });
    await waitFor(() => expect(gestureOf('turn.undoAll')).toBe('Z'));
    for (const [id, also] of [
      ['turn.undo', 'Also undo whole roll'],
      ['turn.undoAll', 'Also undo move'],
    ]) {
      expect(rowOf(id).querySelector('.gesture')!.classList.contains('clashing')).toBe(true);
      expect(rowOf(id).querySelector('.also')!.textContent).toBe(also);
    }
    expect(rowOf('turn.confirm').querySelector('.also')).toBeNull();
    screen.getByText('Two actions share a gesture. Where that happens the first one listed below wins.');
  });
});

describe('mouse capture', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));

  it.each([
    ['one left press', [{ button: 0, detail: 1 }], 'Left click', 1],
    [
      'a double click',
      [
        { button: 0, detail: 1 },
        { button: 0, detail: 2 },
      ],
      'Double left click',
      2,
    ],
    [
      'a triple click',
      [
        { button: 0, detail: 1 },
        { button: 0, detail: 2 },
        { button: 0, detail: 3 },
      ],
      'Double left click',
      2,
    ],
    ['a right press', [{ button: 2, detail: 1 }], 'Right click', 1],
    ['a press the browser gives no count', [{ button: 1, detail: 0, ctrlKey: true }], 'Ctrl+Middle click', 1],
  ])('%s binds once the 260 ms have passed with no other press', async (_name, presses, label, clicks) => {
    await openControls();
    await change('board.pointQuick');
    for (const init of presses) {
      const events = await padPress(init);
      expect(events.every((e) => e.defaultPrevented)).toBe(true);
      await vi.advanceTimersByTimeAsync(200);
    }
    await vi.advanceTimersByTimeAsync(59);
    expect(host.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(gestureOf('board.pointQuick')).toBe(label);
    expect(savedBindings()).toHaveLength(1);
    expect(savedBindings()[0].custom[0].bindings).toMatchObject({ 'board.pointQuick': { kind: 'mouse', clicks } });
  });

  it('Left click for Target point marks it and Move checker as sharing a gesture', async () => {
    await openControls();
    await change('board.pointSecondary');
    await padPress({ button: 0, detail: 1 });
    await vi.advanceTimersByTimeAsync(260);
    expect(rowOf('board.pointSecondary').querySelector('.also')!.textContent).toBe('Also move checker');
    expect(rowOf('board.pointPrimary').querySelector('.also')!.textContent).toBe('Also target point');
    // Roll / confirm dice shares the gesture on another target: no clash.
    expect(rowOf('board.diceClick').querySelector('.also')).toBeNull();
  });

  it.each([
    ['"Cancel"', () => fireEvent.click(button('board.pointQuick', 'Cancel')), []],
    ['"Change" on another row', () => change('turn.undo'), []],
    [
      'a preset choice',
      () => fireEvent.click(screen.getByRole('button', { name: 'XG' })),
      [{ activeId: 'xg', custom: [] }],
    ],
    ['closing the screen', () => cleanup(), []],
  ])('a capture ended by %s within the 260 ms binds nothing', async (_name, end, saves) => {
    await openControls();
    await change('board.pointQuick');
    await padPress({ button: 0, detail: 1 });
    await vi.advanceTimersByTimeAsync(100);
    await end();
    await vi.advanceTimersByTimeAsync(1000);
    expect(savedBindings()).toEqual(saves);
  });

  it('keys pass untouched while a mouse action is captured, and Escape does not end it', async () => {
    await openControls();
    await change('board.diceClick');
    expect([press({ key: 'Escape' }).defaultPrevented, press({ key: 'u' }).defaultPrevented]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(1000);
    screen.getByRole('button', { name: 'Make the gesture here…' });
    expect(host.calls).toEqual([]);
  });
});

describe('presets of the user', () => {
  it('a preset that predates an action shows the shipped gesture marked; Unbind shows Removed, a new gesture undoes it', async () => {
    await openControls(MINE);
    const marker = 'This preset predates the action, so the shipped gesture is in use';
    expect(rowOf('turn.undo').querySelector(`[title="${marker}"]`)).toBeNull();
    expect(rowOf('turn.confirm').querySelector(`[title="${marker}"]`)!.textContent).toBe('•');
    expect(gestureOf('turn.confirm')).toBe('Enter');
    expect(button('turn.confirm', 'Unbind').title).toBe('Leave this action with no gesture');

    await fireEvent.click(button('turn.confirm', 'Unbind'));
    await waitFor(() => expect(gestureOf('turn.confirm')).toBe('Removed'));
    expect(rowOf('turn.confirm').querySelector(`[title="${marker}"]`)).toBeNull();
    expect(rowOf('turn.confirm').querySelector('.gesture')!.classList.contains('unbound')).toBe(true);
    expect(button('turn.confirm', 'Unbind').hasAttribute('disabled')).toBe(true);
    expect(savedBindings()[0].custom[0]).toMatchObject({ unbound: ['turn.confirm'] });

    await change('turn.confirm');
    press({ key: 'c' });
    await waitFor(() => expect(gestureOf('turn.confirm')).toBe('C'));
    expect(savedBindings()[1].custom[0]).not.toHaveProperty('unbound');
  });

  it('rows of a shipped preset cannot be unbound', async () => {
    await openControls();
    const unbind = button('turn.undo', 'Unbind');
    expect([unbind.hasAttribute('disabled'), unbind.title]).toEqual([
      true,
      'Duplicate this preset first — the shipped ones are read-only',
    ]);
    expect(screen.queryByRole('textbox', { name: 'Preset name' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
  });

  it('a preset the settings name but this version lacks: the hint names it, Vossel is in force and gets copied', async () => {
    await openControls({ activeId: 'classic<b>', custom: [] });
    expect(hint()).toBe(
      'Your settings name a preset classic<b> that this version does not have. The shipped defaults ' +
        'are in force until you pick one.',
    );
    expect(screen.getByTestId('preset-hint').querySelector('b')!.textContent).toBe('classic<b>');
    expect(presetsPressed()).toEqual([]);
    expect(gestureOf('turn.undo')).toBe('Z');
    expect(screen.queryByRole('textbox', { name: 'Preset name' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    await change('turn.undo');
    press({ key: 'u' });
    await waitFor(() => expect(presetsPressed()).toEqual(['Vossel (yours)']));
  });

  it('a rename is trimmed; a blank one changes nothing and the field shows the stored name again', async () => {
    await openControls(MINE);
    const field = screen.getByRole<HTMLInputElement>('textbox', { name: 'Preset name' });
    await fireEvent.change(field, { target: { value: '   ' } });
    await waitFor(() => expect(field.value).toBe('Mine'));
    expect(host.calls).toEqual([]);
    await fireEvent.change(field, { target: { value: '  Evening <i>set</i> ' } });
    await waitFor(() => expect(presetsPressed()).toEqual(['Evening <i>set</i>']));
    expect(savedBindings()[0].custom[0]).toMatchObject({ name: 'Evening <i>set</i>' });
    expect(field.value).toBe('Evening <i>set</i>');
  });

  it('deleting the active preset brings Vossel back', async () => {
    await openControls(MINE);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(presetsPressed()).toEqual(['Vossel']));
    expect(savedBindings()).toEqual([{ activeId: 'vossel', custom: [] }]);
  });

  it('"Forget my presets" asks first, in the danger tone, and only a confirmation resets', async () => {
    await openControls(MINE);
    await fireEvent.click(screen.getByRole('button', { name: 'Forget my presets' }));
    const dialog = () => within(document.querySelector<HTMLElement>('dialog[open]')!);
    dialog().getByRole('heading', { name: 'Forget your presets?' });
    await fireEvent.click(dialog().getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(document.querySelector('dialog[open]')).toBeNull());
    // The dialog's close event comes as a task of its own.
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls).toEqual([]);

    await fireEvent.click(screen.getByRole('button', { name: 'Forget my presets' }));
    const confirm = dialog().getByRole('button', { name: 'Forget presets' });
    expect(confirm.classList.contains('danger')).toBe(true);
    await fireEvent.click(confirm);
    await waitFor(() => expect(presetsPressed()).toEqual(['Vossel']));
    expect(host.names()).toEqual(['reset_bindings']);
    expect(
      within(screen.getByRole('group', { name: 'Control preset' }))
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Vossel', 'XG', 'GNU Backgammon']);
  });
});

describe('a refused save', () => {
  it('puts the stored gesture back and shows the host text until the next change', async () => {
    await openControls(MINE);
    host.answers.set_bindings = refuse(REFUSAL);
    await change('turn.undo');
    press({ key: 'y' });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(REFUSAL));
    expect(gestureOf('turn.undo')).toBe('U');
    expect(logged).toContainEqual(['[br]', 'saving the controls failed', new HostError('refused', REFUSAL)]);

    // Kept while visiting another category.
    const rail = within(screen.getByRole('navigation', { name: 'Settings sections' }));
    await fireEvent.click(rail.getByRole('button', { name: /^Sound/ }));
    await fireEvent.click(rail.getByRole('button', { name: /^Controls/ }));
    expect(screen.getByRole('alert').textContent).toBe(REFUSAL);
    await change('turn.undo');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
