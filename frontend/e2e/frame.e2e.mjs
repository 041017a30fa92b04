// The app frame against the real host in preview mode: start-up, the
// interface scale, routing with the history, settings that reach
// settings.json and survive a restart, host errors and the host log.
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { callCommand, eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';

const NO_ENGINE_BODY =
  'Brindlemar plays and analyses with a separate engine program, downloaded free from Settings. Until one is installed it can show and record a game, but it cannot play against you or analyse a position.';

async function withHost(binary, fn, options) {
  const host = await startHost(binary, options);
  try {
    return await fn(host);
  } finally {
    await host.dispose();
  }
}

const uiScale = (page) => page.evaluate(() => document.documentElement.style.getPropertyValue('--br-ui-scale'));

const storedSettings = (host) =>
  existsSync(host.settingsFile) ? JSON.parse(readFileSync(host.settingsFile, 'utf8')) : null;

/** The settings route opens at Engines; the appearance choices are a category of their own. */
const showAppearance = (page) =>
  page
    .getByRole('navigation', { name: 'Settings sections' })
    .getByRole('button', { name: /^Appearance/ })
    .click();

async function dismissNoEngineNotice(page) {
  await page.getByRole('button', { name: 'Not now' }).click();
  await page.waitForSelector('dialog.dialog[open]', { state: 'detached', timeout: 2000 }).catch(() => {});
  await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'the notice to close' });
}

test('inside the shell the page asks for platform, engines, account and settings, and applies the scale', (binary) =>
  withHost(binary, async (host) => {
    const set = await callCommand(host, 'set_ui_scale', { scale: 1.3 });
    expect.equal(set.error, undefined, 'set_ui_scale error');
    const p = await openPage(host, '/app/', { shell: true });
    try {
      await eventually(() => ['app_settings', 'list_engines', 'account_state'].every((c) => p.names().includes(c)), {
        what: 'the start-up commands',
      });
      // The home screen reads its match lists as soon as it is drawn; of the
      // start-up commands the platform question comes first.
      const startup = p.commands.filter((c) => c.command !== 'list_matches');
      expect.equal(startup[0]?.command, 'host_platform', 'first command');
      expect.deepEqual(startup[0]?.args, {}, 'host_platform arguments');
      await eventually(async () => (await uiScale(p.page)) === '1.3', { what: '--br-ui-scale 1.3' });
      const rootSize = await p.page.evaluate(() => getComputedStyle(document.documentElement).fontSize);
      expect.equal(rootSize, `${16 * 1.3}px`, 'root font size');

      // No engine in a fresh app directory: the notice, once.
      const dialog = p.page.locator('dialog[open]');
      await dialog.waitFor();
      expect.equal(await dialog.locator('h2').textContent(), 'No engine installed', 'notice title');
      expect.equal((await dialog.locator('.message').textContent()).trim(), NO_ENGINE_BODY, 'notice body');
      await p.page.getByRole('button', { name: 'Open Settings' }).click();
      await p.page.waitForSelector('[data-testid="settings-screen"][data-category="engines"]');
      expect.equal(new URL(p.page.url()).pathname, '/app/settings', 'address after Open Settings');

      const chip = p.page.locator('.account-chip');
      expect.equal(await chip.textContent(), 'Sign in', 'account chip');
      expect.equal(await chip.getAttribute('title'), 'Sign in to sync matches and use cloud analysis', 'chip title');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('outside the shell the page asks no platform and no account, and shows no account chip', (binary) =>
  withHost(binary, async (host) => {
    const p = await openPage(host, '/app/');
    try {
      await eventually(() => p.names().includes('app_settings') && p.names().includes('list_engines'), {
        what: 'the start-up commands',
      });
      await p.page.locator('dialog[open]').waitFor();
      expect.ok(!p.names().includes('account_state'), 'no account_state call');
      expect.ok(!p.names().includes('host_platform'), 'no host_platform call');
      expect.equal(await p.page.locator('.account-chip').count(), 0, 'account chips');
    } finally {
      await p.close();
    }
  }));

test('routes follow the screens, and back and forward move between them', (binary) =>
  withHost(binary, async (host) => {
    const review = await openPage(host, '/app/review?x=1');
    try {
      await review.page.waitForSelector('[data-testid="review-screen"]');
      expect.equal(
        new URL(review.page.url()).pathname + new URL(review.page.url()).search,
        '/app/review?x=1',
        'address',
      );
    } finally {
      await review.close();
    }

    for (const [path, expected] of [
      ['/app?q=2', '/app/?q=2'],
      ['/app/nowhere', '/app/'],
    ]) {
      const p = await openPage(host, path);
      try {
        await p.page.waitForSelector('[data-testid="home-screen"]');
        await eventually(() => new URL(p.page.url()).pathname + new URL(p.page.url()).search === expected, {
          what: `${path} to become ${expected}`,
        });
        expect.equal(
          await p.page.evaluate(() => history.length - window.__historyAtStart),
          0,
          `entries added by ${path}`,
        );
      } finally {
        await p.close();
      }
    }

    const p = await openPage(host, '/app/');
    try {
      await dismissNoEngineNotice(p.page);
      const where = () => new URL(p.page.url()).pathname;
      const screenShown = (id) => p.page.waitForSelector(`[data-testid="${id}-screen"]`);
      const bar = p.page.getByRole('group', { name: 'Screen' });
      await bar.getByRole('button', { name: 'Set up' }).click();
      await screenShown('setup');
      await bar.getByRole('button', { name: 'Transcribe' }).click();
      await screenShown('transcribe');
      await bar.getByRole('button', { name: 'Settings' }).click();
      await screenShown('settings');
      expect.equal(where(), '/app/settings', 'address on settings');
      expect.ok(
        await bar.getByRole('button', { name: 'Settings' }).evaluate((b) => b.classList.contains('active')),
        'Settings marked active',
      );

      await p.page.goBack();
      await screenShown('transcribe');
      expect.equal(where(), '/app/transcribe', 'address after back');
      await p.page.goBack();
      await screenShown('setup');
      await p.page.goForward();
      await screenShown('transcribe');
      await p.page.goBack();
      await p.page.goBack();
      await screenShown('home');
      expect.equal(where(), '/app/', 'address back home');
      // Walking the history adds no entries of its own.
      expect.equal(await p.page.evaluate(() => history.length - window.__historyAtStart), 3, 'history entries added');
    } finally {
      await p.close();
    }
  }));

test('pressing Review again makes a fresh review screen', (binary) =>
  withHost(binary, async (host) => {
    const p = await openPage(host, '/app/review');
    try {
      await dismissNoEngineNotice(p.page);
      const first = await p.page.waitForSelector('[data-testid="review-screen"]');
      await p.page.getByRole('group', { name: 'Screen' }).getByRole('button', { name: 'Review' }).click();
      await eventually(() => first.evaluate((el) => !el.isConnected), { what: 'the old review screen to go' });
      await p.page.waitForSelector('[data-testid="review-screen"]');
    } finally {
      await p.close();
    }
  }));

test('a setting changed on the page is in settings.json and survives a restart', (binary) =>
  withHost(binary, async (first) => {
    let host = first;
    let p = await openPage(host, '/app/settings', { shell: true });
    try {
      await dismissNoEngineNotice(p.page);
      await showAppearance(p.page);
      await p.page.getByRole('group', { name: 'Dice face style' }).getByRole('button', { name: 'Pips' }).click();
      await p.page.getByRole('group', { name: 'Text size' }).getByRole('button', { name: 'Larger' }).click();
      await p.page.getByRole('group', { name: 'Move arrows' }).getByRole('button', { name: 'Off' }).click();
      expect.equal(await uiScale(p.page), '1.3', 'scale applied at once');
      await eventually(
        () => {
          const s = storedSettings(host);
          return s && s.dice_style === 'Pips' && s.ui_scale === 1.3 && s.show_move_arrows === false;
        },
        { what: 'settings.json to hold the changes' },
      );
    } finally {
      await p.close();
    }

    host = await host.restart();
    try {
      p = await openPage(host, '/app/settings', { shell: true });
      await dismissNoEngineNotice(p.page);
      await showAppearance(p.page);
      await eventually(async () => (await uiScale(p.page)) === '1.3', { what: 'the stored scale after restart' });
      const pressed = (group, name) =>
        p.page.getByRole('group', { name: group }).getByRole('button', { name }).getAttribute('aria-pressed');
      await eventually(async () => (await pressed('Dice face style', 'Pips')) === 'true', { what: 'Pips shown' });
      expect.equal(await pressed('Move arrows', 'Off'), 'true', 'move arrows off');
      await p.close();
    } finally {
      await host.stop();
    }
  }));

test("a refused save reaches the page as the host's own text and is taken back", (binary) =>
  withHost(binary, async (host) => {
    // settings.json as a folder: the host can neither read nor replace it.
    mkdirSync(host.settingsFile + '/blocked', { recursive: true });
    const hostText = (await callCommand(host, 'set_dice_style', { style: 'Pips' })).error;
    expect.ok(typeof hostText === 'string' && hostText.length > 0, 'the host refuses the save');

    const p = await openPage(host, '/app/settings', { shell: true });
    try {
      await dismissNoEngineNotice(p.page);
      await showAppearance(p.page);
      const pips = p.page.getByRole('group', { name: 'Dice face style' }).getByRole('button', { name: 'Pips' });
      await pips.click();
      const record = await eventually(
        async () => {
          for (const m of p.console) {
            const args = m.args();
            if (m.type() !== 'error' || args.length < 3) continue;
            const [prefix, message] = await Promise.all([args[0].jsonValue(), args[1].jsonValue()]);
            if (prefix === '[br]' && message === 'saving the dice style failed')
              return args[2].evaluate((e) => (e instanceof Error ? e.message : String(e)));
          }
          return null;
        },
        { what: 'the failure record' },
      );
      expect.equal(record, hostText, 'the cause the page got');
      await eventually(async () => (await pips.getAttribute('aria-pressed')) === 'false', { what: 'Pips taken back' });
      // The same record went through the page's log sink into the host's log.
      await eventually(() => host.readLog().includes(`[webview][ERROR] saving the dice style failed ${hostText}`), {
        what: 'the record in the host log',
      });
    } finally {
      await p.close();
    }
  }));

test('a warning sent by the page lands in the host log under the target webview', (binary) =>
  withHost(binary, async (host) => {
    const p = await openPage(host, '/app/', { shell: true });
    try {
      await p.page.evaluate(() =>
        window.__BRINDLEMAR__.invoke('plugin:log|log', { level: 4, message: 'frame e2e warning {"a":1}' }),
      );
      const line = await eventually(
        () =>
          host
            .readLog()
            .split('\n')
            .find((l) => l.endsWith('frame e2e warning {"a":1}')),
        { what: 'the warning in the log file' },
      );
      expect.match(
        line,
        /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview\]\[WARN\] frame e2e warning \{"a":1\}$/,
        'log line',
      );
    } finally {
      await p.close();
    }
  }));

test('Escape closes the no-engine notice as "Not now", and it does not come back', (binary) =>
  withHost(binary, async (host) => {
    const p = await openPage(host, '/app/');
    try {
      await p.page.locator('dialog[open]').waitFor();
      await p.page.keyboard.press('Escape');
      await eventually(() => p.page.evaluate(() => !document.querySelector('dialog[open]')), {
        what: 'the notice to close',
      });
      await p.page.waitForSelector('[data-testid="home-screen"]');
      expect.equal(new URL(p.page.url()).pathname, '/app/', 'still home');
      const bar = p.page.getByRole('group', { name: 'Screen' });
      await bar.getByRole('button', { name: 'Review' }).click();
      await bar.getByRole('button', { name: 'Play' }).click();
      await p.page.waitForSelector('[data-testid="home-screen"]');
      expect.equal(await p.page.locator('dialog[open]').count(), 0, 'notices open');
    } finally {
      await p.close();
    }
  }));
