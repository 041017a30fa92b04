import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { soundSettings } from '../board/sound.svelte';
import { settingsStore } from './settings.svelte';
import { installDialogPolyfill } from './testing/dialogPolyfill';
import { HostError } from '../host';
import { installScriptedHost, refuse } from '../host/testing/scriptedHost';
import { openSettingsScreen } from './testing/settingsScreen';

const host = installScriptedHost();

const saved = () => null;
const REFUSAL = 'cannot write /home/u/.local/share/Brindlemar/settings.json: Is a directory';

/** The settings as the frame reads them at start-up, with the sound choices wired as the frame wires them. */
async function storedSettings(stored: Record<string, unknown> = {}) {
  host.reset({
    app_settings: () => ({ sound_enabled: true, dice_style: 'Numbers', ...stored }),
    set_ui_scale: saved,
    set_sound_enabled: saved,
    set_muted_sounds: saved,
    set_bindings: saved,
  });
  const read = await settingsStore.load();
  soundSettings.restore(
    read.sound_enabled,
    (on) => settingsStore.setSoundEnabled(on),
    read.muted_sounds ?? [],
    (muted) => settingsStore.setMutedSounds(muted),
  );
  host.calls.length = 0;
}

const openScreen = (props?: Record<string, unknown>, keepEngineReads?: boolean) =>
  openSettingsScreen(host, props, keepEngineReads);

const rail = () => within(screen.getByRole('navigation', { name: 'Settings sections' }));
const group = (name: string) => within(screen.getByRole('group', { name }));
const pressed = (groupName: string) =>
  group(groupName)
    .queryAllByRole('button', { pressed: true })
    .map((b) => b.textContent);
const setScale = (value: string | null) =>
  value === null
    ? document.documentElement.style.removeProperty('--br-ui-scale')
    : document.documentElement.style.setProperty('--br-ui-scale', value);
const appliedScale = () => document.documentElement.style.getPropertyValue('--br-ui-scale');

let logged: unknown[][];
beforeAll(installDialogPolyfill);
beforeEach(async () => {
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void logged.push(a));
  await storedSettings();
});
afterEach(() => {
  cleanup();
  setScale(null);
  vi.restoreAllMocks();
});

describe('rail', () => {
  it.each([
    ['on the desktop', false, undefined, ['Engines', 'Appearance', 'Controls', 'Sound', 'Account', 'About'], 'Engines'],
    ['asked for the account', false, 'account', null, 'Account'],
    [
      'on a phone, asked for the engines',
      true,
      'engines',
      ['Appearance', 'Controls', 'Sound', 'Account', 'About'],
      'Appearance',
    ],
    ['asked for a category that does not exist', false, 'printing', null, 'Engines'],
  ])('%s', (_name, mobileHost, initialCategory, labels, current) => {
    openScreen({ mobileHost, initialCategory });
    const buttons = rail().getAllByRole('button');
    if (labels) expect(buttons.map((b) => b.querySelector('.label')!.textContent)).toEqual(labels);
    expect(
      buttons
        .filter((b) => b.getAttribute('aria-current') === 'page')
        .map((b) => b.querySelector('.label')!.textContent),
    ).toEqual([current]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(current);
  });

  it('shows each hint under its label, and reads the opening category only once', async () => {
    const view = openScreen({ initialCategory: 'sound' });
    expect(rail().getByRole('button', { name: /^Controls/ }).textContent).toContain(
      'Keyboard shortcuts and what each mouse gesture does',
    );
    await view.rerender({ initialCategory: 'about' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sound');
    await fireEvent.click(rail().getByRole('button', { name: /^About/ }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('About');
    expect(
      rail()
        .getByRole('button', { name: /^About/ })
        .getAttribute('aria-current'),
    ).toBe('page');
    expect(
      rail()
        .getByRole('button', { name: /^Sound/ })
        .getAttribute('aria-current'),
    ).toBeNull();
  });
});

describe('text size', () => {
  it.each([
    ['a stored step', '1.3', ['Larger']],
    ['a scale off the steps', '0.9', []],
    ['a scale clamped to the top', '2', []],
    ['no scale applied yet', null, ['Normal']],
    ['an unreadable scale', 'big', ['Normal']],
  ])('%s', (_name, applied, lit) => {
    setScale(applied);
    openScreen({ initialCategory: 'board' });
    expect(pressed('Text size')).toEqual(lit);
  });

  it('follows the scale the frame applies after opening, until the user picks one', async () => {
    openScreen({ initialCategory: 'board' });
    setScale('1.3');
    await waitFor(() => expect(pressed('Text size')).toEqual(['Larger']));
    await fireEvent.click(group('Text size').getByRole('button', { name: 'Large' }));
    expect(appliedScale()).toBe('1.15');
    setScale('1.5');
    await Promise.resolve();
    expect(pressed('Text size')).toEqual(['Large']);
    expect(host.calls).toEqual([{ command: 'set_ui_scale', args: { scale: 1.15 } }]);
  });

  it('refused saves show the host text and put the stored scale back on the page', async () => {
    await storedSettings({ ui_scale: 1.5 });
    setScale('1.5');
    host.answers.set_ui_scale = refuse(REFUSAL);
    openScreen({ initialCategory: 'board' });
    // Two picks before the host answers either: both refused, the stored scale comes back.
    group('Text size').getByRole('button', { name: 'Large' }).click();
    await fireEvent.click(group('Text size').getByRole('button', { name: 'Larger' }));
    expect(pressed('Text size')).toEqual(['Larger']);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(REFUSAL));
    expect(pressed('Text size')).toEqual(['Largest']);
    expect(appliedScale()).toBe('1.5');
    expect(logged).toContainEqual(['[br]', 'saving the interface scale failed', new HostError('refused', REFUSAL)]);
  });

  it('a refused dice style or arrow choice shows the host text; the next choice clears it', async () => {
    const onDiceStyle = vi.fn(() => Promise.reject(REFUSAL));
    const onMoveArrows = vi.fn(() => Promise.resolve());
    openScreen({ initialCategory: 'board', onDiceStyle, onMoveArrows });
    await fireEvent.click(group('Dice face style').getByRole('button', { name: 'Pips' }));
    expect(onDiceStyle).toHaveBeenCalledWith('Pips');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(REFUSAL));
    await fireEvent.click(group('Move arrows').getByRole('button', { name: 'Off' }));
    expect(onMoveArrows).toHaveBeenCalledWith(false);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('sound', () => {
  const cueGroups = ['Shake', 'Roll', 'Dice in cup', 'Checkers', 'Cube'];

  it('muting a cue saves the muted list; with the master off every cue keeps its state but is locked', async () => {
    await storedSettings({ muted_sounds: ['cube', 'bells'] });
    openScreen({ initialCategory: 'sound' });
    expect(cueGroups.map((g) => pressed(g)[0])).toEqual(['On', 'On', 'On', 'On', 'Off']);
    await fireEvent.click(group('Checkers').getByRole('button', { name: 'Off' }));
    expect(host.calls).toEqual([{ command: 'set_muted_sounds', args: { muted: ['checkers', 'cube'] } }]);

    await fireEvent.click(group('Sound').getByRole('button', { name: 'Off' }));
    expect(host.calls[1]).toEqual({ command: 'set_sound_enabled', args: { enabled: false } });
    expect(cueGroups.map((g) => pressed(g)[0])).toEqual(['On', 'On', 'On', 'Off', 'Off']);
    for (const g of cueGroups)
      expect(
        group(g)
          .getAllByRole('button')
          .every((b) => b.hasAttribute('disabled')),
      ).toBe(true);
  });

  it.each([
    ['the master switch', 'Sound', 'Off', 'set_sound_enabled', 'saving the sound setting failed'],
    ['a cue', 'Roll', 'Off', 'set_muted_sounds', 'saving the muted sounds failed'],
  ])(
    'a refused save of %s shows the host text, and the board and the store agree on the stored choice',
    async (_name, groupName, choice, command, record) => {
      host.answers[command] = refuse(REFUSAL);
      openScreen({ initialCategory: 'sound' });
      await fireEvent.click(group(groupName).getByRole('button', { name: choice }));
      await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(REFUSAL));
      expect(pressed(groupName)).toEqual(['On']);
      expect([soundSettings.enabled, soundSettings.isOn('roll'), settingsStore.soundEnabled]).toEqual([
        true,
        true,
        true,
      ]);
      expect(logged).toContainEqual(['[br]', record, new HostError('refused', REFUSAL)]);
    },
  );
});

describe('state of one opening', () => {
  it('keeps the error lines across categories; a new opening starts over', async () => {
    host.answers.set_sound_enabled = refuse(REFUSAL);
    const view = openScreen({ initialCategory: 'sound' });
    await fireEvent.click(group('Sound').getByRole('button', { name: 'Off' }));
    await waitFor(() => screen.getByRole('alert'));
    await fireEvent.click(rail().getByRole('button', { name: /^Appearance/ }));
    expect(screen.queryByRole('alert')).toBeNull();
    await fireEvent.click(rail().getByRole('button', { name: /^Sound/ }));
    expect(screen.getByRole('alert').textContent).toBe(REFUSAL);
    view.unmount();
    openScreen({ initialCategory: 'sound' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes keys from the window first while capturing, and lets them be once the screen has closed', async () => {
    const seen: string[] = [];
    const later = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', later);
    try {
      const view = openScreen({ initialCategory: 'controls' });
      const row = screen.getByText('Undo move').closest('li')!;
      await fireEvent.click(within(row).getByRole('button', { name: 'Change' }));
      await fireEvent.click(rail().getByRole('button', { name: /^Sound/ }));
      // Still capturing on another pane: the key binds and no one else sees it.
      const press = new KeyboardEvent('keydown', { key: 'u', bubbles: true, cancelable: true });
      document.body.dispatchEvent(press);
      expect([press.defaultPrevented, seen]).toEqual([true, []]);
      await waitFor(() => expect(host.names()).toEqual(['set_bindings']));

      await fireEvent.click(rail().getByRole('button', { name: /^Controls/ }));
      await fireEvent.click(
        within(screen.getByText('Undo move').closest('li')!).getByRole('button', { name: 'Change' }),
      );
      view.unmount();
      const after = new KeyboardEvent('keydown', { key: 'k', bubbles: true, cancelable: true });
      document.body.dispatchEvent(after);
      expect([after.defaultPrevented, seen]).toEqual([false, ['k']]);
      expect(host.names()).toEqual(['set_bindings']);
    } finally {
      window.removeEventListener('keydown', later);
    }
  });
});
