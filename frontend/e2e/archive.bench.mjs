#!/usr/bin/env node
// Measures in headless Chromium against the real host: the review route's
// archive list with 10,000 stored matches, from the route change on the
// loaded page to the frame after its first rows are in the document, beside
// an anchor taken in the same run (a host with one stored match, opened the
// same way). A measurement, not a test: it reports and never fails on a number.
//   node e2e/archive.bench.mjs <host-binary> [runs]
import { randomUUID } from 'node:crypto';
import { benchFigure } from './figures.mjs';
import { resolve } from 'node:path';
import { timeRouteChange } from './archiveRoute.mjs';
import { callCommand, closeBrowser, startHost } from './host.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/archive.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const runs = Number(runsArg ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A finished 7-point match of two games, graded, as the list reads it.
const matchDoc = (i) => {
  const id = randomUUID();
  return {
    match: {
      id,
      length: 7,
      player_bottom: `Player ${i}`,
      player_top: 'Bot',
      source: 'played',
      ended_utc: new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString(),
    },
    games: [
      { game_id: 1, winner: false, points_won: 4 },
      { game_id: 2, winner: true, points_won: 3 },
    ],
    matchEvals: [
      { engine_id: 1, is_top_player: false, pr_overall: 5 + (i % 7) },
      { engine_id: 1, is_top_player: true, pr_overall: 7 },
    ],
  };
};

async function store(host, count) {
  // A few saves in flight at once; the host answers them in order.
  const inFlight = 8;
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      const r = await callCommand(host, 'save_match', { doc: matchDoc(i) });
      if (r.error) throw new Error(`save_match: ${r.error}`);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
}

// The review route from the loaded home screen, to its first row drawn.
const openArchive = (host) => timeRouteChange(host, '/app/review', '[data-testid="archive-row"]', 'list_matches');

const host = await startHost(resolve(binaryArg));
const single = await startHost(resolve(binaryArg));
try {
  await store(host, 10000);
  await store(single, 1);
  const list = [];
  const reads = [];
  const anchor = [];
  for (let r = 0; r < runs; r++) {
    const opened = await openArchive(host);
    list.push(opened.ms);
    reads.push(opened.share);
    anchor.push((await openArchive(single)).ms);
  }
  const shown = (xs) => xs.map((c) => c.toFixed(0)).join(', ');
  console.log(
    `archive of 10,000 matches, review route to its first rows drawn: median ${median(list).toFixed(0)} ms (runs ${shown(list)})`,
  );
  console.log(
    `  of which list_matches, from request to answer: median ${median(reads).toFixed(0)} ms (runs ${shown(reads)})`,
  );
  console.log(
    `anchor, an archive of one match opened the same way: median ${median(anchor).toFixed(0)} ms (runs ${shown(anchor)})`,
  );
  benchFigure('archive.list_10k_drawn', median(list), 'ms', { anchor: median(anchor) });
  benchFigure('archive.list_10k_read', median(reads), 'ms');
} finally {
  await closeBrowser();
  await host.dispose();
  await single.dispose();
}
