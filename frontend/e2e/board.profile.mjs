#!/usr/bin/env node
// Profiles the board's bench run in headless Chromium: the functions with the
// most self time (a CPU profile) and where the main thread and the raster
// threads spent the run (a timeline trace: script, style, layout, paint,
// raster). A look at where the time goes, not a test.
//   node e2e/board.profile.mjs <host-binary> [updates] [top]
import { resolve } from 'node:path';
import { closeBrowser, startHost } from './host.mjs';
import { openBoardPage } from './boardPage.mjs';
import { selfTimes, timelineTotals } from './cpuProfile.mjs';

const [binaryArg, updatesArg, topArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/board.profile.mjs <host-binary> [updates] [top]');
  process.exit(2);
}
const updates = Number(updatesArg ?? 60);
const top = Number(topArg ?? 25);

const host = await startHost(resolve(binaryArg));
try {
  const p = await openBoardPage(host, `bench&updates=${updates}&hold`);
  const cdp = await p.context.newCDPSession(p.page);
  await p.page.waitForSelector('body[data-bench="ready"]', { timeout: 30000 });
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const traced = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', {
    categories: 'devtools.timeline,disabled-by-default-devtools.timeline',
    transferMode: 'ReportEvents',
  });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await p.page.evaluate(() => window.__benchGo());
  await p.page.waitForSelector('body[data-bench="done"]', { timeout: 60000 });
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Tracing.end');
  await traced;
  await p.close();
  const fmt = (v) => v.toFixed(2).padStart(9);
  console.log(`self time per function over ${updates} updates (ms):`);
  for (const [k, v] of selfTimes(profile).slice(0, top)) console.log(`${fmt(v)}  ${k}`);
  console.log('timeline totals (ms):');
  for (const [k, v] of timelineTotals(events).slice(0, top)) console.log(`${fmt(v)}  ${k}`);
} finally {
  await closeBrowser();
  await host.dispose();
}
