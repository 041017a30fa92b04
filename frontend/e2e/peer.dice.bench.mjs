#!/usr/bin/env node
// verifyDiceRecord of a 1,000-roll record in headless Chromium, in a page the
// real host serves, beside the bare digests of the same record (two SHA-256
// and one HMAC block per roll, nothing checked) in the same page. Medians of
// the rounds; a measurement, it never fails on a number.
//   node e2e/peer.dice.bench.mjs <host-binary> [rounds]
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { closeBrowser, openPage, startHost } from './host.mjs';
import { probeScript } from './probeScript.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/peer.dice.bench.mjs <host-binary> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 9);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const host = await startHost(resolve(binaryArg));
try {
  const p = await openPage(host, '/');
  await p.page.addScriptTag({ content: await probeScript('peer.probe.ts', 'peerDiceProbe') });
  const { verify, anchor } = await p.page.evaluate((n) => window.__dice.time(1000, n), rounds);
  console.log(`verifyDiceRecord, 1,000 rolls in Chromium: ${median(verify).toFixed(1)} ms median of ${rounds}`);
  console.log(`anchor, the bare digests of the same record: ${median(anchor).toFixed(1)} ms`);
  benchFigure('peer.dice_check_1000_rolls', median(verify), 'ms', { anchor: median(anchor) });
  await p.close();
} finally {
  await host.dispose();
  await closeBrowser();
}
