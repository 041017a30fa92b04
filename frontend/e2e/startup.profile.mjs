#!/usr/bin/env node
// Profiles the page's own start in preview mode, as startup.bench.mjs takes it
// (a warm start, from the address opened to the home screen drawn with its
// archive list): a CPU profile taken from before the page's first byte, and
// the renderer's main-thread script, style and layout times over the same
// stretch, averaged over the runs. A look at where the time goes, not a test.
//   node e2e/startup.profile.mjs <host-binary> [runs] [top]
import { rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { selfTimes } from './cpuProfile.mjs';
import { browserContext, closeBrowser, eventually, startHost, withToken } from './host.mjs';

const [binaryArg, runsArg, topArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/startup.profile.mjs <host-binary> [runs] [top]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 5);
const top = Number(topArg ?? 30);
const METRICS = ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration'];

async function profiledStart(root) {
  const host = await startHost(binary, { root });
  const context = await browserContext();
  const page = await context.newPage();
  // Started on the blank tab, the profiler follows it into the page's document.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  let listed = false;
  page.on('requestfinished', (req) => {
    if (req.method() === 'POST' && req.url().endsWith('/list_matches')) listed = true;
  });
  await page.goto(withToken(host.base + '/', host.token));
  await page.waitForSelector('[data-testid="home-screen"]');
  await eventually(() => listed, { timeout: 120000, interval: 5, what: 'the archive list read' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const { profile } = await cdp.send('Profiler.stop');
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  await context.close();
  await host.stop();
  return { host, profile, metrics };
}

// One start first makes the store's cluster and warms the browser.
const first = await profiledStart();
const taken = [];
for (let i = 0; i < runs; i++) taken.push(await profiledStart(first.host.root));
await closeBrowser();
rmSync(first.host.root, { recursive: true, force: true });

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
console.log(
  `main thread, mean of ${runs} warm starts: ` +
    METRICS.map((k) => `${k} ${(mean(taken.map((t) => t.metrics[k])) * 1000).toFixed(1)} ms`).join(', '),
);
const self = new Map();
for (const { profile } of taken)
  for (const [key, ms] of selfTimes(profile)) self.set(key, (self.get(key) ?? 0) + ms / runs);
console.log('self time per function, mean per start (ms):');
for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top))
  console.log(`${ms.toFixed(2).padStart(9)}  ${key}`);
