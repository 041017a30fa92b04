#!/usr/bin/env node
// Measures the settings screen in headless Chromium against the real host:
// the first paint at /app/settings while every read of the host is held back, a
// switch of category (and the host calls it makes), and a captured key to its
// redrawn row, `set_bindings` included. Each figure is printed beside an
// anchor from the same run. A measurement, not a test: it never fails on a
// number.
//   node e2e/settings.bench.mjs <host-binary> [rounds]
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { browserContext, closeBrowser, startHost, withToken } from './host.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/settings.bench.mjs <host-binary> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (v) => `${v.toFixed(2)} ms`;

// When the frame's top bar and the settings screen are first in the page, and
// the first frame painted after each: the frame after the next one, as a
// frame's callbacks run before it is painted.
const PAINT_PROBE = `(() => {
  window.__paint = {};
  const painted = (name) =>
    requestAnimationFrame(() => requestAnimationFrame((t) => (window.__paint[name + 'Painted'] = t)));
  const watch = new MutationObserver(() => {
    for (const [name, selector] of [
      ['topbar', '.topbar'],
      ['settings', '[data-testid="settings-screen"]'],
    ])
      if (!window.__paint[name] && document.querySelector(selector)) {
        window.__paint[name] = performance.now();
        painted(name);
      }
    if (window.__paint.topbar && window.__paint.settings) watch.disconnect();
  });
  watch.observe(document, { childList: true, subtree: true });
})();`;

const host = await startHost(resolve(binaryArg));
try {
  const paints = { topbar: [], settings: [], inPage: [] };
  let heldReads = 0;
  for (let i = 0; i < rounds; i++) {
    const context = await browserContext();
    await context.addInitScript(PAINT_PROBE);
    const page = await context.newPage();
    // Every read the page makes of the host waits until the screen has painted.
    const held = [];
    await page.route(
      (url) => url.origin === host.base,
      (route) => (route.request().method() === 'POST' ? held.push(route) : route.continue()),
    );
    await page.goto(withToken(`${host.base}/app/settings`, host.token));
    await page.waitForFunction(() => window.__paint.settingsPainted !== undefined && window.__paint.topbarPainted);
    // From the moment the page's script has arrived, so the figure leaves out how fast the host serves it.
    const p = await page.evaluate(() => {
      const script = performance.getEntriesByType('resource').find((e) => e.initiatorType === 'script');
      const from = script ? script.responseEnd : 0;
      return {
        topbar: window.__paint.topbarPainted - from,
        settings: window.__paint.settingsPainted - from,
        inPage: window.__paint.settings - from,
      };
    });
    paints.topbar.push(p.topbar);
    paints.settings.push(p.settings);
    paints.inPage.push(p.inPage);
    heldReads = Math.max(heldReads, held.length);
    await page.unroute(() => true);
    for (const route of held) await route.continue().catch(() => {});
    await context.close();
  }

  const context = await browserContext();
  const page = await context.newPage();
  const calls = [];
  page.on('request', (r) => r.method() === 'POST' && calls.push(new URL(r.url()).pathname));
  await page.goto(withToken(`${host.base}/app/settings`, host.token));
  await page.getByRole('button', { name: 'Not now' }).click();
  await page.waitForFunction(() => !document.querySelector('dialog[open]'));
  const before = calls.length;
  const switching = await page.evaluate(async (n) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const buttons = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')];
    const switches = [];
    const idle = [];
    for (let i = 0; i < n; i++) {
      for (const b of buttons) {
        let t0 = performance.now();
        idle.push((await frame()) - t0);
        t0 = performance.now();
        b.click();
        switches.push((await frame()) - t0);
      }
    }
    return { switches, idle };
  }, rounds);
  const switchCalls = calls.length - before;

  const capture = await page.evaluate(
    async ([n, auth]) => {
      const nav = document.querySelector('nav[aria-label="Settings sections"]');
      [...nav.querySelectorAll('button')].find((b) => b.textContent.startsWith('Controls')).click();
      await new Promise((r) => requestAnimationFrame(r));
      const times = [];
      const saved = [];
      const trips = [];
      for (let i = 0; i < n; i++) {
        const key = i % 2 === 0 ? 'u' : 'y';
        const row = document.querySelector('li[data-action="turn.undo"]');
        row.querySelector('button').click();
        await new Promise((r) => requestAnimationFrame(r));
        const cell = row.querySelector('.gesture');
        const t0 = performance.now();
        const drawn = new Promise((r) => {
          const watch = new MutationObserver(() => {
            if (cell.textContent.trim() === key.toUpperCase()) {
              watch.disconnect();
              r(performance.now());
            }
          });
          watch.observe(cell, { childList: true, subtree: true, characterData: true });
        });
        const saves = () => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/set_bindings'));
        const seen = saves().length;
        window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
        times.push((await drawn) - t0);
        // The row is redrawn before the host answers; the save's answer, for the figure with set_bindings.
        while (saves().length === seen) await new Promise((r) => setTimeout(r, 5));
        saved.push(saves()[seen].responseEnd - t0);
        // Anchor: one bare round trip to the host on loopback.
        const t1 = performance.now();
        await fetch('/app_settings', {
          method: 'POST',
          headers: { 'content-type': 'application/json', ...auth },
          body: '{}',
        });
        trips.push(performance.now() - t1);
      }
      return { times, saved, trips };
    },
    [rounds, host.auth],
  );
  await context.close();

  console.log(`rounds: ${rounds}`);
  console.log(
    `first paint at /app/settings after the script arrived, the page's ${heldReads} host reads held: ` +
      `screen painted ${fmt(median(paints.settings))} median, ${fmt(Math.max(...paints.settings))} max ` +
      `(in the page ${fmt(median(paints.inPage))}); anchor: the frame's top bar painted ` +
      `${fmt(median(paints.topbar))}; budget 100 ms`,
  );
  console.log(
    `category switch to the next frame: ${fmt(median(switching.switches))} median, ` +
      `${fmt(Math.max(...switching.switches))} max; anchor: an idle frame ${fmt(median(switching.idle))}; ` +
      `host calls while switching: ${switchCalls}; budget one 16 ms frame`,
  );
  console.log(
    `captured key to its redrawn row: ${fmt(median(capture.times))} median, ` +
      `${fmt(Math.max(...capture.times))} max; to set_bindings answered: ${fmt(median(capture.saved))} median, ` +
      `${fmt(Math.max(...capture.saved))} max; anchor: a bare loopback call ${fmt(median(capture.trips))}; budget 50 ms`,
  );
  benchFigure('settings.first_paint', median(paints.settings), 'ms', { anchor: median(paints.topbar), target: 100 });
  benchFigure('settings.category_switch', median(switching.switches), 'ms', {
    anchor: median(switching.idle),
    target: 16,
  });
  benchFigure('settings.key_captured_saved', median(capture.saved), 'ms', {
    anchor: median(capture.trips),
    target: 50,
  });
} finally {
  await closeBrowser();
  await host.dispose();
}
