import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { downloadFormatLabel, downloadHref, downloadText, type UpdateStatus } from './accountAbout.svelte';
import { installDialogPolyfill } from './testing/dialogPolyfill';
import { installScriptedHost, refuse } from '../host/testing/scriptedHost';
import { openSettingsScreen } from './testing/settingsScreen';

const page = installScriptedHost();

const PROFILE = { sub: 'user-1', name: 'Ada Lovelace', email: 'ada@example.org' };
const BUILD = { version: '0.1.31', commit: 'abc1234' };
const CURRENT: UpdateStatus = {
  status: 'current',
  installedVersion: '0.1.31',
  platform: 'linux-x86_64',
  url: 'https://brindlemar.app/releases.json',
  downloads: [],
  note: 'a note only an outdated build shows',
};

/** A reply the test settles by hand. */
function held<T>() {
  let settle!: { resolve: (v: T) => void; reject: (e: unknown) => void };
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }));
  return { answer: () => promise, ...settle };
}

function script(answers: Record<string, (args: unknown) => unknown> = {}) {
  page.reset({
    account_state: () => null,
    build_info: () => BUILD,
    app_update: () => CURRENT,
    ...answers,
  });
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const pane = (id: string) => within(screen.getByTestId(id));

let logged: unknown[][];
beforeAll(installDialogPolyfill);
beforeEach(() => {
  page.inShell = true;
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((...a: unknown[]) => void logged.push(a));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('account pane', () => {
  it('signs in once however often it is pressed, then out, keeping the frame in step', async () => {
    const signing = held<typeof PROFILE>();
    const leaving = held<null>();
    script({ account_sign_in: signing.answer, account_sign_out: leaving.answer });
    const onAccountChanged = vi.fn();
    openSettingsScreen(page, { initialCategory: 'account', onAccountChanged });
    await waitFor(() => button('Sign in'));
    expect(screen.getByText(/Signing in opens your system browser to Brindlemar/)).toBeTruthy();
    expect(onAccountChanged).toHaveBeenLastCalledWith(null);
    await fireEvent.click(button('Sign in'));
    await fireEvent.click(button('Waiting for the browser…'));
    expect((button('Waiting for the browser…') as HTMLButtonElement).disabled).toBe(true);
    expect(page.names().filter((n) => n === 'account_sign_in')).toHaveLength(1);
    signing.resolve(PROFILE);
    await waitFor(() => expect(pane('account-pane').getByTestId('account-name').textContent).toBe('Ada Lovelace'));
    expect(pane('account-pane').getByTestId('account-email').textContent).toBe('ada@example.org');
    expect(onAccountChanged).toHaveBeenLastCalledWith(PROFILE);

    await fireEvent.click(button('Sign out'));
    expect((button('Signing out…') as HTMLButtonElement).disabled).toBe(true);
    leaving.resolve(null);
    await waitFor(() => button('Sign in'));
    expect(onAccountChanged).toHaveBeenLastCalledWith(null);
  });

  it('shows the host text under the pane and keeps what was held', async () => {
    const TIMED_OUT = 'sign-in timed out waiting for the browser to return — the browser may not have opened';
    script({ account_sign_in: refuse(TIMED_OUT) });
    openSettingsScreen(page, { initialCategory: 'account' });
    await waitFor(() => button('Sign in'));
    await fireEvent.click(button('Sign in'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(TIMED_OUT));
    expect(button('Sign in')).toBeTruthy();
    expect(logged.some((l) => String(l.join(' ')).includes('signing in failed'))).toBe(true);

    cleanup();
    script({
      account_state: () => ({ ...PROFILE, email: '' }),
      account_sign_out: refuse('the OS credential store rejected the request (locked)'),
    });
    openSettingsScreen(page, { initialCategory: 'account' });
    await waitFor(() => button('Sign out'));
    expect(pane('account-pane').getByTestId('account-email').textContent).toBe('');
    await fireEvent.click(button('Sign out'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('the OS credential store rejected the request (locked)'),
    );
    expect(button('Sign out')).toBeTruthy();
  });
});

describe('about pane', () => {
  const outdated = (downloads: UpdateStatus['downloads']): UpdateStatus => ({
    ...CURRENT,
    status: 'outdated',
    latestVersion: '0.2.0',
    downloads,
    note: 'Fixes the cube.',
  });

  it('names the build and each outcome of the update check', async () => {
    const cases: { status: UpdateStatus; texts: string[]; absent: string[] }[] = [
      { status: CURRENT, texts: ['This is the latest published build.'], absent: [CURRENT.note!] },
      {
        status: { ...CURRENT, status: 'unavailable' },
        texts: ['No build is published for linux-x86_64 yet, so there is nothing to compare this one against.'],
        absent: [CURRENT.note!],
      },
      {
        status: outdated([
          { format: 'nsis', sizeBytes: 1048576, url: 'https://brindlemar.app/d/setup.exe' },
          { format: 'zip', sizeBytes: 512, url: 'https://brindlemar.app/d/app.zip' },
        ]),
        texts: ['Fixes the cube.', 'Download Installer 1.0 MB', 'Download zip 512 B'],
        absent: [],
      },
    ];
    for (const c of cases) {
      script({ app_update: () => c.status });
      openSettingsScreen(page, { initialCategory: 'about' });
      await waitFor(() => expect(screen.getByTestId('build-text').textContent).toBe('0.1.31 (abc1234)'));
      const block = within(screen.getByTestId('update-block'));
      for (const t of c.texts) await waitFor(() => expect(block.getByText(t)).toBeTruthy());
      for (const t of c.absent) expect(block.queryByText(t)).toBeNull();
      cleanup();
    }
  });

  it('links downloads in a new context without a referrer, and never to a local or script address', async () => {
    script({
      app_update: () =>
        outdated([
          { format: 'deb', sizeBytes: 2048, url: 'https://brindlemar.app/d/app.deb' },
          { format: 'appimage', sizeBytes: 10, url: 'javascript:alert(1)' },
          { format: 'dmg', sizeBytes: 10, url: 'file:///etc/passwd' },
        ]),
    });
    openSettingsScreen(page, { initialCategory: 'about' });
    const link = await waitFor(() => screen.getByRole('link', { name: 'Download Debian package 2.0 KB' }));
    expect(link.getAttribute('href')).toBe('https://brindlemar.app/d/app.deb');
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toContain('noreferrer');
    expect(screen.getAllByRole('link')).toHaveLength(1);
    expect(screen.getByText('Download AppImage 10 B')).toBeTruthy();
  });

  it('puts an error above a held status and checks again on request', async () => {
    let replies: (() => unknown)[] = [
      () => CURRENT,
      () => Promise.reject('the update check is not available in this build'),
      () => outdated([]),
    ];
    const next = held<UpdateStatus>();
    script({ app_update: () => replies.shift()!() });
    openSettingsScreen(page, { initialCategory: 'about' });
    await waitFor(() => button('Check again'));
    await fireEvent.click(button('Check again'));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'Could not check for a newer build: the update check is not available in this build',
      ),
    );
    replies = [next.answer];
    await fireEvent.click(button('Try again'));
    expect((button('Checking…') as HTMLButtonElement).disabled).toBe(true);
    next.resolve(outdated([]));
    await waitFor(() => expect(screen.getByText('0.2.0')).toBeTruthy());
  });

  it('outside the shell shows the browser texts and asks the host nothing', async () => {
    page.inShell = false;
    script();
    openSettingsScreen(page, { initialCategory: 'account' });
    expect(
      screen.getByText('Cloud sign-in is handled by the app host, so there is nothing to show here in a browser.'),
    ).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: /About/ }));
    expect(screen.getByText('The build could not be read from the app host.')).toBeTruthy();
    expect(screen.queryByTestId('update-block')).toBeNull();
    expect(page.calls).toEqual([]);
  });
});

describe('download labels', () => {
  it.each([
    ['nsis', 'Installer'],
    ['dmg', 'Disk image'],
    ['deb', 'Debian package'],
    ['appimage', 'AppImage'],
    ['zip', 'zip'],
    ['constructor', 'constructor'],
  ])('%s reads %s', (format, label) => expect(downloadFormatLabel(format)).toBe(label));

  it('sizes and addresses', () => {
    expect(downloadText({ format: 'deb', sizeBytes: 1048576, url: '' })).toBe('Download Debian package 1.0 MB');
    expect(downloadHref('HTTPS://brindlemar.app/x')).toBe('https://brindlemar.app/x');
    for (const bad of ['javascript:alert(1)', 'file:///x', 'data:text/html,x', 'not a url'])
      expect(downloadHref(bad)).toBeNull();
  });
});
