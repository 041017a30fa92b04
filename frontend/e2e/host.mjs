// The browser-test harness: the real host binary in preview mode on a free
// port with private folders, and Chromium pages opened against it.
//
//   const host = await startHost(binary);          // BR_APP_DIR etc. in a temp folder
//   const { page, commands } = await openPage(host, '/app/', { shell: true });
//   await callCommand(host, 'app_settings');        // straight to the host
//   await host.restart();  await host.stop();  await host.kill();
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--autoplay-policy=no-user-gesture-required',
];

// Deadlines, not expectations: a busy or small machine may be slow, but a
// host that never gets there must not hang the run.
const START_TIMEOUT_MS = 60000;

/**
 * Starts `binary --preview --port 0` with BR_APP_DIR, XDG_DATA_HOME and
 * XDG_CONFIG_HOME in a fresh temporary folder (or the `root` given, so a
 * restart keeps its files), and a BR_PREVIEW_TOKEN of its own (kept across a
 * restart); `cwd` is the host's working folder. Resolves once the host prints
 * its address.
 */
export async function startHost(binary, { root, env = {}, cwd, args = [] } = {}) {
  env = { BR_PREVIEW_TOKEN: randomBytes(32).toString('base64url'), ...env };
  const folder = root ?? mkdtempSync(join(tmpdir(), 'br-e2e-'));
  // The database server runs under an account of its own, which must reach
  // the app directory inside this folder.
  chmodSync(folder, 0o755);
  const dirs = { appDir: join(folder, 'app'), dataHome: join(folder, 'data'), configHome: join(folder, 'config') };
  for (const d of [dirs.dataHome, dirs.configHome]) mkdirSync(d, { recursive: true });

  const child = spawn(binary, ['--preview', '--port', '0', ...args], {
    env: {
      ...process.env,
      BR_APP_DIR: dirs.appDir,
      XDG_DATA_HOME: dirs.dataHome,
      XDG_CONFIG_HOME: dirs.configHome,
      ...env,
    },
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`the host did not start in time:\n${stdout}${stderr}`)),
      START_TIMEOUT_MS,
    );
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /preview at (http:\/\/127\.0\.0\.1:\d+)/.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the host ended (${code ?? signal}) before it listened:\n${stdout}${stderr}`));
    });
  });

  const host = {
    binary,
    base,
    port: Number(new URL(base).port),
    token: env.BR_PREVIEW_TOKEN,
    /** The header a command carries the token in. */
    auth: { authorization: `Bearer ${env.BR_PREVIEW_TOKEN}` },
    root: folder,
    ...dirs,
    /** The host's log file in the app directory. */
    logFile: join(dirs.appDir, 'logs', 'Brindlemar-Desktop.log'),
    settingsFile: join(dirs.appDir, 'settings.json'),
    output: () => ({ stdout, stderr }),
    /** How the host ended (`{code, signal}`), or null while it runs. */
    ended: () =>
      child.exitCode === null && child.signalCode === null ? null : { code: child.exitCode, signal: child.signalCode },
    readLog() {
      return existsSync(host.logFile) ? readFileSync(host.logFile, 'utf8') : '';
    },
    /** Ends the host with SIGTERM and waits for it; resolves with its exit. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
      const result = await exited;
      clearTimeout(kill);
      return result;
    },
    /**
     * Ends the host with SIGKILL, as a crash would, and waits for it; its
     * database server follows it down. `restart` then starts a new host on
     * the same folders.
     */
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return exited;
    },
    /** Stops this host and starts a new one on the same folders. */
    async restart() {
      await host.stop();
      return startHost(binary, { root: folder, env, cwd, args });
    },
    /** Stops the host and removes its folders. */
    async dispose() {
      await host.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
  return host;
}

/** Posts one command straight to the host, as the preview transport does: `{result}` or `{error}`. */
export async function callCommand(host, command, args = {}) {
  let reply;
  try {
    reply = await fetch(`${host.base}/${command}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...host.auth },
      body: JSON.stringify(args),
    });
  } catch (e) {
    // Fetch says only "fetch failed": name the socket's own error and
    // whether the host still runs, with the end of its log and stderr.
    const ended = host.ended?.();
    const state = ended ? `the host ended (${ended.code ?? ended.signal})` : 'the host still runs';
    const tail = (text) => text.split('\n').slice(-15).join('\n');
    throw new Error(
      `${command}: ${e.message} (${e.cause?.code ?? e.cause?.message ?? 'no cause'}); ${state}\n` +
        `log:\n${tail(host.readLog?.() ?? '')}\nstderr:\n${tail(host.output?.().stderr ?? '')}`,
      { cause: e },
    );
  }
  if (!reply.ok) throw new Error(`${command}: HTTP ${reply.status}`);
  return reply.json();
}

/**
 * Stands in for the desktop shell's bridge object in Chromium: the same
 * `invoke` (rejecting with the host's error text) and `listen`, carried over
 * the preview server of the page's own origin. With it the page takes its
 * inside-the-shell paths (host log sink, account state, host platform).
 */
export const shellShim = (token) => `(() => {
  const token = ${JSON.stringify(token)};
  const listeners = new Map();
  let source;
  let opened;
  const invoke = async (cmd, args) => {
    // The folder picker has no window to open in: a test sets the answer
    // (a path, or null for a cancelled dialog) in window.__openDialogAnswer.
    if (cmd === 'plugin:dialog|open' && '__openDialogAnswer' in window) return window.__openDialogAnswer;
    const reply = await fetch('/' + cmd, {
      method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token },
      body: JSON.stringify(args ?? {}),
    });
    const body = await reply.json();
    if (body.error) throw body.error;
    return body.result;
  };
  const bridge = {
    invoke,
    async listen(event, handler) {
      if (!source) {
        source = new EventSource('/events?token=' + encodeURIComponent(token));
        source.onmessage = (m) => {
          const frame = JSON.parse(m.data);
          for (const h of listeners.get(frame.event) ?? []) h(frame);
        };
        // A listener counts once the server holds the stream, as the
        // shell's does at once: peer:connected must not slip by meanwhile.
        opened = new Promise((resolve) => {
          source.addEventListener('open', resolve, { once: true });
          source.addEventListener('error', resolve, { once: true });
        });
      }
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      await opened;
      return async () => listeners.get(event)?.delete(handler);
    },
  };
  Object.defineProperty(window, '__BRINDLEMAR__', { value: Object.freeze(bridge) });
})();`;

let browser;

/** One Chromium for the whole run, with a throw-away profile. */
export async function browserContext() {
  if (!browser) browser = await launchChromium();
  return browser.newContext();
}

/** A Chromium of its own, with the harness's switches and `args` after them. */
export function launchChromium(args = []) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...args] });
}

export async function closeBrowser() {
  await browser?.close();
  browser = undefined;
}

/**
 * Opens `path` of the host's page in a new context. Records every command the
 * page posts (`commands`, in order, with their arguments), its console
 * messages and its uncaught errors. `shell: true` installs the bridge shim,
 * `initScript` runs one more script of the caller's before the page's own, and
 * `browser` gives the context from another browser than the run's one.
 * The address carries the host's token, as the one the host prints does;
 * `token: null` leaves it out, another text puts that one in.
 */
export async function openPage(
  host,
  path = '/',
  { shell = false, waitFor = '.topbar', token = host.token, initScript, browser: from } = {},
) {
  const context = await (from ?? browserContext)();
  if (shell) await context.addInitScript(shellShim(token));
  if (initScript) await context.addInitScript(initScript);
  // The history length before the page's script ran, for tests of routing.
  await context.addInitScript('window.__historyAtStart = history.length;');
  const page = await context.newPage();
  const commands = [];
  const console_ = [];
  const errors = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (req.method() === 'POST' && url.origin === host.base) {
      let args;
      try {
        args = JSON.parse(req.postData() ?? '{}');
      } catch {
        args = req.postData();
      }
      commands.push({ command: decodeURIComponent(url.pathname.slice(1)), args });
    }
  });
  // Names of the commands whose answers have arrived, in that order.
  const answered = [];
  page.on('requestfinished', (req) => {
    const url = new URL(req.url());
    if (req.method() === 'POST' && url.origin === host.base) answered.push(decodeURIComponent(url.pathname.slice(1)));
  });
  page.on('console', (m) => console_.push(m));
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(withToken(host.base + path, token));
  if (waitFor) await page.waitForSelector(waitFor);
  return {
    page,
    context,
    commands,
    answered,
    console: console_,
    errors,
    /** Names of the commands posted so far. */
    names: () => commands.map((c) => c.command),
    close: () => context.close(),
  };
}

/** `address` with `?token=` set to `token`, or as it is for none. */
export function withToken(address, token) {
  if (token === null || token === undefined) return address;
  const url = new URL(address);
  url.searchParams.set('token', token);
  return url.href;
}

/** Polls `probe` until it returns a truthy value or the time runs out. */
export async function eventually(probe, { timeout = 30000, interval = 50, what = 'the condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
