// The Engines pane against the real host in preview mode and a catalogue
// served on 127.0.0.1 by the test: install with its progress, update,
// removal, refusals that leave nothing behind, the folder move, a catalogue
// that is down, the developer file, and the app's own update check.
import { chmodSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { callCommand, eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { testEngine } from './playPage.mjs';
import { catalogueOf, deferred, sha256, startEngineServer, zip, zipOfSize } from './engineServer.mjs';

const MiB = 1 << 20;

/** The test engine as a release archive, packed by the build beside it. */
const releaseZip = (binary) => readFileSync(resolve(dirname(testEngine(binary)), '../test-engine/bep-test-engine.zip'));

/** As the pane writes sizes. */
const size = (n) => (n < 1024 ? `${n} B` : n < MiB ? `${(n / 1024).toFixed(1)} KB` : `${(n / MiB).toFixed(1)} MB`);

async function withEngines(binary, fn, { devFile = false } = {}) {
  const server = await startEngineServer();
  const work = mkdtempSync(join(tmpdir(), 'br-engines-'));
  // The database server runs under an account of its own: it must reach the app directory.
  chmodSync(work, 0o755);
  const root = join(work, 'host');
  mkdirSync(root, { mode: 0o755 });
  if (devFile)
    writeFileSync(
      join(work, 'engines.local.json'),
      JSON.stringify({ engines: [{ id: 'dev', name: 'Developer engine', command: testEngine(binary) }] }),
    );
  const host = await startHost(binary, {
    root,
    cwd: work,
    env: {
      BR_ENGINE_CATALOGUE_URL: server.url('/catalogue.json'),
      BR_APP_RELEASES_URL: server.url('/releases.json'),
      NO_PROXY: '127.0.0.1',
    },
  });
  try {
    const dir = async () => (await callCommand(host, 'engines_directory')).result.path;
    return await fn({ host, server, work, dir });
  } finally {
    await host.dispose();
    await server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

/** The settings screen at Engines; the no-engine notice put away when it shows. */
async function openEngines(host, { notice = true } = {}) {
  const p = await openPage(host, '/app/settings', { shell: true, waitFor: '[data-testid="settings-screen"]' });
  if (notice) await p.page.getByRole('button', { name: 'Not now' }).click();
  await showCategory(p.page, 'Engines');
  await eventually(async () => (await p.page.locator('.engines-pane .working').count()) === 0, {
    what: 'the pane to finish reading',
  });
  return p;
}

const showCategory = (page, name) =>
  page
    .getByRole('navigation', { name: 'Settings sections' })
    .getByRole('button', { name: new RegExp(`^${name}`) })
    .click();

/** Every progress text the pane shows, recorded as it changes. */
const RECORD_PROGRESS = () => {
  window.__progressTexts = [];
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('.progress-text')) {
      const t = el.textContent.trim();
      const bar = el.nextElementSibling?.classList.contains('bar') ?? false;
      const last = window.__progressTexts.at(-1);
      if (!last || last.text !== t) window.__progressTexts.push({ text: t, bar });
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

/** The host's install progress payloads, read from its event stream. */
async function followProgress(host) {
  const abort = new AbortController();
  const reply = await fetch(`${host.base}/events?token=${encodeURIComponent(host.token)}`, { signal: abort.signal });
  const payloads = [];
  (async () => {
    const decoder = new TextDecoder();
    let pending = '';
    try {
      for await (const bytes of reply.body) {
        pending += decoder.decode(bytes, { stream: true });
        let at;
        while ((at = pending.indexOf('\n\n')) >= 0) {
          const frame = pending.slice(0, at);
          pending = pending.slice(at + 2);
          const data = frame.startsWith('data: ') ? JSON.parse(frame.slice(6)) : null;
          if (data?.event === 'engine:install-progress') payloads.push(data.payload);
        }
      }
    } catch {
      // aborted
    }
  })();
  return { payloads, stop: () => abort.abort() };
}

/** Every file and folder under `dir` with its size, for before-and-after comparisons. */
function snapshot(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const p = join(d, e.name);
      out.push(`${relative(dir, p)} ${e.isDirectory() ? 'dir' : lstatSync(p).size}`);
      if (e.isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out;
}

const writingForm = (file) => {
  const text = readFileSync(file, 'utf8');
  return text === JSON.stringify(JSON.parse(text), null, 2);
};

/** The test engine's release published as 1.0.0 and installed through the host. */
async function installRelease(binary, host, server) {
  const archive = releaseZip(binary);
  server.routes.set('/bep.zip', { body: archive });
  server.catalogue(catalogueOf(server, [{ version: '1.0.0', bytes: archive, path: '/bep.zip' }]));
  await callCommand(host, 'install_engine', { id: 'bep', version: '1.0.0' });
}

/** What the installed engine says of itself, as text. */
const described = async (host) =>
  JSON.stringify((await callCommand(host, 'engine_request', { engineId: 'bep', method: 'describe' })).result);

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const row = (page) => page.locator('.engine[data-engine="bep"]');

test('installs from the catalogue with its progress, then updates and removes through the dialog', (binary) =>
  withEngines(binary, async ({ host, server, dir }) => {
    const archive = releaseZip(binary);
    // The archive's second half waits until the page has shown the download under
    // way: sent at once, a busy machine may take in the whole of it before the
    // page draws a single progress text.
    const shown = deferred();
    server.routes.set('/bep-1.0.0.zip', { body: archive, chunk: 64 << 10, holdAfter: 1 << 20, hold: shown.promise });
    server.catalogue(catalogueOf(server, [{ version: '1.0.0', bytes: archive, path: '/bep-1.0.0.zip' }]));
    const { page, close } = await openEngines(host);
    await page.evaluate(RECORD_PROGRESS);
    const download = row(page).getByRole('button', { name: `Download 1.0.0 · ${size(archive.length)}` });
    await download.click();
    try {
      await eventually(
        () => page.evaluate(() => window.__progressTexts.some((t) => t.text.startsWith('Downloading…'))),
        { what: 'the download shown under way' },
      );
    } finally {
      shown.resolve();
    }
    await eventually(async () => (await row(page).textContent()).includes('in use'), { what: 'the engine in use' });
    const texts = await page.evaluate(() => window.__progressTexts);
    const downloading = texts.filter((t) => t.text.startsWith('Downloading…'));
    expect.ok(downloading.length > 0, 'a download text');
    expect.ok(
      downloading.every((t) => t.bar && t.text.endsWith(` of ${size(archive.length)}`)),
      `download texts with their bar (${JSON.stringify(downloading)})`,
    );
    expect.ok(
      texts.some((t) => t.text === 'Checking the download…' && !t.bar),
      'the check, without a bar',
    );
    const files = texts.filter((t) => /^Installing… \d+ of \d+ files$/.test(t.text)).map((t) => t.text);
    expect.equal(files.at(-1), 'Installing… 3 of 3 files', 'the files installed');
    const folder = join(await dir(), 'bep', '1.0.0');
    await eventually(async () => (await row(page).locator('.path').textContent()) === folder, { what: 'the path' });
    expect.ok(writingForm(join(await dir(), 'installed.json')), 'installed.json in the writing form');
    expect.ok(writingForm(join(folder, 'engine.json')), 'engine.json in the writing form');
    expect.equal(statSync(join(folder, 'bin', 'engine')).mode & 0o7777, 0o755, 'the program runs, and only that');
    await close();
    const play = await openPage(host, '/app/play', { shell: true, waitFor: '[data-testid="play-screen"]' });
    await eventually(
      async () =>
        (await play.page.locator('.picker select option').allTextContents()).some((t) => t.includes('Test engine')),
      { what: 'the play picker offering the engine' },
    );
    await play.close();
    const described = await callCommand(host, 'engine_request', { engineId: 'bep', method: 'describe' });
    expect.match(JSON.stringify(described.result), /"family":"bgvelm"/, 'describe from the installed program');

    // 1.1.0 is published; a stale staging folder of 1.0.0 lies about.
    server.routes.set('/bep-1.1.0.zip', { body: archive });
    server.catalogue(
      catalogueOf(server, [
        { version: '1.0.0', bytes: archive, path: '/bep-1.0.0.zip' },
        { version: '1.1.0', bytes: archive, path: '/bep-1.1.0.zip' },
      ]),
    );
    mkdirSync(join(await dir(), 'bep', '1.0.0.partial', 'bin'), { recursive: true });
    const again = await openEngines(host, { notice: false });
    const p2 = again.page;
    await eventually(async () => (await row(p2).textContent()).includes('Installed 1.0.0 · 1.1.0 available'), {
      what: 'the outdated note',
    });
    await row(p2)
      .getByRole('button', { name: `Update to 1.1.0 · ${size(archive.length)}` })
      .click();
    await eventually(
      async () => (await callCommand(host, 'list_installed_engines')).result.map((e) => e.version).join() === '1.1.0',
      { what: 'only 1.1.0 listed' },
    );
    await eventually(async () => readdirSync(join(await dir(), 'bep')).join() === '1.1.0', {
      what: '1.0.0 and its stale staging folder gone',
    });
    await eventually(async () => (await row(p2).getByRole('button').allTextContents()).join() === 'Remove', {
      what: 'only Remove offered',
    });

    await row(p2).getByRole('button', { name: 'Remove' }).click();
    const confirm = p2.locator('dialog[open]');
    expect.equal(await confirm.locator('h2').textContent(), 'Remove Test engine?', 'the confirmation');
    expect.match(await confirm.textContent(), /Version 1\.1\.0 is deleted from this machine\./, 'its text');
    await confirm.getByRole('button', { name: 'Remove' }).click();
    await eventually(async () => (await callCommand(host, 'list_engines')).result.length === 0, {
      what: 'no engines listed',
    });
    // The list empties once the index is written; the folders go after that.
    await eventually(
      async () =>
        readdirSync(await dir())
          .sort()
          .join() === '.downloads,installed.json',
      {
        what: 'the folders gone',
      },
    );
    await again.close();
  }));

test('reports a chunked download by the MiB and keeps showing it after a visit to Appearance', (binary) =>
  withEngines(binary, async ({ host, server }) => {
    const body = zipOfSize(
      [
        { name: 'bin/engine', data: '#!/bin/sh\nexit 0\n', method: 8 },
        { name: 'data.bin', data: randomBytes(2500 << 10) },
      ],
      2621440,
    );
    const release = deferred();
    server.routes.set('/big.zip', {
      body,
      chunk: 64 << 10,
      chunked: true,
      holdAfter: 3 * (512 << 10),
      hold: release.promise,
    });
    server.catalogue(catalogueOf(server, [{ version: '1.0.0', bytes: body, path: '/big.zip' }]));
    const events = await followProgress(host);
    const { page, close } = await openEngines(host);
    await row(page).getByRole('button', { name: 'Download 1.0.0 · 2.5 MB' }).click();
    await eventually(
      async () => (await row(page).locator('.progress-text').textContent()) === 'Downloading… 1.0 MB of 2.5 MB',
      {
        what: 'the download under way',
      },
    );
    await showCategory(page, 'Appearance');
    await page.getByTestId('engines-pane').waitFor({ state: 'detached' });
    await showCategory(page, 'Engines');
    expect.equal(
      await row(page).locator('.progress-text').textContent(),
      'Downloading… 1.0 MB of 2.5 MB',
      'still shown',
    );
    const fill = await row(page)
      .locator('.bar .fill')
      .evaluate((el) => el.style.width);
    expect.equal(parseFloat(fill), 40, `its bar (${fill})`);
    release.resolve();
    await eventually(async () => (await row(page).locator('.path').count()) > 0, { what: 'the install' });
    events.stop();
    const phases = events.payloads.map((p) =>
      p.phase === 'download' ? p.done : p.phase === 'extract' ? `x${p.done}/${p.total}` : p.phase,
    );
    const downloads = events.payloads.filter((p) => p.phase === 'download');
    expect.ok(
      downloads.every((p) => p.total === 2621440),
      'the total is the published size without a length',
    );
    // Each event falls on the first chunk boundary at or past its MiB.
    expect.equal(phases.length, 7, `the events (${phases})`);
    expect.deepEqual([phases[0], phases[3]], [0, 2621440], 'the first and the last download');
    expect.ok(phases[1] >= MiB && phases[1] < MiB + (64 << 10), `the first MiB (${phases[1]})`);
    expect.ok(phases[2] >= 2 * MiB && phases[2] < 2 * MiB + (64 << 10), `the second MiB (${phases[2]})`);
    expect.deepEqual(phases.slice(4), ['verify', 'x1/2', 'x2/2'], 'then verify and each file');
    await close();
  }));

test('refuses damaged releases and leaves the index, the engine folders and the downloads as they were', (binary) =>
  withEngines(binary, async ({ host, server, dir }) => {
    const archive = releaseZip(binary);
    const engine = { name: 'bin/engine', data: '#!/bin/sh\n', method: 8 };
    const good = (name) => ({ name, data: `${name}\n`, method: 8 });
    const flipped = Buffer.from(archive);
    flipped[flipped.length >> 1] ^= 0x01;
    const releases = [
      { version: '1.0.0', bytes: archive, path: '/good.zip' },
      { version: '2.0.0', bytes: archive, body: flipped, path: '/flipped.zip' },
    ];
    for (const r of releases) server.routes.set(r.path, { body: r.body ?? r.bytes });
    server.catalogue(catalogueOf(server, releases));
    await callCommand(host, 'install_engine', { id: 'bep', version: '1.0.0' });
    const before = snapshot(await dir());

    const { page, close } = await openEngines(host, { notice: false });
    await row(page)
      .getByRole('button', { name: /^Update to 2\.0\.0/ })
      .click();
    const error = page.locator('.action-error');
    await error.waitFor();
    const lines = (await error.innerText()).split('\n');
    expect.deepEqual(
      lines,
      [
        'bep 2.0.0 does not match the checksum the catalogue published, so nothing was installed.',
        `expected sha256 ${sha256(archive)}`,
        `actual   sha256 ${sha256(flipped)}`, // aligned under the expected digest
      ],
      'the three lines',
    );
    await close();
    expect.deepEqual(snapshot(await dir()), before, 'after the flipped byte');

    const faults = [
      {
        what: '../evil after three good entries',
        bytes: zip([engine, good('a.txt'), good('b.txt'), { name: '../evil', data: 'x' }]),
        error: /\.\.\/evil/,
      },
      {
        what: 'a deflate bomb',
        bytes: zip([engine, { name: 'bomb', data: Buffer.alloc(64 * MiB), method: 8, size: 1024 }]),
        error: /bomb/,
      },
      {
        what: 'a bzip2 entry',
        bytes: zip([engine, { name: 'packed', data: 'BZh91AY&SY', method: 12 }]),
        error: /^cannot read entry 1 of .*: /,
      },
      {
        what: 'a file url',
        url: 'file:///etc/hostname',
        bytes: archive,
        error: /^cannot reach file:\/\/\/etc\/hostname/,
      },
    ];
    const versions = faults.map((f, i) => ({
      version: `3.0.${i}`,
      bytes: f.bytes,
      url: f.url,
      path: `/fault-${i}.zip`,
    }));
    for (const v of versions) server.routes.set(v.path, { body: v.bytes });
    server.catalogue(catalogueOf(server, versions));
    for (const [i, f] of faults.entries()) {
      const reply = await callCommand(host, 'install_engine', { id: 'bep', version: `3.0.${i}` });
      expect.match(reply.error ?? '', f.error, f.what);
      expect.deepEqual(snapshot(await dir()), before, `after ${f.what}`);
    }
    expect.deepEqual(readdirSync(join(await dir(), '.downloads')), [], '.downloads empty');
  }));

test('moves the engines to a chosen folder by rename and back, and a failed copy across devices keeps them', (binary) =>
  withEngines(binary, async ({ host, server, dir, work }) => {
    await installRelease(binary, host, server);
    const home = await dir();
    const inode = statSync(join(home, 'bep', '1.0.0', 'bin', 'engine')).ino;
    const describe = () => described(host);
    const { page, close } = await openEngines(host, { notice: false });
    const location = page.locator('.location code');

    const chosen = join(work, 'chosen', 'engines');
    await page.evaluate((path) => (window.__openDialogAnswer = path), chosen);
    await page.getByRole('button', { name: 'Change…' }).click();
    await eventually(async () => (await location.textContent()) === chosen, { what: 'the new folder shown' });
    expect.equal(statSync(join(chosen, 'bep', '1.0.0', 'bin', 'engine')).ino, inode, 'moved by rename');
    expect.match(await describe(), /"family":"bgvelm"/, 'the engine answers from there');

    await page.getByRole('button', { name: 'Use default' }).click();
    await eventually(async () => (await location.textContent()) === home, { what: 'the default folder shown' });
    await page.getByRole('button', { name: 'Use default' }).waitFor({ state: 'detached' });
    expect.match(await describe(), /"family":"bgvelm"/, 'the engine answers back home');

    // /dev/shm is another device: the move copies, and a dangling link stops the copy.
    const shm = mkdtempSync('/dev/shm/br-engines-');
    try {
      symlinkSync('/nonexistent/br-target', join(home, 'bep', '1.0.0', 'dangling'));
      const before = snapshot(home);
      await page.evaluate((path) => (window.__openDialogAnswer = path), join(shm, 'engines'));
      await page.getByRole('button', { name: 'Change…' }).click();
      await page.locator('.action-error').waitFor();
      expect.match(await page.locator('.action-error').textContent(), /^cannot copy .*dangling/, 'the copy refused');
      expect.deepEqual(readdirSync(shm), [], 'the partial copy removed');
      expect.deepEqual(snapshot(home), before, 'the source kept');
      expect.equal((await callCommand(host, 'engines_directory')).result.isDefault, true, 'the setting kept');
      expect.equal(await location.textContent(), home, 'the folder shown kept');
    } finally {
      rmSync(shm, { recursive: true, force: true });
    }
    await close();
  }));

test('moves across devices to the copy when the old folder cannot be fully deleted, and says what is left', (binary) =>
  withEngines(binary, async ({ host, server, dir, work }) => {
    await installRelease(binary, host, server);
    const home = await dir();
    // An immutable file is one even root cannot delete: the old folder stays partly there.
    const kept = join(home, 'bep', '1.0.0', 'kept');
    writeFileSync(kept, 'kept');
    try {
      execFileSync('chattr', ['+i', kept], { stdio: 'ignore' });
    } catch {
      console.log('     (skipped: this file system or account cannot make a file immutable)');
      return;
    }
    const shm = mkdtempSync('/dev/shm/br-engines-');
    try {
      const { page, close } = await openEngines(host, { notice: false });
      const target = join(shm, 'engines');
      await page.evaluate((path) => (window.__openDialogAnswer = path), target);
      await page.getByRole('button', { name: 'Change…' }).click();
      await eventually(async () => (await page.locator('.location code').textContent()) === target, {
        what: 'the copy in use',
      });
      const warning = page.locator('.move-warning');
      expect.match(
        await warning.textContent(),
        new RegExp(
          `^the engines were copied to ${escaped(target)}, but the old folder is still partly there: ` +
            `cannot delete ${escaped(home)} after \\d+ attempts: Operation not permitted$`,
        ),
        'the warning under the folder',
      );
      expect.equal(readFileSync(join(target, 'bep', '1.0.0', 'kept'), 'utf8'), 'kept', 'the copy is whole');
      expect.equal((await callCommand(host, 'engines_directory')).result.path, target, 'the setting saved');
      expect.match(await described(host), /"family":"bgvelm"/, 'the engine answers from the copy');
      // The next change that goes cleanly takes the warning away.
      await page.evaluate((path) => (window.__openDialogAnswer = path), join(work, 'next', 'engines'));
      await page.getByRole('button', { name: 'Change…' }).click();
      await warning.waitFor({ state: 'detached' });
      await close();
    } finally {
      execFileSync('chattr', ['-i', kept]);
      rmSync(shm, { recursive: true, force: true });
    }
  }));

test('shows the installed engines alone while the catalogue is down, and switches away from the developer file', (binary) =>
  withEngines(
    binary,
    async ({ host, server }) => {
      await installRelease(binary, host, server);
      server.routes.set('/catalogue.json', { status: 500, body: 'down' });

      const { page, close } = await openEngines(host, { notice: false });
      expect.match(
        await page.locator('.engines-pane > .error').last().textContent(),
        /answered HTTP 500/,
        'the catalogue error below the list',
      );
      expect.match(
        await row(page).textContent(),
        /Not in the catalogue — installed on this machine only\./,
        'the note',
      );
      expect.deepEqual(await row(page).getByRole('button').allTextContents(), ['Remove'], 'only Remove');

      const hint = page.locator('.engines-pane > .hint').first();
      expect.match(
        await hint.textContent(),
        /It is deciding which engines run, so the list below is not in use\./,
        'dev',
      );
      const names = async () => (await callCommand(host, 'list_engines')).result.map((e) => e.id).join();
      expect.equal(await names(), 'dev', 'the developer file runs');
      await page.getByRole('group', { name: 'Engine source' }).getByRole('button', { name: 'Installed' }).click();
      await eventually(
        async () =>
          (await hint.textContent()).includes('It is being ignored; the installed engines below are running.'),
        {
          what: 'the installed hint',
        },
      );
      expect.equal(await names(), 'bep', 'the installed engine runs');
      expect.match(await described(host), /"family":"bgvelm"/, 'and answers');
      await close();
    },
    { devFile: true },
  ));

test('a new user with only the developer file: Try again after a catalogue that is down, and no notice over the pane', (binary) =>
  withEngines(
    binary,
    async ({ host, server }) => {
      server.routes.set('/catalogue.json', { status: 503, body: 'down' });
      const { page, answered, close } = await openEngines(host, { notice: false });
      const pane = page.locator('.engines-pane');
      expect.match(await pane.locator('> .error').last().textContent(), /answered HTTP 503/, 'the catalogue error');
      expect.match(
        await page.getByTestId('catalogue-elsewhere').textContent(),
        /BR_ENGINE_CATALOGUE_URL[\s\S]*engines\.local\.json/,
        'what else installs engines',
      );
      // The developer file's engine runs: nothing is missing.
      expect.equal(await pane.getByText('No engines installed yet').count(), 0, 'no "No engines installed yet"');
      expect.equal(await pane.getByText(/cannot play against you/).count(), 0, 'no "cannot play against you"');
      expect.match(await page.getByTestId('dev-engines-running').textContent(), /Developer engine/, 'its engine named');

      const archive = releaseZip(binary);
      server.routes.set('/bep.zip', { body: archive });
      server.catalogue(catalogueOf(server, [{ version: '1.0.0', bytes: archive, path: '/bep.zip' }]));
      await pane.getByRole('button', { name: 'Try again' }).click();
      await row(page)
        .getByRole('button', { name: /^Download 1\.0\.0/ })
        .waitFor();
      expect.equal(await pane.getByRole('button', { name: 'Try again' }).count(), 0, 'Try again gone with the error');

      // Switching to the installed engines (none) reads the engine list again, and no notice opens over the pane.
      const reads = answered.filter((n) => n === 'list_engines').length;
      await page.getByRole('group', { name: 'Engine source' }).getByRole('button', { name: 'Installed' }).click();
      await eventually(async () => answered.filter((n) => n === 'list_engines').length > reads, {
        what: 'the engine list read again',
      });
      // The answer's handling and the check after it are the page's microtasks: one task later both have run.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      expect.equal(await page.locator('dialog[open]').count(), 0, 'no "No engine installed" notice');
      await close();
    },
    { devFile: true },
  ));

test('compares the first release for this machine in the release list, and names a list it cannot use', (binary) =>
  withEngines(binary, async ({ host, server }) => {
    const list = (releases, schemaVersion = 1) => ({ body: JSON.stringify({ schemaVersion, releases }) });
    const release = (version, platform = 'linux-x86_64') => ({
      version,
      platform,
      downloads: [{ format: 'deb', sizeBytes: 5, url: 'files/app.deb' }],
    });
    const check = async () => callCommand(host, 'app_update');
    server.routes.set('/releases.json', list([release('9.9.9', 'windows-x86_64'), release('9.0.0'), release('0.0.1')]));
    const newer = (await check()).result;
    expect.equal(newer.status, 'outdated', 'a newer release');
    expect.equal(newer.latestVersion, '9.0.0', 'the first listed for this machine');
    expect.equal(newer.downloads[0].url, server.url('/files/app.deb'), 'its address resolved');
    expect.equal(newer.note, null, 'no note');

    server.routes.set('/releases.json', list([release('0.2')]));
    const loose = (await check()).result;
    expect.equal(loose.status, 'outdated', 'an unreadable version');
    expect.match(loose.note, /^the published version 0\.2 could not be read \(/, 'its note');

    server.routes.set('/releases.json', list([], 2));
    expect.equal((await check()).error, 'the release list is schema version 2; this app reads version 1.', 'schema 2');
    server.routes.set('/releases.json', { status: 500, body: '' });
    expect.equal(
      (await check()).error,
      `the release list at ${server.url('/releases.json')} answered HTTP 500 Internal Server Error`,
      'HTTP 500',
    );
  }));

test('gives the section headings and hints of every settings pane the one shared style', (binary) =>
  withEngines(binary, async ({ host }) => {
    const { page, close } = await openEngines(host);
    const looks = (selector) =>
      page.evaluate((selector) => {
        const el = document.querySelector(`.pane ${selector}`);
        if (!el) return null;
        const { fontSize, fontWeight, color, marginTop, marginBottom } = getComputedStyle(el);
        return { fontSize, fontWeight, color, marginTop, marginBottom };
      }, selector);
    const panes = {};
    for (const name of ['Appearance', 'Sound', 'Controls', 'Engines']) {
      await showCategory(page, name);
      await page.locator('.pane h1', { hasText: name }).waitFor();
      panes[name] = { heading: await looks('h2'), hint: await looks('p.hint') };
      // A hint beside a row's label sits on the row's line, with no space above it.
      if (name === 'Sound') expect.equal((await looks('li .hint'))?.marginTop, '0px', 'row hint');
    }
    for (const name of ['Sound', 'Controls', 'Engines'])
      expect.deepEqual(panes[name], panes.Appearance, `${name} beside Appearance`);
    await close();
  }));
