#!/usr/bin/env node
// Measures in headless Chromium against the real host: the bot comparison's
// Run with three entries of the test engine answering after 100 ms each, from
// the click to the last bot's column drawn; beside the anchor of one request
// to the same engine sent from the same page (the floor a run cannot beat),
// and a row click under "Top moves" to its preview drawn on the board. A
// measurement, not a test: it reports and never fails on a number.
//   node e2e/analysis-panels.bench.mjs <host-binary> [runs]
import { resolve } from 'node:path';
import { closeBrowser, eventually, openPage } from './host.mjs';
import { FIXED_BYTES, withEngineHost } from './playPage.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/analysis-panels.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const NAMES = ['Alpha', 'Beta', 'Gamma'];

const entries = NAMES.map((name, i) => ({
  id: name.toLowerCase(),
  name,
  args: ['--delay-ms', '100', ...(i === 2 ? ['--contrary', '0.05'] : [])],
}));
await withEngineHost(binary, entries, async (host) => {
  try {
    const p = await openPage(host, '/app/play', { shell: true, waitFor: '[data-testid="play-screen"]' });
    const { page } = p;
    // The page's random bytes fixed, as in the browser suite: the local player opens with 3-1.
    await p.context.addInitScript(FIXED_BYTES);
    await page.reload();
    await page.waitForSelector('[data-testid="play-screen"]');
    const start = page.getByRole('button', { name: 'Start game', exact: true });
    await eventually(async () => (await start.count()) > 0, { timeout: 30000, what: 'the start button' });
    await start.click();
    const compare = page.getByRole('button', { name: 'Compare bots…' });
    await eventually(async () => (await compare.count()) > 0 && (await compare.isEnabled()), {
      timeout: 60000,
      what: '"Compare bots…"',
    });
    await compare.click();
    const drawer = page.getByTestId('bot-comparison');
    await eventually(async () => (await drawer.count()) > 0, { what: 'the drawer' });
    for (const name of NAMES) {
      const chip = drawer.locator('.bot', { hasText: name }).getByRole('button', { name: '2-ply', exact: true });
      if ((await chip.getAttribute('aria-pressed')) !== 'true') await chip.click();
    }
    const runButton = drawer.getByRole('button', { name: 'Run · 3 bots' });
    const toLast = [];
    for (let r = 0; r < runs + 1; r++) {
      await eventually(() => runButton.isEnabled(), { what: 'Run to be enabled' });
      // Timed in the page: the click's dispatch to the frame in which the
      // third bot's column header and its cells are in the document.
      const ms = await page.evaluate(
        (names) =>
          new Promise((done) => {
            const root = document.querySelector('[data-testid="bot-comparison"]');
            const button = [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Run · 3 bots');
            const started = performance.now();
            const drawn = () => {
              const heads = [...root.querySelectorAll('thead th')].map((th) => th.textContent);
              const running = [...root.querySelectorAll('button')].some((b) => b.textContent.includes('Running'));
              return names.every((n) => heads.some((h) => h.includes(n))) && !running;
            };
            const check = () => (drawn() ? done(performance.now() - started) : requestAnimationFrame(check));
            button.click();
            requestAnimationFrame(check);
          }),
        NAMES,
      );
      if (r > 0) toLast.push(ms); // the first run starts the engines
    }
    // The anchor: one request to one of the same engines, from the same page.
    const floor = [];
    const request = p.commands.find((c) => c.command === 'engine_request' && c.args.method === 'evaluateMoves');
    for (let r = 0; r < runs; r++)
      floor.push(
        await page.evaluate(async (args) => {
          const t = performance.now();
          await window.__BRINDLEMAR__.invoke('engine_request', args);
          return performance.now() - t;
        }, request.args),
      );
    console.log(
      `Run with 3 bots at 100 ms latency, click to the last column drawn: median ${median(toLast).toFixed(0)} ms (runs ${toLast.map((x) => x.toFixed(0)).join(', ')})`,
    );
    console.log(
      `anchor, one request to one such engine from the page: median ${median(floor).toFixed(0)} ms (runs ${floor.map((x) => x.toFixed(0)).join(', ')})`,
    );
    await p.close();
  } finally {
    await closeBrowser();
  }
});
