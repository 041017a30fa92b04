import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { CatalogueEntry, InstallProgress, InstalledEngine } from './enginesClient';
import { engineRows, offerAction, progressRatio, progressText, rowBadge } from './enginesManager.svelte';
import { installDialogPolyfill } from './testing/dialogPolyfill';
import { installScriptedHost, refuse } from '../host/testing/scriptedHost';
import { openSettingsScreen } from './testing/settingsScreen';

const page = installScriptedHost();

const installed = (over: Partial<InstalledEngine> = {}): InstalledEngine => ({
  id: 'bep',
  name: 'Test engine',
  version: '1.0.0',
  path: '/e/bep/1.0.0',
  usable: true,
  problem: '',
  ...over,
});

const entry = (over: Partial<CatalogueEntry> = {}): CatalogueEntry => ({
  id: 'bep',
  name: 'Test engine',
  description: 'Plays.',
  licence: 'GPL-3.0',
  sourceUrl: 'https://example.invalid/src',
  latest: { version: '1.1.0', sizeBytes: 4404019 },
  installedVersion: null,
  status: 'not-installed',
  problem: '',
  ...over,
});

const catalogue = (engines: CatalogueEntry[]) => ({
  url: 'http://127.0.0.1/c.json',
  platform: 'linux-x86_64',
  engines,
});

describe('engine rows', () => {
  it.each([
    ['download', entry(), null, 'Download 1.1.0 · 4.2 MB', 'available'],
    ['update', entry({ status: 'outdated' }), installed(), 'Update to 1.1.0 · 4.2 MB', 'in use'],
    ['repair', entry({ status: 'current' }), installed({ usable: false }), 'Repair 1.1.0 · 4.2 MB', 'broken'],
    ['current', entry({ status: 'current' }), installed({ id: 'bep' }), null, 'in use'],
    ['unavailable', entry({ status: 'unavailable', latest: null }), null, null, 'not available'],
  ] as const)('%s: the offer and the badge', (_name, offer, inst, label, badge) => {
    const [row] = engineRows(catalogue([offer]), inst ? [inst] : []);
    expect(offerAction(row)?.label ?? null).toBe(label);
    expect(rowBadge(row, ['bep'])).toBe(badge);
  });

  it('lists installed engines the catalogue does not know after its own, and alone without one', () => {
    const other = installed({ id: 'old', name: 'Old' });
    expect(engineRows(catalogue([entry()]), [other]).map((r) => [r.id, r.offer !== null])).toEqual([
      ['bep', true],
      ['old', false],
    ]);
    expect(engineRows(null, [other]).map((r) => r.id)).toEqual(['old']);
  });

  it.each([
    [{ phase: 'download', done: 1048576, total: 2621440 }, 'Downloading… 1.0 MB of 2.5 MB', 0.4],
    [{ phase: 'download', done: 512, total: null }, 'Downloading… 512 B', null],
    [{ phase: 'download', done: 5, total: 0 }, 'Downloading… 5 B of 0 B', null],
    [{ phase: 'verify', done: 0, total: null }, 'Checking the download…', null],
    [{ phase: 'extract', done: 3, total: 12 }, 'Installing… 3 of 12 files', 0.25],
    [{ phase: 'extract', done: 13, total: 12 }, 'Installing… 13 of 12 files', 1],
  ] as const)('progress %j', (p, text, ratio) => {
    const payload = { engineId: 'bep', version: '1.1.0', ...p } as InstallProgress;
    expect(progressText(payload)).toBe(text);
    expect(progressRatio(payload)).toBe(ratio);
  });
});

describe('the engines pane', () => {
  beforeAll(installDialogPolyfill);
  afterEach(() => {
    cleanup();
    page.inShell = false;
  });

  const CATALOGUE_DOWN = 'cannot reach the engine catalogue at http://127.0.0.1:9/c.json: Connection refused';
  const script = (answers: Record<string, (args: unknown) => unknown>) =>
    page.reset({
      list_installed_engines: () => [installed()],
      engines_directory: () => ({ path: '/e', defaultPath: '/e', isDefault: true }),
      engine_source: () => ({ devFilePresent: false, useDevFile: false, active: 'installed' }),
      fetch_engine_catalogue: () => catalogue([entry({ installedVersion: '1.0.0', status: 'outdated' })]),
      ...answers,
    });
  const row = () => within(screen.getByText('Test engine').closest('li') as HTMLElement);

  it('with the catalogue down shows the installed engine with only Remove, and the catalogue error', async () => {
    script({ fetch_engine_catalogue: refuse(CATALOGUE_DOWN) });
    openSettingsScreen(page, { initialCategory: 'engines' }, true);
    await screen.findByText('Not in the catalogue — installed on this machine only.');
    expect(
      row()
        .getAllByRole('button')
        .map((b) => b.textContent?.trim()),
    ).toEqual(['Remove']);
    expect(screen.getByText(CATALOGUE_DOWN)).toBeTruthy();
  });

  it('with the catalogue down and nothing installed, offers Try again and says what else works', async () => {
    let reachable = false;
    script({
      list_installed_engines: () => [],
      fetch_engine_catalogue: () => (reachable ? catalogue([entry()]) : Promise.reject(CATALOGUE_DOWN)),
    });
    openSettingsScreen(page, { initialCategory: 'engines' }, true);
    expect(await screen.findByText(CATALOGUE_DOWN)).toBeTruthy();
    expect(screen.getByText('No engines installed yet')).toBeTruthy();
    expect(screen.getByTestId('catalogue-elsewhere').textContent).toContain('BR_ENGINE_CATALOGUE_URL');
    expect(screen.getByTestId('catalogue-elsewhere').textContent).toContain('engines.local.json');
    reachable = true;
    await fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('button', { name: 'Download 1.1.0 · 4.2 MB' })).toBeTruthy();
    expect(screen.queryByText(CATALOGUE_DOWN)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
  });

  it.each([
    ['the developer file runs its engines', 'dev', [{ id: 'bep-test', name: 'Test engine', instances: 2 }], false],
    ['the developer file names no engine', 'dev', [], true],
    ['the installed engines are the source', 'installed', [], true],
  ] as const)('with nothing installed and %s', async (_name, active, engines, missing) => {
    script({
      list_installed_engines: () => [],
      engine_source: () => ({ devFilePresent: true, useDevFile: active === 'dev', active }),
      fetch_engine_catalogue: () => catalogue([]),
    });
    openSettingsScreen(page, { initialCategory: 'engines', engines }, true);
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(screen.queryByText('No engines installed yet') !== null).toBe(missing);
    expect(screen.queryByText(/cannot play against you/) !== null).toBe(missing);
    if (!missing) expect(screen.getByTestId('dev-engines-running').textContent).toContain('Test engine');
  });

  it('a refused install keeps its three lines and reads the engines again', async () => {
    const mismatch = 'bep 1.1.0 does not match …\nexpected sha256 ab\nactual   sha256 cd';
    const onEnginesChanged = vi.fn();
    script({ install_engine: refuse(mismatch) });
    openSettingsScreen(page, { initialCategory: 'engines', onEnginesChanged }, true);
    await fireEvent.click(await screen.findByRole('button', { name: 'Update to 1.1.0 · 4.2 MB' }));
    await waitFor(() => expect(onEnginesChanged).toHaveBeenCalled());
    const shown = screen.getAllByRole('alert').find((a) => a.textContent === mismatch);
    expect(shown?.classList.contains('action-error')).toBe(true);
    expect(page.names().filter((n) => n === 'list_installed_engines')).toHaveLength(2);
  });

  it('every action waits while an install runs', async () => {
    let finish: () => void = () => {};
    script({ install_engine: () => new Promise<void>((resolve) => (finish = resolve)) });
    openSettingsScreen(page, { initialCategory: 'engines' }, true);
    await fireEvent.click(await screen.findByRole('button', { name: 'Update to 1.1.0 · 4.2 MB' }));
    expect(row().getByRole('button', { name: 'Installing…' }).hasAttribute('disabled')).toBe(true);
    expect(row().getByRole('button', { name: 'Remove' }).hasAttribute('disabled')).toBe(true);
    finish();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Installing…' })).toBeNull());
  });

  it('a move that left part of the old folder behind says so until the next move', async () => {
    const left = 'the engines were copied to /mnt/e, but the old folder is still partly there: cannot delete /e …';
    let where = { path: '/e', defaultPath: '/e', isDefault: true };
    page.inShell = true;
    script({
      engines_directory: () => where,
      'plugin:dialog|open': () => '/mnt/e',
      set_engines_directory: () => {
        where = { path: '/mnt/e', defaultPath: '/e', isDefault: false };
        return { ...where, warning: left };
      },
      use_default_engines_directory: () => (where = { path: '/e', defaultPath: '/e', isDefault: true }),
    });
    openSettingsScreen(page, { initialCategory: 'engines' }, true);
    await fireEvent.click(await screen.findByRole('button', { name: 'Change…' }));
    // Shown after the refresh, which reads the folder again without the warning.
    await waitFor(() => expect(page.names().filter((n) => n === 'engines_directory')).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText(/^Moving the installed engines/)).toBeNull());
    const shown = screen.getByText(left);
    expect(shown.getAttribute('role')).toBe('status');
    expect(screen.getByText('/mnt/e')).toBeTruthy();
    await fireEvent.click(await screen.findByRole('button', { name: 'Use default' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Use default' })).toBeNull());
    expect(screen.queryByText(left)).toBeNull();
  });
});
