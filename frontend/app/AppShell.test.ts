import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { soundSettings } from '../board/sound.svelte';
import { HostError, hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';
import AppShell from './AppShell.svelte';
import { installDialogPolyfill } from './testing/dialogPolyfill';

// The host as the shell sees it: a reply (or a refusal) per command.
const host = installScriptedHost();
const refused = (text: string) => new HostError('refused', text);

// The component graph is loaded once. Each test is a fresh page, so the
// platform question, which the real module answers once per page life, is
// asked anew: the shell talks to a new copy of that small module per test.
const page = vi.hoisted(() => ({ platform: undefined as typeof import('./platform') | undefined }));
vi.mock('./platform', () => ({
  hostPlatform: () => page.platform!.hostPlatform(),
  isMobileHost: () => page.platform!.isMobileHost(),
}));

// The screens the shell fetches when first opened are here from the start,
// in the same module graph as the shell: the copies a dynamic import would
// load after a test's module reset would bring stores of their own.
vi.mock('./lazyScreen.svelte', async (importOriginal) => {
  const screens: Record<string, unknown> = {
    play: (await import('../play/PlayScreen.svelte')).default,
    review: (await import('../analysis/ReviewScreen.svelte')).default,
    transcription: (await import('../archive/TranscriptionScreen.svelte')).default,
    'position editor': (await import('../archive/PositionEditor.svelte')).default,
    settings: (await import('./SettingsScreen.svelte')).default,
  };
  return {
    ...(await importOriginal<typeof import('./lazyScreen.svelte')>()),
    lazyScreen: (name: string) => ({ component: screens[name] }),
  };
});

const errors: unknown[][] = [];

function mountShell(path = '/') {
  window.history.replaceState({}, '', path);
  return render(AppShell, { context: hostContext(host) });
}

beforeAll(installDialogPolyfill);
beforeEach(async () => {
  vi.resetModules();
  // The fresh platform module asks the page's host of its own copy of the host modules.
  (await import('../host')).useHost(host);
  page.platform = await vi.importActual<typeof import('./platform')>('./platform');
  host.inShell = false;
  host.reset({
    host_platform: async () => 'linux',
    list_engines: async () => [],
    account_state: async () => null,
    list_matches: async () => [],
    app_settings: async () => ({ sound_enabled: true, dice_style: 'Numbers', ui_scale: 1.5 }),
  });
  errors.length = 0;
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void errors.push(a));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.documentElement.style.removeProperty('--br-ui-scale');
});

describe('start-up', () => {
  it('outside the shell reads engines and settings, applies the scale, and never asks for the account', async () => {
    const view = mountShell();
    await waitFor(() => expect(document.documentElement.style.getPropertyValue('--br-ui-scale')).toBe('1.5'));
    expect([...new Set(host.names())].sort()).toEqual(['app_settings', 'list_engines', 'list_matches']);
    expect(view.container.querySelector('.account-chip')).toBeNull();
  });

  it('inside the shell shows the signed-in account on the chip', async () => {
    host.inShell = true;
    host.answers.account_state = async () => ({ sub: '1', name: 'Ada', email: 'a@x' });
    const view = mountShell();
    await waitFor(() => expect(view.container.querySelector('.account-chip.signed-in')?.textContent).toBe('Ada'));
    expect(view.container.querySelector('.account-chip')!.getAttribute('title')).toBe('Signed in as Ada');
    // The home screen's read of the stored matches aside, the platform is asked first.
    expect(host.names().filter((c) => c !== 'list_matches')[0]).toBe('host_platform');
  });

  it('reads the account once when the page opens on the settings screen, and puts it on the chip', async () => {
    host.inShell = true;
    host.answers.account_state = async () => ({ sub: '1', name: 'Ada', email: 'a@x' });
    host.answers.build_info = async () => ({ version: '0.1.31', commit: 'abc1234' });
    host.answers.app_update = () => Promise.reject('the update check is not available in this build');
    const view = mountShell('/app/settings');
    await waitFor(() => expect(view.container.querySelector('.account-chip.signed-in')?.textContent).toBe('Ada'));
    expect(host.names().filter((c) => c === 'account_state')).toHaveLength(1);
  });

  it.each(['/app/', '/app/play'])(
    'at %s the engine list is read once: the picker waits for the frame\'s read before it says "no bots"',
    async (path) => {
      let answer!: (list: unknown[]) => void;
      host.answers.list_engines = () => new Promise((r) => (answer = r));
      mountShell(path);
      expect(await screen.findByText('Looking for bots…')).toBeTruthy();
      answer([]);
      expect(await screen.findByText(/No bots/)).toBeTruthy();
      expect(host.names().filter((c) => c === 'list_engines')).toHaveLength(1);
    },
  );

  it('logs each failed read and goes on with the defaults', async () => {
    host.inShell = true;
    host.answers.account_state = () => Promise.reject('the account store is locked');
    host.answers.app_settings = () => Promise.reject('settings: bad');
    host.answers.list_engines = () => Promise.reject('cannot read engines.local.json');
    mountShell('/app/');
    // The home screen's picker says why it has no bots.
    expect(await screen.findByText(/Engines aren't reachable here\./)).toBeTruthy();
    await waitFor(() =>
      expect(errors.map((e) => e.slice(1)).sort()).toEqual([
        ['cannot list engines', refused('cannot read engines.local.json')],
        ['cannot read the account state', refused('the account store is locked')],
        ['reading the stored settings failed', refused('settings: bad')],
      ]),
    );
    expect(document.documentElement.style.getPropertyValue('--br-ui-scale')).toBe('');
    expect(document.querySelector('dialog[open]')).toBeNull();
  });
  it('hands the stored sound choices to the sound settings, which save through the store', async () => {
    host.answers.app_settings = async () => ({ sound_enabled: false, muted_sounds: ['cube'], dice_style: 'Numbers' });
    host.answers.set_muted_sounds = async () => null;
    mountShell();
    await waitFor(() => expect(soundSettings.isOn('cube')).toBe(false));
    expect(soundSettings.enabled).toBe(false);
    soundSettings.setOn('roll', false);
    await waitFor(() => expect(host.names()).toContain('set_muted_sounds'));
  });
});

describe('no-engine notice', () => {
  it('opens once for an empty list, and Open Settings goes to the engines category', async () => {
    const view = mountShell('/app/');
    const dialog = await waitFor(() => {
      const d = view.container.querySelector('dialog[open]');
      expect(d).not.toBeNull();
      return d as HTMLDialogElement;
    });
    expect(dialog.querySelector('h2')!.textContent).toBe('No engine installed');
    await fireEvent.click(screen.getByRole('button', { name: 'Open Settings', hidden: true }));
    await waitFor(() => expect(view.container.querySelector('[data-testid="settings-screen"]')).not.toBeNull());
    expect(view.container.querySelector('[data-testid="settings-screen"]')!.getAttribute('data-category')).toBe(
      'engines',
    );
    expect(window.location.pathname).toBe('/app/settings');
  });

  it("sends the start-up reads before the platform answers, and holds the notice for the platform's answer", async () => {
    host.inShell = true;
    let answer!: (platform: string) => void;
    host.answers.host_platform = () => new Promise((r) => (answer = r));
    const view = mountShell();
    await waitFor(() =>
      expect(host.names()).toEqual(expect.arrayContaining(['list_engines', 'account_state', 'app_settings'])),
    );
    // The empty engine list is in and the picker says so, but a phone must not see the notice.
    expect(await screen.findByText(/No bots/)).toBeTruthy();
    expect(view.container.querySelector('dialog[open]')).toBeNull();
    answer('android');
    expect(await screen.findByText('Brindlemar, on your phone.')).toBeTruthy();
    expect(view.container.querySelector('dialog[open]')).toBeNull();
  });

  it('does not open over the engines pane when switching to the installed engines empties the list', async () => {
    let engines: unknown[] = [{ id: 'bep-test', name: 'Test engine', instances: 1 }];
    let source = { devFilePresent: true, useDevFile: true, active: 'dev' };
    host.answers = {
      ...host.answers,
      list_engines: async () => engines,
      list_installed_engines: async () => [],
      engines_directory: async () => ({ path: '/e', defaultPath: '/e', isDefault: true }),
      engine_source: async () => source,
      fetch_engine_catalogue: () => Promise.reject('cannot reach the engine catalogue at https://x.invalid: offline'),
      set_use_dev_engine_file: async () => {
        source = { devFilePresent: true, useDevFile: false, active: 'installed' };
        engines = [];
        return source;
      },
    };
    const view = mountShell('/app/settings');
    await fireEvent.click(await screen.findByRole('button', { name: 'Installed' }));
    await waitFor(() => expect(host.names().filter((c) => c === 'list_engines')).toHaveLength(2));
    // The read's answer and the check after it are microtasks: one task later both have run.
    await new Promise((r) => setTimeout(r, 0));
    await tick();
    expect(view.container.querySelector('dialog[open]')).toBeNull();
    expect(await screen.findByText('No engines installed yet')).toBeTruthy();
  });

  it('never opens on a mobile host, whose home is the phone landing', async () => {
    host.inShell = true;
    host.answers.host_platform = async () => 'android';
    const view = mountShell();
    expect(await screen.findByText('Brindlemar, on your phone.')).toBeTruthy();
    await waitFor(() => expect(host.names()).toContain('list_engines'));
    await new Promise((r) => setTimeout(r, 10));
    expect(view.container.querySelector('dialog[open]')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(view.container.querySelector('[data-testid="settings-screen"]')!.getAttribute('data-category')).toBe(
      'board',
    );
  });
});

describe('top bar', () => {
  it('Review pressed while reviewing makes a new review screen', async () => {
    host.answers.list_engines = async () => [{ id: 'e', name: 'E', instances: 1 }];
    const view = mountShell('/app/review');
    const first = view.container.querySelector('[data-testid="review-screen"]');
    expect(first).not.toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Review' }));
    const second = view.container.querySelector('[data-testid="review-screen"]');
    expect(second).not.toBeNull();
    expect(second).not.toBe(first);
    expect(first!.isConnected).toBe(false);
  });

  it.each([
    ['Play', 'home', '/app/'],
    ['Set up', 'setup', '/app/setup'],
    ['Transcribe', 'transcribe', '/app/transcribe'],
    ['Settings', 'settings', '/app/settings'],
  ])('%s shows the %s screen at %s and marks its button', async (button, id, path) => {
    host.answers.list_engines = async () => [{ id: 'e', name: 'E', instances: 1 }];
    const view = mountShell('/app/review');
    await fireEvent.click(screen.getByRole('button', { name: button }));
    expect(view.container.querySelector(`[data-testid="${id}-screen"]`)).not.toBeNull();
    expect(window.location.pathname).toBe(path);
    const active = [...view.container.querySelectorAll('[aria-label="Screen"] button.active')].map(
      (b) => b.textContent,
    );
    expect(active).toEqual([button]);
  });
});
