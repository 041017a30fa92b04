#!/usr/bin/env node
// Measures in headless Chromium against the real host: the setup screen's
// first drawn cards with 500 saved positions, and the import of a 520-turn
// .mat (read, replay, save, open), each beside an anchor taken in the same
// run (the frame's first paint; gnubg -t importing the same file). A
// measurement, not a test: it reports and never fails on a number.
//   node e2e/library.bench.mjs <host-binary> [runs]
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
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

const host = await startHost(resolve(binaryArg));
const folder = mkdtempSync(join(tmpdir(), 'br-bench-'));
try {
  // 500 distinct positions: one checker of Top walked over the board, scores varied.
  for (let i = 0; i < 500; i++) {
    const ids = entryIds(i);
    await callCommand(host, 'save_position', {
      id: ids.id,
      name: `Position ${i}`,
      ...ids.pair,
      notes: null,
      now: new Date().toISOString(),
    });
  }
  const cards = [];
  const paints = [];
  for (let r = 0; r < runs; r++) {
    const p = await openPage(host, '/app/setup', { waitFor: null });
    const t = await p.page.evaluate(
      () =>
        new Promise((done) => {
          const check = () => {
            const card = document.querySelector('[data-testid="library-card"] svg');
            if (card)
              done({
                cards: performance.now(),
                paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
              });
            else requestAnimationFrame(check);
          };
          check();
        }),
    );
    cards.push(t.cards);
    paints.push(t.paint);
    await p.close();
  }
  console.log(
    `500-entry library, first drawn card after navigation: median ${median(cards).toFixed(0)} ms (runs ${cards.map((c) => c.toFixed(0)).join(', ')})`,
  );
  console.log(`anchor, the page's first contentful paint in the same loads: median ${median(paints).toFixed(0)} ms`);

  const file = join(folder, 'big.mat');
  writeFileSync(file, big);
  const imports = [];
  for (let r = 0; r < runs; r++) {
    const p = await openPage(host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
    const notNow = p.page.getByRole('button', { name: 'Not now' });
    if (await notNow.count()) await notNow.click();
    const started = Date.now();
    await p.page.locator('input[type="file"]').setInputFiles(file);
    await p.page.waitForSelector('[data-testid="review-open"]', { timeout: 60000 });
    imports.push(Date.now() - started);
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
  console.log(`anchor, gnubg -t starting and importing the same file: ${gnubg} ms`);
} finally {
  await closeBrowser();
  await host.dispose();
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
