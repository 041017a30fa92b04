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
import {
  browserContext,
  CHROMIUM_ARGS,
  closeBrowser,
  eventually,
  launchChromium,
  openPage,
  startHost,
  withToken,
} from './host.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/startup.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 5);

// The page's own clock, beside the harness's: a mark at the frame after the
// one that draws the lists (the answer to list_matches read, the frame that
// shows it begun, and the next one begun), which is what the harness's
// double animation frame waits for, without the harness's own round trips
// (its selector and list polling, its evaluate) on top.
const LISTS_DRAWN = 'bench: lists drawn';
const markListsDrawn = `(() => {
  const fetch = window.fetch;
  window.fetch = function (input) {
    const answer = fetch.apply(this, arguments);
    if (!String(input?.url ?? input).endsWith('/list_matches')) return answer;
    return answer.then((reply) => {
      const json = reply.json.bind(reply);
      reply.json = () => json().then((body) => {
        requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(${JSON.stringify(LISTS_DRAWN)})));
        return body;
      });
      return reply;
    });
  };
})();`;

// The page's steps on the way, in its clock turned into the bench's (ms
// since t0): its navigation's start, its script run (the document's
// DOMContentLoaded is after the module script), its first command answered,
// its first contentful paint and the lists drawn.
async function pageSteps(page, t0) {
  await page.waitForFunction((name) => performance.getEntriesByName(name).length > 0, LISTS_DRAWN);
  const steps = await page.evaluate((name) => {
    const nav = performance.getEntriesByType('navigation')[0];
    const fetches = performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'fetch');
    return {
      origin: performance.timeOrigin,
      navigation: nav.startTime,
      loaded: nav.domContentLoadedEventEnd,
      answered: Math.min(...fetches.map((r) => r.responseEnd)),
      painted: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      drawn: performance.getEntriesByName(name)[0].startTime,
    };
  }, LISTS_DRAWN);
  const since = (ms) => steps.origin + ms - (performance.timeOrigin + t0);
  return Object.fromEntries(
    Object.entries(steps)
      .filter(([k]) => k !== 'origin')
      .map(([k, v]) => [k, since(v)]),
  );
}

// Spawn to the home screen drawn with its archive lists: the page comes up
// while setup still runs, so the frame alone is not the home screen yet. The
// host is then stopped. `newContext` gives the page's browser context.
async function toHomeScreen(root, newContext) {
  const t0 = performance.now();
  const host = await startHost(binary, root ? { root } : {});
  const listening = performance.now() - t0;
  const p = await openPage(host, '/', {
    waitFor: '[data-testid="home-screen"]',
    initScript: markListsDrawn,
    browser: newContext,
  });
  await eventually(() => p.answered.includes('list_matches'), {
    timeout: 120000,
    interval: 5,
    what: 'the archive list read',
  });
  await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawn = performance.now() - t0;
  const page = await pageSteps(p.page, t0);
  await p.close();
  await host.stop();
  return { host, listening, drawn, page };
}

// The same, with the browser's tab already open when the host is spawned, as
// in a browser that is already running: Chromium's start of a renderer for a
// new tab is then left out.
async function toHomeScreenInOpenTab(root, newContext = browserContext) {
  const context = await newContext();
  await context.addInitScript(markListsDrawn);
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
  const steps = await pageSteps(page, t0);
  await context.close();
  await host.stop();
  return { drawn, page: steps };
}

// Headless Chromium opens every new context in a window of its own, and each
// window starts a renderer for its address bar's suggestion popup, which
// loads its own scripts beside the page being measured. A browser already
// running on a desktop has that renderer up long before a tab opens, so the
// warm starts are also taken in a second Chromium without the popup's page.
// Chromium keeps the last --disable-features it is given: the second one
// repeats the list the first was started with.
const versionPage = await (await browserContext()).newPage();
await versionPage.goto('chrome://version');
const commandLine = (await versionPage.locator('#command_line').textContent()).trim();
const defaultBrowser = versionPage.context().browser();
await versionPage.context().close();
const disabled = [...commandLine.matchAll(/--disable-features=(\S+)/g)].map((m) => m[1]);
const NO_POPUP = ['WebUIOmniboxPopup', 'WebUIOmniboxAimPopup'];
const withoutPopup = await launchChromium([`--disable-features=${[...disabled, ...NO_POPUP].join(',')}`]);
const withoutPopupContext = () => withoutPopup.newContext();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
const cold = [],
  coldListen = [],
  warm = [],
  openTab = [],
  warmNoPopup = [],
  openTabNoPopup = [],
  anchor = [];
// One cold start first warms the browser and the file cache for everyone.
const first = await toHomeScreen();
await toHomeScreen(first.host.root, withoutPopupContext);
for (let i = 0; i < runs; i++) {
  if (existsSync(GNUBG)) anchor.push(await gnubgToPrompt().catch(() => NaN));
  const c = await toHomeScreen();
  cold.push(c.drawn);
  coldListen.push(c.listening);
  warm.push(await toHomeScreen(c.host.root));
  openTab.push(await toHomeScreenInOpenTab(c.host.root));
  warmNoPopup.push(await toHomeScreen(c.host.root, withoutPopupContext));
  openTabNoPopup.push(await toHomeScreenInOpenTab(c.host.root, withoutPopupContext));
  rmSync(c.host.root, { recursive: true, force: true });
}
rmSync(first.host.root, { recursive: true, force: true });
await withoutPopup.close();
await closeBrowser();

const pageMedian = (starts, step) => median(starts.map((s) => s.page[step]));
// The harness's figure is when it saw the lists drawn (its selector and list
// polling and a double animation frame evaluated from here); the page's is
// its own mark at the same frame, in the bench's clock.
const steps = (starts) =>
  `navigation started ${fmt(pageMedian(starts, 'navigation'))}, script run ${fmt(pageMedian(starts, 'loaded'))}, ` +
  `first command answered ${fmt(pageMedian(starts, 'answered'))}, first contentful paint ${fmt(pageMedian(starts, 'painted'))}`;
const line = (label, starts) => {
  console.log(
    `${label.padEnd(44)} page's clock ${fmt(pageMedian(starts, 'drawn'))}   harness saw it ${fmt(median(starts.map((s) => s.drawn)))}`,
  );
  console.log(`  in the page's clock: ${steps(starts)}`);
};
console.log(
  `median of ${runs} interleaved runs, ms from the spawn of the host to the home screen drawn with its lists`,
);
console.log(`warm start: the host listening after ${fmt(median(warm.map((w) => w.listening)))}`);
line('warm start (preview, Chromium)', warm);
line('warm start, the tab already open', openTab);
line('warm start, no address-bar popup renderer', warmNoPopup);
line('  and the tab already open', openTabNoPopup);
console.log(
  `cold start (cluster creation)                harness saw it ${fmt(median(cold))} (listening ${fmt(median(coldListen))})`,
);
console.log(
  anchor.length
    ? `anchor: gnubg -t to its prompt                            ${fmt(median(anchor))}`
    : 'anchor: gnubg not installed',
);
console.log(`Chromium ${defaultBrowser.version()}, the harness's switches: ${CHROMIUM_ARGS.join(' ')}`);
console.log(`  its whole command line: ${commandLine}`);
console.log(`  the second Chromium also disables ${NO_POPUP.join(', ')}`);
const gnubgMs = anchor.length ? median(anchor) : null;
const target = gnubgMs && 2 * gnubgMs;
benchFigure('start.warm.listening', median(warm.map((w) => w.listening)), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.page_loaded', pageMedian(warm, 'loaded'), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.first_answer', pageMedian(warm, 'answered'), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.home', median(warm.map((w) => w.drawn)), 'ms', { anchor: gnubgMs, target });
benchFigure('start.warm.home_page_clock', pageMedian(warm, 'drawn'), 'ms', { anchor: gnubgMs, target });
benchFigure('start.warm.home_open_tab', median(openTab.map((w) => w.drawn)), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.home_open_tab_page_clock', pageMedian(openTab, 'drawn'), 'ms', { anchor: gnubgMs });
benchFigure('start.warm.home_no_popup_page_clock', pageMedian(warmNoPopup, 'drawn'), 'ms', { anchor: gnubgMs, target });
benchFigure('start.warm.home_open_tab_no_popup_page_clock', pageMedian(openTabNoPopup, 'drawn'), 'ms', {
  anchor: gnubgMs,
});
benchFigure('start.cold.home', median(cold), 'ms', { anchor: gnubgMs, target: 1800 });
