#!/usr/bin/env node
// The system browser of the account tests: Debian's Chromium, driven through
// the provider's login and consent to the app's redirect. The stub xdg-open
// beside it starts this with the authorization address. The mode comes from
// BR_OIDC_BROWSER_MODE:
//   complete        log in, consent, follow the redirect
//   deny            log in, then abort at consent
//   close           log in, then close the page before consenting
//   favicon-first   a silent connection and /favicon.ico reach the app first
// When BR_OIDC_BROWSER_CONTROL names a file, its text is the mode instead,
// so one host can be driven through many modes. What the app's page said
// goes to BR_OIDC_BROWSER_LOG as JSON. When BR_OIDC_BROWSER_GATE names a
// file, the browser says {"held": true} in the log at the consent page and
// goes on only once that file exists, so a test can look at the app while
// the sign-in waits.
import { existsSync, readFileSync, watch, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const modules = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend/node_modules');
const { chromium } = await import(pathToFileURL(resolve(modules, 'playwright-core/index.mjs')).href);

const url = new URL(process.argv[2]);
const control = process.env.BR_OIDC_BROWSER_CONTROL;
const mode =
  (control && existsSync(control) ? readFileSync(control, 'utf8').trim() : process.env.BR_OIDC_BROWSER_MODE) ||
  'complete';
const log = process.env.BR_OIDC_BROWSER_LOG;
const redirect = new URL(url.searchParams.get('redirect_uri'));
const record = (what) => log && writeFileSync(log, JSON.stringify({ mode, ...what }));
const gate = process.env.BR_OIDC_BROWSER_GATE;

/** Resolves once `file` exists. */
function opened(file) {
  return new Promise((done) => {
    const watcher = watch(dirname(file), () => {
      if (existsSync(file)) watcher.close(), done();
    });
    if (existsSync(file)) watcher.close(), done();
  });
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
let silent;
try {
  const page = await (await browser.newContext()).newPage();
  if (mode === 'favicon-first') {
    silent = connect(Number(redirect.port), '127.0.0.1');
    const icon = await fetch(new URL('/favicon.ico', redirect));
    if (icon.status !== 404) throw new Error(`the favicon was answered ${icon.status}`);
  }
  await page.goto(url.href);
  await page.fill('input[name=login]', 'player-7');
  await page.fill('input[name=password]', 'anything');
  await page.click('button[type=submit]');
  await page.waitForSelector('input[name=prompt][value=consent]', { state: 'attached' });
  if (gate) {
    record({ held: true });
    await opened(gate);
  }
  if (mode === 'close') {
    record({ closed: true });
  } else {
    const answered = page.waitForResponse((r) => r.url().startsWith(redirect.origin), { timeout: 120000 });
    if (mode === 'deny') await page.click('a[href*="/abort"]');
    else await page.click('button[type=submit]');
    const reply = await answered;
    record({ status: reply.status(), page: await reply.text() });
  }
} catch (e) {
  record({ failed: String(e?.stack ?? e) });
} finally {
  silent?.destroy();
  await browser.close();
}
