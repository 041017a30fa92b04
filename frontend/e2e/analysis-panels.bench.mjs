#!/usr/bin/env node
// Measures in headless Chromium against the real host: the bot comparison's
// Run with three entries of the test engine answering after 100 ms each, from
// the click to the last bot's column drawn; beside the anchor of one request
// to the same engine sent from the same page (the floor a run cannot beat);
// the matrix of 4 bots × 400 candidates (rows and verdict, the top view and
// every candidate drawn) beside plain rows and a plain table of the same
// size; and, browsing the played opening, a row click under "Top moves" to
// the frame painted with its preview on the board, beside the board's own
// "Before"/"After" redraw and the floor, a click that does nothing to the next
// frame painted. The board draws in the frame after a change, so each click
// lands at a random moment of the frame: the wait for the frame is part of
// what the user sees, the floor shows how much of it.
// A measurement, not a test: it reports and never fails on a number.
//   node e2e/analysis-panels.bench.mjs <host-binary> [runs]
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { closeBrowser, eventually, openPage } from './host.mjs';
import { FIXED_BYTES, enterSomePlay, moveLogRows, withEngineHost } from './playPage.mjs';
import { probeScript } from './probeScript.mjs';
import { anyPhase, median, p95, timed } from './frames.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/analysis-panels.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 5);
const figure = (xs) => `median ${median(xs).toFixed(2)} ms (${xs.length} runs)`;
const painted = (xs) => `median ${median(xs).toFixed(2)} ms, p95 ${p95(xs).toFixed(2)} ms (${xs.length} clicks)`;

/**
 * Clicks `count` times at the centre of what `pick` names (a function of the
 * document, as text), each at a random moment of the frame, and times each
 * click to the end of the first frame painted with the board's picture
 * changed; with `ignored`, a click on it (a place that does nothing) to the
 * next frame painted, the floor a click cannot beat.
 */
async function paintedClicks(page, pick, count, { ignored = false } = {}) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const box = await page.evaluate((pick) => {
      const target = new Function('document', `return ${pick}`)(document);
      window.__board = document.querySelector('[data-checker]').closest('svg').innerHTML;
      const r = target.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, pick);
    const ready = ignored
      ? '() => true'
      : `() => document.querySelector('[data-checker]').closest('svg').innerHTML !== window.__board`;
    out.push(
      await timed(
        page,
        'click',
        async () => {
          await anyPhase();
          await page.mouse.click(box.x, box.y);
        },
        ready,
      ),
    );
  }
  return out;
}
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

    // The matrix of 4 bots × 400 candidates, in the same page.
    await page.addScriptTag({ content: await probeScript('panelsProbe.ts', 'panelsProbe') });
    await page.waitForFunction(() => !!window.__panels);
    const matrix = await page.evaluate((count) => {
      const p = window.__panels;
      const out = { verdict: [], rows: [], top: [], every: [], topPlain: [], everyPlain: [], shape: {} };
      for (let i = 0; i < count + 1; i++) {
        const v = p.rowsAndVerdict();
        const r = p.anchorRows();
        const top = p.matrixDrawn(false);
        const every = p.matrixDrawn(true);
        const topPlain = p.plainTable(top.rows, top.cells);
        const everyPlain = p.plainTable(every.rows, every.cells);
        out.shape = { top: top.rows, every: every.rows };
        if (i === 0) continue; // the first round compiles the code
        out.verdict.push(v);
        out.rows.push(r);
        out.top.push(top.ms);
        out.every.push(every.ms);
        out.topPlain.push(topPlain);
        out.everyPlain.push(everyPlain);
      }
      return out;
    }, runs * 3);
    await drawer.getByRole('button', { name: 'Close comparison' }).click();

    // The played opening browsed "After": a row click to its preview on the board.
    await eventually(() => enterSomePlay(page), { timeout: 30000, what: 'a play of the opening' });
    await page.getByRole('button', { name: 'Finalize', exact: true }).click();
    const first = moveLogRows(page).first();
    await eventually(async () => (await first.count()) > 0, { what: 'the played turn' });
    await first.click();
    await page.getByRole('group', { name: 'Before or after' }).getByRole('button', { name: 'After' }).click();
    const rows = page.getByTestId('top-moves').locator('tbody tr');
    await eventually(async () => (await rows.count()) > 1, { timeout: 30000, what: 'the ranked plays' });
    // The same row clicked over and over: its preview, then the played turn again.
    const rowClicks = await paintedClicks(
      page,
      `document.querySelectorAll('[data-testid="top-moves"] tbody tr')[1]`,
      runs * 8,
    );
    const browseClicks = await paintedClicks(
      page,
      `[...document.querySelectorAll('[aria-label="Before or after"] button')].find((b) => b.getAttribute('aria-pressed') !== 'true')`,
      runs * 8,
    );
    const floorClicks = await paintedClicks(page, `document.querySelector('[data-testid="top-moves"] h4')`, runs * 8, {
      ignored: true,
    });

    console.log(
      `Run with 3 bots at 100 ms latency, click to the last column drawn: median ${median(toLast).toFixed(0)} ms (runs ${toLast.map((x) => x.toFixed(0)).join(', ')})`,
    );
    console.log(
      `anchor, one request to one such engine from the page: median ${median(floor).toFixed(0)} ms (runs ${floor.map((x) => x.toFixed(0)).join(', ')})`,
    );
    console.log(`4 bots x 400 candidates, rows and verdict: ${figure(matrix.verdict)}`);
    console.log(`  anchor, the same candidates as plain ranked rows: ${figure(matrix.rows)}`);
    console.log(`the top view drawn (${matrix.shape.top} rows): ${figure(matrix.top)}`);
    console.log(`  anchor, a plain table of as many rows and cells: ${figure(matrix.topPlain)}`);
    console.log(`every candidate drawn (${matrix.shape.every} rows): ${figure(matrix.every)}`);
    console.log(`  anchor, a plain table of as many rows and cells: ${figure(matrix.everyPlain)}`);
    console.log(
      `a row click under "Top moves" to the frame painted with its preview on the board: ${painted(rowClicks)}`,
    );
    console.log(`  anchor, "Before"/"After" to the frame painted with the board redrawn: ${painted(browseClicks)}`);
    console.log(
      `  floor, a click on the section's heading (it does nothing) to the next frame painted: ${painted(floorClicks)}`,
    );
    benchFigure('panels.compare_3_bots', median(toLast), 'ms', { anchor: median(floor) });
    benchFigure('panels.matrix_verdict', median(matrix.verdict), 'ms', { anchor: median(matrix.rows) });
    benchFigure('panels.matrix_top', median(matrix.top), 'ms', { anchor: median(matrix.topPlain) });
    benchFigure('panels.matrix_every', median(matrix.every), 'ms', { anchor: median(matrix.everyPlain) });
    benchFigure('panels.row_preview_painted', median(rowClicks), 'ms', { anchor: median(browseClicks) });
    await p.close();
  } finally {
    await closeBrowser();
  }
});
