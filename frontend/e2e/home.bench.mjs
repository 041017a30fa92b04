#!/usr/bin/env node
// Measures the home screen in headless Chromium against the real host: from
// the moment `list_matches` has answered with 200 stored matches to the
// first frame painted after their rows are in the page, the read held back
// until the page has started. The anchor, from the
// same run, is the same page whose list read is answered with no matches. A
// measurement, not a test: it never fails on a number.
//   node e2e/home.bench.mjs <host-binary> [rounds]
import { randomUUID } from 'node:crypto';
import { benchFigure } from './figures.mjs';
import { resolve } from 'node:path';
import { browserContext, callCommand, closeBrowser, startHost, withToken } from './host.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/home.bench.mjs <host-binary> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 10);
const STORED = 200;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (v) => `${v.toFixed(2)} ms`;

// When the list read ended (its resource entry) and the first frame after `want` rows were in the page.
const PAINT_PROBE = `(() => {
  window.__home = {};
  const want = Number(new URLSearchParams(location.search).get('rows'));
  const rows = () => document.querySelectorAll('[data-testid="continue-row"], [data-testid="recent-row"]').length;
  const lists = () => document.querySelector('[data-testid="recent-list"]');
  const paint = () => requestAnimationFrame(() => requestAnimationFrame((t) => (window.__home.painted = t)));
  new PerformanceObserver((list) => {
    for (const e of list.getEntries())
      if (e.name.endsWith('/list_matches') && window.__home.answered === undefined) {
        window.__home.answered = e.responseEnd;
        // With nothing listed the page has nothing new to show: the next frame.
        if (want === 0) {
          window.__home.inPage = performance.now();
          paint();
        }
      }
  }).observe({ type: 'resource', buffered: true });
  const watch = new MutationObserver(() => {
    if (want === 0 || !lists() || rows() < want || window.__home.inPage) return;
    window.__home.inPage = performance.now();
    watch.disconnect();
    paint();
  });
  watch.observe(document, { childList: true, subtree: true });
})();`;

async function seed(host) {
  for (let i = 0; i < STORED; i++) {
    const id = randomUUID();
    const finished = i % 2 === 0;
    const doc = {
      match: { id, length: 5, player_bottom: 'You', player_top: 'Bot', source: 'played' },
      games: [{ game_id: 1, winner: false, points_won: finished ? 5 : 2 }],
      matchEvals:
        i % 3 === 0
          ? [false, true].map((top) => ({
              engine_id: 1,
              is_top_player: top,
              pr_overall: (i % 17) + 0.5,
              evaluated_utc: new Date().toISOString(),
            }))
          : [],
    };
    const reply = await callCommand(host, 'save_match', { doc });
    if (reply.error) throw new Error(`save_match: ${reply.error}`);
  }
}

/** One page load of home; `empty` answers the list read with no matches. */
async function paintAfterList(host, empty) {
  const context = await browserContext();
  await context.addInitScript(PAINT_PROBE);
  const page = await context.newPage();
  // The list read is held until the page has started, so the figure is the page's own work on the answer.
  let held;
  const heldRead = new Promise((r) => (held = r));
  await page.route('**/list_matches', (route) => held(route));
  await page.goto(withToken(`${host.base}/app/?rows=${empty ? 0 : STORED}`, host.token));
  await page.waitForSelector('[data-testid="home-screen"]');
  await page.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 2000 })));
  const route = await heldRead;
  await (empty ? route.fulfill({ json: { result: [] } }) : route.continue());
  await page.waitForFunction(() => window.__home.painted !== undefined && window.__home.answered !== undefined, null, {
    timeout: 60000,
  });
  const t = await page.evaluate(() => ({
    painted: window.__home.painted - window.__home.answered,
    inPage: window.__home.inPage - window.__home.answered,
  }));
  await context.close();
  return t;
}

const host = await startHost(resolve(binaryArg));
try {
  await seed(host);
  const listed = (await callCommand(host, 'list_matches')).result.length;
  const full = { painted: [], inPage: [] };
  const empty = { painted: [], inPage: [] };
  for (let i = 0; i < rounds; i++) {
    for (const [into, isEmpty] of [
      [full, false],
      [empty, true],
    ]) {
      const t = await paintAfterList(host, isEmpty);
      into.painted.push(t.painted);
      into.inPage.push(t.inPage);
    }
  }
  console.log(`rounds: ${rounds}; stored matches listed: ${listed}`);
  console.log(
    `home, list_matches answered to the frame painted with ${listed} rows: ${fmt(median(full.painted))} median, ` +
      `${fmt(Math.max(...full.painted))} max (rows in the page ${fmt(median(full.inPage))}); ` +
      `anchor: the same with no matches ${fmt(median(empty.painted))}; budget 50 ms`,
  );
  benchFigure('home.list_painted', median(full.painted), 'ms', { anchor: median(empty.painted), target: 50 });
} finally {
  await closeBrowser();
  await host.dispose();
}
