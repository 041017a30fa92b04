#!/usr/bin/env node
// Measures the host's start in preview mode, from the spawn of the binary to
// the home screen drawn in headless Chromium: a cold start (the store's
// cluster created on the way) and a warm one (the same folders again). The
// anchor is `gnubg -t` from its spawn to its first prompt. A measurement,
// not a test: it prints medians of interleaved runs and never fails on a
// number.
//   node e2e/startup.bench.mjs <host-binary> [runs]
import { existsSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { GNUBG, gnubgToPrompt } from './gnubgAnchor.mjs';
import { browserContext, closeBrowser, eventually, openPage, startHost, withToken } from './host.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/startup.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 5);

// Spawn to the home screen drawn with its archive lists: the page comes up
// while setup still runs, so the frame alone is not the home screen yet. The
// host is then stopped.
async function toHomeScreen(root) {
  const t0 = performance.now();
  const host = await startHost(binary, root ? { root } : {});
  const listening = performance.now() - t0;
  const p = await openPage(host, '/', { waitFor: '[data-testid="home-screen"]' });
  await eventually(() => p.answered.includes('list_matches'), {
    timeout: 120000,
    interval: 5,
    what: 'the archive list read',
  });
  await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawn = performance.now() - t0;
  // The page's own steps on the way, in its clock: its script run (the
  // document's DOMContentLoaded is after the module script) and its first
  // command answered.
  const page = await p.page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const fetches = performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'fetch');
    return {
      origin: performance.timeOrigin,
      loaded: nav.domContentLoadedEventEnd,
      answered: Math.min(...fetches.map((r) => r.responseEnd)),
    };
  });
  const since = (ms) => page.origin + ms - (performance.timeOrigin + t0);
  await p.close();
  await host.stop();
  return { host, listening, loaded: since(page.loaded), answered: since(page.answered), drawn };
}

// The same, with the browser's tab already open when the host is spawned, as
// in a browser that is already running: Chromium's start of a renderer for a
// new tab is then left out.
async function toHomeScreenInOpenTab(root) {
  const context = await browserContext();
  const page = await context.newPage();
  let listed = false;
  page.on('requestfinished', (req) => {
    if (req.method() === 'POST' && req.url().endsWith('/list_matches')) listed = true;
  });
  const t0 = performance.now();
  const host = await startHost(binary, { root });
  await page.goto(withToken(host.base + '/', host.token));
  await page.waitForSelector('[data-testid="home-screen"]');
  await eventually(() => listed, { timeout: 120000, interval: 5, what: 'the archive list read' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawn = performance.now() - t0;
  await context.close();
  await host.stop();
  return drawn;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
const cold = [],
  coldListen = [],
  warm = [],
  warmListen = [],
  warmLoaded = [],
  warmAnswered = [],
  warmOpenTab = [],
  anchor = [];
// One cold start first warms the browser and the file cache for everyone.
const first = await toHomeScreen();
for (let i = 0; i < runs; i++) {
  if (existsSync(GNUBG)) anchor.push(await gnubgToPrompt().catch(() => NaN));
  const c = await toHomeScreen();
  cold.push(c.drawn);
  coldListen.push(c.listening);
  const w = await toHomeScreen(c.host.root);
  warm.push(w.drawn);
  warmListen.push(w.listening);
  warmLoaded.push(w.loaded);
  warmAnswered.push(w.answered);
  warmOpenTab.push(await toHomeScreenInOpenTab(c.host.root));
  rmSync(c.host.root, { recursive: true, force: true });
}
rmSync(first.host.root, { recursive: true, force: true });
await closeBrowser();
console.log(`median of ${runs} interleaved runs     to the address   to the home screen`);
console.log(`warm start (preview, Chromium)          ${fmt(median(warmListen))}      ${fmt(median(warm))}`);
console.log(
  `  of which: the page's script run ${fmt(median(warmLoaded))}, its first command answered ${fmt(median(warmAnswered))}`,
);
console.log(`warm start, the tab already open                           ${fmt(median(warmOpenTab))}`);
console.log(`cold start (cluster creation)           ${fmt(median(coldListen))}      ${fmt(median(cold))}`);
console.log(
  anchor.length
    ? `anchor: gnubg -t to its prompt                            ${fmt(median(anchor))}`
    : 'anchor: gnubg not installed',
);
const gnubgMs = anchor.length ? median(anchor) : null;
benchFigure('start.warm.listening', median(warmListen), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.page_loaded', median(warmLoaded), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.first_answer', median(warmAnswered), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.home', median(warm), 'ms', { anchor: gnubgMs, target: gnubgMs && 2 * gnubgMs });
benchFigure('start.warm.home_open_tab', median(warmOpenTab), 'ms', { anchor: gnubgMs });
benchFigure('start.cold.home', median(cold), 'ms', { anchor: gnubgMs, target: 1800 });
