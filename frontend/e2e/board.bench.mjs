#!/usr/bin/env node
// Measures the board in headless Chromium: 60 position updates of a game,
// each drawn at once and then a frame awaited. Prints the time each update
// took to render and the time between frames. A measurement, not a test:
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
  benchFigure('board.render', medianOf(renders), 'ms', { target: 16 });
  benchFigure('board.frame', medianOf(gaps), 'ms');
  console.log(
    `updates whose render exceeded the 16 ms frame budget: ${renders.filter((r) => r > 16).length} of ${frames.length}`,
  );
} finally {
  await closeBrowser();
  await host.dispose();
}
