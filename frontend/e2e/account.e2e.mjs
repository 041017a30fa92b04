// Account sign-in against the real host in preview mode and a real OpenID
// provider (tests/oidc/provider.mjs), with the system browser played by
// Chromium through a stub xdg-open: the pane, the chip, the keyring, the
// loopback listener, and the refusals, each leaving nothing behind. About's
// update block against a release list served on loopback.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';

const oidcDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../tests/oidc');
const SIGNED_IN_PAGE =
  '<!doctype html><html><head><meta charset="utf-8"><title>Brindlemar</title></head><body style="font-family:sans-serif;text-align:center;margin-top:3em"><p>You\'re signed in. You can close this window and return to Brindlemar.</p></body></html>';

async function startProvider() {
  const child = spawn(process.execPath, [join(oidcDir, 'provider.mjs')], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const info = await new Promise((done, fail) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) done(JSON.parse(out.split('\n')[0]));
    });
    child.on('exit', (code) => fail(new Error(`the provider ended (${code}):\n${err}`)));
  });
  const post = (path) => fetch(info.issuer + path, { method: 'POST' });
  return {
    ...info,
    fault: (name) => post(`/test/fault?name=${name}`),
    revokeGrants: () => post('/test/revoke-grants'),
    seen: async () => (await fetch(`${info.issuer}/test/seen`)).json(),
    stop: () => child.kill('SIGTERM'),
  };
}

const probe = (binary) => resolve(dirname(binary), '../../libs/account/account_keyring_probe');

/** The refresh token the keyring holds for `sub`, or null. */
function keyringToken(binary, sub) {
  try {
    return execFileSync(probe(binary), [sub], { encoding: 'utf8' }).trim();
  } catch (e) {
    if (e.status === 1) return null;
    throw e;
  }
}

/** The addresses listening on `port`. */
const listeners = (port) =>
  execFileSync('ss', ['-ltnH'], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim().split(/\s+/)[3])
    .filter((a) => a && a.endsWith(`:${port}`));

/** What the host listens on beside its preview port (a pending sign-in's listener), by the owning process. */
function hostListeners(host) {
  const rows = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length >= 6)
    .map((f) => ({ address: f[3], pid: /pid=(\d+),/.exec(f.slice(5).join(' '))?.[1] }));
  const pid = rows.find((r) => r.address === `127.0.0.1:${host.port}`)?.pid;
  if (!pid) throw new Error('the host is not listening on its preview port');
  return rows.filter((r) => r.pid === pid && r.address !== `127.0.0.1:${host.port}`).map((r) => r.address);
}

function filesUnder(dir, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) filesUnder(p, out);
    else if (e.isFile() && statSync(p).size < 64 << 20) out.push(p);
  }
  return out;
}

/** The settings screen at `category`, the no-engine notice put away. */
async function openSettings(host, category) {
  const p = await openPage(host, '/app/settings', { shell: true, waitFor: '[data-testid="settings-screen"]' });
  await p.page.getByRole('button', { name: 'Not now' }).click();
  await p.page
    .getByRole('navigation', { name: 'Settings sections' })
    .getByRole('button', { name: new RegExp(`^${category}`) })
    .click();
  return p;
}

async function session(binary, env = {}) {
  execFileSync(probe(binary), ['--delete', 'player-7']);
  const provider = await startProvider();
  const scratch = mkdtempSync(join(tmpdir(), 'br-oidc-'));
  const control = join(scratch, 'mode');
  const browserLog = join(scratch, 'browser.json');
  // The host's own HOME, so the leak scan reads only what this run wrote.
  const home = join(scratch, 'home');
  mkdirSync(home);
  const host = await startHost(binary, {
    env: {
      HOME: home,
      BR_OIDC_AUTHORITY: provider.issuer,
      BR_OIDC_CLIENT_ID: provider.clientId,
      BR_OIDC_BROWSER_CONTROL: control,
      BR_OIDC_BROWSER_LOG: browserLog,
      PATH: `${oidcDir}:${process.env.PATH}`,
      NO_PROXY: '127.0.0.1,localhost',
      ...env,
    },
  });
  const p = await openSettings(host, 'Account');
  const pane = p.page.getByTestId('account-pane');
  return {
    provider,
    host,
    home,
    scratch,
    p,
    pane,
    browserLog: () => JSON.parse(readFileSync(browserLog, 'utf8')),
    mode: (m) => {
      rmSync(browserLog, { force: true });
      writeFileSync(control, m);
    },
    chip: () => p.page.locator('.account-chip').innerText(),
    /** Presses "Sign in"; `waits` false when the sign-in may end before the pane shows it waiting. */
    async signIn(waits = true) {
      await pane.getByRole('button', { name: 'Sign in' }).click();
      if (waits) await pane.getByRole('button', { name: 'Waiting for the browser…' }).waitFor();
    },
    async dispose() {
      await p.close();
      await host.dispose();
      provider.stop();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

test('signs in through the browser and out again, leaving the tokens nowhere but the keyring', async (binary) => {
  const gate = join(tmpdir(), `br-oidc-gate-${process.pid}-${Date.now()}`);
  const s = await session(binary, { BR_OIDC_BROWSER_GATE: gate });
  try {
    expect.equal(await s.chip(), 'Sign in', 'the chip before');
    s.mode('favicon-first');
    await s.signIn();
    const auth = await eventually(async () => (await s.provider.seen()).authorizations[0], {
      what: 'the authorization request',
    });
    const port = new URL(auth.redirect_uri).port;
    // Held at the consent page: the sign-in waits, its listener up on loopback alone.
    await eventually(
      () => {
        try {
          return s.browserLog().held;
        } catch {
          return false;
        }
      },
      { timeout: 120000, what: 'the browser at the consent page' },
    );
    expect.deepEqual(listeners(port), [`127.0.0.1:${port}`], 'the listener while the sign-in waits');
    writeFileSync(gate, '');
    await eventually(async () => (await s.pane.getByTestId('account-name').count()) > 0, {
      timeout: 120000,
      what: 'the signed-in pane',
    });
    expect.equal(await s.pane.getByTestId('account-name').innerText(), 'Ada Lovelace', 'Name');
    expect.equal(await s.pane.getByTestId('account-email').innerText(), 'ada@example.org', 'Email');
    expect.equal(await s.chip(), 'Ada Lovelace', 'the chip');
    expect.equal(auth.code_challenge_method, 'S256', 'the challenge method');
    expect.equal(auth.nonce?.length, 43, 'the nonce');
    expect.equal(auth.prompt, undefined, 'no prompt');
    await eventually(() => {
      try {
        return s.browserLog().page;
      } catch {
        return null;
      }
    });
    expect.equal(s.browserLog().page, SIGNED_IN_PAGE, 'the browser page');
    expect.deepEqual(listeners(port), [], 'listeners left');
    const stored = keyringToken(binary, 'player-7');
    const seen = await s.provider.seen();
    expect.ok(stored && seen.secrets.includes(stored), 'the refresh token in the keyring');

    await s.pane.getByRole('button', { name: 'Sign out' }).click();
    await s.pane.getByRole('button', { name: 'Sign in' }).waitFor();
    expect.equal(await s.chip(), 'Sign in', 'the chip after');
    const after = await s.provider.seen();
    expect.deepEqual(after.revocations, [{ token_type_hint: 'refresh_token', status: 200 }], 'revocations');
    expect.equal(keyringToken(binary, 'player-7'), null, 'the keyring after');

    await s.host.stop();
    const texts = [
      ...[s.host.root, s.home].flatMap((d) => filesUnder(d)).map((f) => readFileSync(f, 'latin1')),
      s.host.output().stdout,
      s.host.output().stderr,
      s.p.console.map((m) => m.text()).join('\n'),
    ];
    for (const secret of after.secrets)
      expect.ok(!texts.some((t) => t.includes(secret)), `a token, code or verifier (${secret.slice(0, 6)}…) leaked`);
  } finally {
    // A browser still held at the consent page goes on, and ends once the host is gone.
    writeFileSync(gate, '');
    await s.dispose();
    rmSync(gate, { force: true });
  }
});

/** Signs in through each case on one host: the host's text under the pane, nothing stored, no listener left. */
async function refusals(binary, cases, env = {}) {
  const s = await session(binary, env);
  try {
    for (const c of cases) {
      s.mode(c.mode);
      await s.provider.fault(c.fault ?? '');
      // With no browser, or one that xdg-open fails to start, the sign-in may
      // end before the pane is seen waiting.
      await s.signIn(c.mode !== 'none' && c.mode !== 'exit-3');
      const alert = s.pane.getByRole('alert');
      await alert.waitFor({ timeout: 120000 }).catch((e) => {
        throw new Error(`${c.fault ?? c.mode}: no error shown: ${e.message}`);
      });
      const text = await alert.innerText();
      if (typeof c.text === 'string') expect.equal(text, c.text, c.fault ?? c.mode);
      else expect.match(text, c.text, c.mode);
      await s.pane.getByRole('button', { name: 'Sign in' }).waitFor();
      expect.equal(keyringToken(binary, 'player-7'), null, `${c.fault ?? c.mode}: the keyring`);
      expect.deepEqual(hostListeners(s.host), [], `${c.fault ?? c.mode}: listeners left`);
      await s.provider.fault('');
    }
    expect.equal(await s.chip(), 'Sign in', 'the chip');
  } finally {
    await s.dispose();
  }
}

test('each refusal shows the host text, stores nothing and leaves no listener', async (binary) => {
  const unverified = (why) => `the ID token did not verify (${why})`;
  const cases = [
    {
      mode: 'complete',
      fault: 'tamper-state',
      text: "the sign-in redirect's state did not match the one this app sent — refusing to continue",
    },
    { mode: 'deny', text: 'the browser did not complete sign-in (End-User aborted interaction)' },
    { mode: 'complete', fault: 'foreign-key', text: unverified('the signature does not match') },
    { mode: 'complete', fault: 'alg-none', text: unverified("the algorithm 'none' is not accepted") },
    { mode: 'complete', fault: 'expired', text: unverified('it has expired') },
    { mode: 'complete', fault: 'wrong-iss', text: unverified('it was issued by another server') },
    { mode: 'complete', fault: 'wrong-aud', text: unverified('it is meant for another client') },
    { mode: 'complete', fault: 'wrong-nonce', text: unverified('its nonce is not the one this app sent') },
    {
      mode: 'complete',
      fault: 'other-sub',
      text: 'the profile the sign-in server returned is for a different account than the ID token — refusing to continue',
    },
    // Down before the browser opens: discovery fails, no listener is bound.
    { mode: 'none', fault: 'down', text: /^could not reach the sign-in server \(/ },
    { mode: 'complete', fault: 'down-after', text: /^could not reach the sign-in server \(/ },
    {
      mode: 'exit-3',
      text: 'could not open the system browser (xdg-open could not open the default browser (code 3))',
    },
  ];
  await refusals(binary, cases);
});

test('a browser closed before it returns times out after the configured wait', async (binary) => {
  await refusals(binary, [{ mode: 'close', text: /^sign-in timed out waiting for the browser to return/ }], {
    BR_OIDC_WAIT_SECONDS: '3',
  });
});

test('About names the build by its version and the commit it was built from', async (binary) => {
  const commit = execFileSync('git', ['-C', resolve(oidcDir, '../..'), 'rev-parse', 'HEAD'], { encoding: 'utf8' })
    .trim()
    .slice(0, 7);
  const host = await startHost(binary);
  const p = await openSettings(host, 'About');
  try {
    expect.equal(await p.page.getByTestId('build-text').innerText(), `0.1.31 (${commit})`, 'the build text');
  } finally {
    await p.close();
    await host.dispose();
  }
});

/** A release list on loopback: `serve(status, body)` sets what the next request gets. */
async function startReleaseList() {
  let reply = { status: 404, body: '' };
  const server = createServer((req, res) => {
    res.writeHead(req.url === '/download/releases.json' ? reply.status : 404, { 'content-type': 'application/json' });
    res.end(reply.body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}/download/releases.json`,
    serve: (status, body) => (reply = { status, body: typeof body === 'string' ? body : JSON.stringify(body) }),
    stop: () => new Promise((done) => server.close(done)),
  };
}

test('About tells whether a newer build is published for this platform, with its downloads', async (binary) => {
  const list = await startReleaseList();
  const origin = new URL(list.url).origin;
  const release = (version, platform, downloads = []) => ({ version, platform, downloads });
  const deb = { format: 'deb', sizeBytes: 1048576, url: 'packages/brindlemar_0.2.0_amd64.deb' };
  const zip = { format: 'zip', sizeBytes: 512, url: '/mirror/brindlemar-0.2.0.zip' };
  // Another platform's newer build comes first in every list, so only a release matched by platform counts.
  const windows = release('9.0.0', 'windows-x86_64', [
    { format: 'nsis', sizeBytes: 1, url: 'https://elsewhere.test/w' },
  ]);
  const doc = (...releases) => ({ schemaVersion: 1, releases: [windows, ...releases] });
  const newer = doc(release('0.2.0', 'linux-x86_64', [deb, zip]));
  const fixed =
    'Downloads in your browser. Run it when you are not in the middle of a match — it installs over this version, and your matches, settings and engines are left alone.';
  const cases = [
    {
      what: 'a newer build',
      body: newer,
      lines: ['Brindlemar Desktop 0.2.0 is available.', fixed],
      bold: '0.2.0',
      links: [
        ['Download Debian package 1.0 MB', `${origin}/download/packages/brindlemar_0.2.0_amd64.deb`],
        ['Download zip 512 B', `${origin}/mirror/brindlemar-0.2.0.zip`],
      ],
    },
    {
      what: 'a published version that cannot be compared',
      body: doc(release('v0.2', 'linux-x86_64', [deb])),
      lines: [
        'Brindlemar Desktop v0.2 is available.',
        "the published version v0.2 could not be read (unexpected character 'v' while parsing major version number), so the two could not be compared",
        fixed,
      ],
      bold: 'v0.2',
      links: [['Download Debian package 1.0 MB', `${origin}/download/packages/brindlemar_0.2.0_amd64.deb`]],
    },
    // 0.1.9 sorts after 0.1.31 as text, not as a version.
    ...['0.1.31', '0.1.9'].map((v) => ({
      what: `a published ${v}`,
      body: doc(release(v, 'linux-x86_64', [deb])),
      lines: ['This is the latest published build.'],
      button: 'Check again',
    })),
    {
      what: 'no build for this platform',
      body: doc(),
      lines: ['No build is published for linux-x86_64 yet, so there is nothing to compare this one against.'],
    },
    {
      what: 'an unreadable list',
      body: '{"schemaVersion": 1, "releases": [',
      lines: [/^Could not check for a newer build: the release list at \S+ is invalid: .+/],
      button: 'Try again',
    },
    {
      what: 'a failing server',
      status: 503,
      body: '',
      lines: [
        `Could not check for a newer build: the release list at ${list.url} answered HTTP 503 Service Unavailable`,
      ],
      button: 'Try again',
    },
  ];
  const host = await startHost(binary, { env: { BR_APP_RELEASES_URL: list.url, NO_PROXY: '127.0.0.1,localhost' } });
  /** The update block once the check has answered: its lines, bold text, links and button. */
  const shown = async (block) => {
    await eventually(async () => !/^Checking/.test(await block.innerText()), { what: 'the update check' });
    return {
      lines: await block.locator('p').allInnerTexts(),
      bold: await block.locator('strong').allInnerTexts(),
      links: await block.locator('a').evaluateAll((as) => as.map((a) => [a.innerText, a.href, a.target, a.rel])),
      buttons: await block.getByRole('button').allInnerTexts(),
    };
  };
  try {
    for (const c of cases) {
      list.serve(c.status ?? 200, c.body);
      const p = await openSettings(host, 'About');
      try {
        const got = await shown(p.page.getByTestId('update-block'));
        expect.equal(got.lines.length, c.lines.length, `${c.what}: lines ${JSON.stringify(got.lines)}`);
        c.lines.forEach((line, i) =>
          typeof line === 'string'
            ? expect.equal(got.lines[i], line, c.what)
            : expect.match(got.lines[i], line, c.what),
        );
        expect.deepEqual(got.bold, c.bold ? [c.bold] : [], `${c.what}: the version in bold`);
        const links = (c.links ?? []).map(([text, href]) => [text, href, '_blank', 'noreferrer noopener']);
        expect.deepEqual(got.links, links, `${c.what}: the downloads`);
        expect.deepEqual(got.buttons, c.button ? [c.button] : [], `${c.what}: the button`);
        if (c.button === 'Try again') {
          // The list mended, trying again shows the newer build.
          list.serve(200, newer);
          await p.page.getByRole('button', { name: 'Try again' }).click();
          await p.page.getByText('Brindlemar Desktop 0.2.0 is available.').waitFor();
        }
      } finally {
        await p.close();
      }
    }
  } finally {
    await host.dispose();
    await list.stop();
  }
});
