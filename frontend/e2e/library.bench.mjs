#!/usr/bin/env node
// Measures in headless Chromium against the real host: the library's first
// drawn board with 500 saved positions, opened from the loaded page, and the
// import of a 520-turn .mat (read, replay, save, open), each beside an anchor
// taken in the same run (a library of one entry opened the same way; gnubg -t
// importing the same file). A measurement, not a test: it reports and never
// fails on a number.
//   node e2e/library.bench.mjs <host-binary> [runs]
import { execFileSync } from 'node:child_process';
import { benchFigure } from './figures.mjs';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { timeRouteChange } from './archiveRoute.mjs';
import { callCommand, closeBrowser, openPage, startHost } from './host.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/library.bench.mjs <host-binary> [runs]');
  process.exit(2);
}
const runs = Number(runsArg ?? 3);
const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Twenty copies of the sample game: 520 turns.
const sample = readFileSync(join(frontend, 'public/sample.mat'), 'utf8');
const [head, game] = sample.split(/\n(?= Game 1\n)/);
// A money session keeps the score: each game's line carries the points so far.
// The sample's one game is won by Top (Bottom drops).
const won = Number(/Wins (\d+) point/.exec(game)[1]);
const scoreLine = /^ (\S+) : 0 +(\S+) : 0$/m;
const [, name1, name2] = scoreLine.exec(game);
const big =
  [
    head,
    ...Array.from({ length: 20 }, (_, g) => {
      const [a, b] = [0, g * won];
      const score = ` ${`${name1} : ${a}`.padEnd(31)}${name2} : ${b}`;
      return game
        .replace(' Game 1', ` Game ${g + 1}`)
        .replace(scoreLine, score)
        .trimEnd();
    }),
  ].join('\n\n') + '\n';

// The library from the loaded home screen, to its first card's board drawn.
const openLibrary = (host) => timeRouteChange(host, '/app/setup', '[data-testid="library-card"] svg');

const saveEntries = async (host, count) => {
  for (let i = 0; i < count; i++) {
    const ids = entryIds(i);
    await callCommand(host, 'save_position', {
      id: ids.id,
      name: `Position ${i}`,
      ...ids.pair,
      notes: null,
      now: new Date().toISOString(),
    });
  }
};

const host = await startHost(resolve(binaryArg));
const single = await startHost(resolve(binaryArg));
const folder = mkdtempSync(join(tmpdir(), 'br-bench-'));
try {
  // 500 distinct positions from gnubg's identifier fixtures; the anchor, a
  // library of one entry opened the same way in the same run.
  await saveEntries(host, 500);
  await saveEntries(single, 1);
  const cards = [];
  const anchor = [];
  for (let r = 0; r < runs; r++) {
    cards.push(await openLibrary(host));
    anchor.push(await openLibrary(single));
  }
  const list = (xs) => xs.map((c) => c.toFixed(0)).join(', ');
  console.log(
    `500-entry library, opened to its first board drawn: median ${median(cards).toFixed(0)} ms (runs ${list(cards)})`,
  );
  console.log(
    `anchor, a one-entry library opened the same way: median ${median(anchor).toFixed(0)} ms (runs ${list(anchor)})`,
  );

  const file = join(folder, 'big.mat');
  writeFileSync(file, big);
  const imports = [];
  const hostShares = [];
  for (let r = 0; r < runs; r++) {
    const p = await openPage(host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
    const notNow = p.page.getByRole('button', { name: 'Not now' });
    if (await notNow.count()) await notNow.click();
    const started = Date.now();
    await p.page.locator('input[type="file"]').setInputFiles(file);
    await p.page.waitForSelector('[data-testid="review-open"]', { timeout: 60000 });
    imports.push(Date.now() - started);
    // The host's share: the store's save and load of the match, as the page saw them.
    const hostShare = await p.page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => /\/(save_match|load_match)$/.test(e.name))
        .reduce((sum, e) => sum + (e.responseEnd - e.startTime), 0),
    );
    hostShares.push(Math.round(hostShare));
    await p.close();
  }
  const g0 = Date.now();
  execFileSync('/usr/games/gnubg', ['-t', '-q'], {
    input: `import mat "${file}"\n`,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  const gnubg = Date.now() - g0;
  console.log(
    `import of a 520-turn .mat (read, replay, save, open): median ${median(imports)} ms (runs ${imports.join(', ')})`,
  );
  console.log(
    `  of which save_match and load_match, from request to answer: median ${median(hostShares)} ms (runs ${hostShares.join(', ')})`,
  );
  console.log(`anchor, gnubg -t starting and importing the same file: ${gnubg} ms`);
  benchFigure('library.open_500', median(cards), 'ms', { anchor: median(anchor) });
  benchFigure('library.import_520_turns', median(imports), 'ms', { anchor: gnubg });
} finally {
  await closeBrowser();
  await host.dispose();
  await single.dispose();
  rmSync(folder, { recursive: true, force: true });
}

// 500 distinct identifier pairs from gnubg's fixtures (300 positions, each
// with one or two of their match identifiers), with version-4 ids.
function entryIds(k) {
  const ids = JSON.parse(readFileSync(join(frontend, 'model/fixtures/ids.json'), 'utf8'));
  const hex = randomBytes(16).toString('hex');
  return {
    id: `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-8${hex.slice(17, 20)}-${hex.slice(20)}`,
    pair: { positionId: ids[k % 300].positionId, matchId: ids[((k % 300) + Math.floor(k / 300)) % 300].matchIdClean },
  };
}
