#!/usr/bin/env node
// Measures the board in headless Chromium: 60 position updates of a game,
// each drawn at once and then a frame awaited. Prints the time each update
// took to render and the time between frames, beside the time between
// frames of the same page at rest. A measurement, not a test:
// it reports and never fails on a number.
//   node e2e/board.bench.mjs <host-binary> [updates]
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { closeBrowser, startHost } from './host.mjs';
import { openBoardPage } from './boardPage.mjs';

const [binaryArg, updatesArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/board.bench.mjs <host-binary> [updates]');
  process.exit(2);
}
const updates = Number(updatesArg ?? 60);
const host = await startHost(resolve(binaryArg));
try {
  const p = await openBoardPage(host, `bench&updates=${updates}`);
  await p.page.waitForSelector('body[data-bench="done"]', { timeout: 30000 });
  const frames = await p.page.evaluate(() => window.__benchResult);
  // The measuring stick: the gap between frames of the same page when
  // nothing on it changes, taken in the same browser right after.
  const idle = await p.page.evaluate(
    (count) =>
      new Promise((done) => {
        const gaps = [];
        let last = 0;
        const tick = (t) => {
          if (last) gaps.push(t - last);
          last = t;
          if (gaps.length < count) requestAnimationFrame(tick);
          else done(gaps);
        };
        requestAnimationFrame(tick);
      }),
    updates,
  );
  await p.close();
  const fmt = (v) => v.toFixed(2).padStart(7);
  console.log('update  render ms  frame ms');
  frames.forEach((f, i) => console.log(`${String(i + 1).padStart(6)}  ${fmt(f.render)}    ${fmt(f.frame)}`));
  const renders = frames.map((f) => f.render).sort((a, b) => a - b);
  const gaps = frames.map((f) => f.frame).sort((a, b) => a - b);
  const stat = (xs) =>
    `mean ${(xs.reduce((a, b) => a + b, 0) / xs.length).toFixed(2)} ms, median ${xs[Math.floor(xs.length / 2)].toFixed(2)} ms, max ${xs[xs.length - 1].toFixed(2)} ms`;
  console.log(`render: ${stat(renders)}`);
  console.log(`frame:  ${stat(gaps)}`);
  const medianOf = (xs) => xs[Math.floor(xs.length / 2)];
  const idleFrame = medianOf(idle.sort((a, b) => a - b));
  benchFigure('board.render', medianOf(renders), 'ms', { anchor: idleFrame, target: 16 });
  benchFigure('board.frame', medianOf(gaps), 'ms', { anchor: idleFrame });
  console.log(
    `updates whose render exceeded the 16 ms frame budget: ${renders.filter((r) => r > 16).length} of ${frames.length}`,
  );
} finally {
  await closeBrowser();
  await host.dispose();
}
