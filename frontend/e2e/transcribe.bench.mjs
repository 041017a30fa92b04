#!/usr/bin/env node
// Measures the transcription screen in headless Chromium against the real host
// and the test engine. A measurement, not a test: it never fails on a number.
//  - A die key: the second die of a pair pressed, to the frame painted with
//    both dice drawn on the board.
//  - A finalised turn: Enter after a play dragged on the board, to the frame
//    painted with the turn in the move log.
// Each with gradings pending (an engine that answers each request after 10 s,
// one at a time: the fourteen turns before the timed one wait their turn),
// and, as the anchor, the same presses on a host whose engine answers at once,
// every grading landed before each press. Beside them, the floor: a key the
// screen ignores, to the next painted frame.
//  - A stored transcription of 300 turns: "Resume" clicked, to the frame
//    painted with its live board; and its auto-save after a takeback, the
//    page's save_match from request to answer, beside the same document
//    posted straight to the host (the host's share alone).
//   node e2e/transcribe.bench.mjs <host-binary> [samples]
import { randomUUID } from 'node:crypto';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { callCommand, closeBrowser, eventually, openPage } from './host.mjs';
import { withEngineHost } from './playPage.mjs';

const [binaryArg, samplesArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/transcribe.bench.mjs <host-binary> [samples]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const samples = Number(samplesArg ?? 15);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spinners = (page) => page.getByLabel('Waiting for evaluation…').count();
const logLength = (page) => page.locator('[data-testid="move-log"] [data-turn]').count();

async function drag(page, from, to) {
  const centre = async (n) => {
    const box = await page.locator(`[aria-label="Point ${n}"]`).first().boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const a = await centre(from);
  const b = await centre(to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y - 10, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
  await page.evaluate(() => document.activeElement?.blur?.());
}

/**
 * Does `act` and resolves with the time from the page's next `event` to the
 * frame painted once `ready` (a function's source, run in the page) holds.
 */
async function timed(page, event, act, ready) {
  await page.evaluate(
    ([type, source]) => {
      const holds = (0, eval)(source);
      window.__timed = new Promise((done) =>
        window.addEventListener(
          type,
          (e) => {
            const check = () =>
              holds()
                ? requestAnimationFrame(() => setTimeout(() => done(performance.now() - e.timeStamp), 0))
                : requestAnimationFrame(check);
            queueMicrotask(check);
          },
          { once: true, capture: true },
        ),
      );
    },
    [event, ready],
  );
  await act();
  return page.evaluate(() => window.__timed);
}

const timedPress = (page, key, ready) => timed(page, 'keydown', () => page.keyboard.press(key), ready);

const diceDrawn = `() => {
  const values = [...document.querySelectorAll('[data-die][data-value]')].map((d) => d.getAttribute('data-value'));
  return values.includes('3') && values.includes('1');
}`;
const loggedAfter = (n) => `() => document.querySelectorAll('[data-testid="move-log"] [data-turn]').length === ${n}`;

/** Fourteen fanned turns from the start (the board stays where it began), then `samples` times Bottom's 3-1 and a takeback. */
async function run(delayMs, settle) {
  return withEngineHost(
    binary,
    [{ id: 'grader', name: 'Grader', args: ['--family', 'gnubg', '--delay-ms', String(delayMs)], instances: 1 }],
    async (host) => {
      const p = await openPage(host, '/app/transcribe', { waitFor: '[data-testid="transcription-dashboard"]' });
      const { page } = p;
      try {
        // The graders are known once the engine has answered its first request.
        await eventually(() => p.answered.includes('engine_request'), { timeout: 60000, what: 'the grader' });
        await page.getByRole('button', { name: 'New transcription', exact: true }).click();
        await page.getByRole('button', { name: 'Start', exact: true }).click();
        await page.getByRole('group', { name: 'Enter dice' }).waitFor();
        const pairs = [
          [2, 1],
          [4, 3],
          [5, 2],
          [6, 4],
          [5, 3],
          [6, 2],
          [4, 1],
          [6, 3],
          [5, 4],
          [2, 1],
          [3, 2],
          [6, 5],
          [4, 2],
          [5, 1],
        ];
        for (const [i, [a, b]] of pairs.entries()) {
          await page.keyboard.press(String(a));
          await page.keyboard.press(String(b));
          await page.keyboard.press('f');
          await eventually(async () => (await logLength(page)) === i + 1, { what: `turn ${i + 1}` });
        }
        const out = { dieKey: [], finalise: [], floor: [], pending: [] };
        for (let i = 0; i < samples; i++) {
          if (settle) await eventually(async () => (await spinners(page)) === 0, { timeout: 60000, what: 'graded' });
          out.pending.push(await spinners(page));
          out.floor.push(await timedPress(page, 'Shift', '() => true'));
          await page.keyboard.press('3');
          out.dieKey.push(await timedPress(page, '1', diceDrawn));
          await drag(page, 8, 5);
          await drag(page, 6, 5);
          if (settle) await eventually(async () => (await spinners(page)) === 0, { timeout: 60000, what: 'graded' });
          out.finalise.push(await timedPress(page, 'Enter', loggedAfter(pairs.length + 1)));
          await page.keyboard.press('t');
          await eventually(async () => (await logLength(page)) === pairs.length, { what: 'the turn taken back' });
        }
        return out;
      } finally {
        await p.close();
      }
    },
  );
}

/** A 300-turn transcription stored, resumed and saved again, `samples` times each. */
async function longRun() {
  const vite = await createServer({
    configFile: false,
    root: resolve(dirname(fileURLToPath(import.meta.url)), '..'),
    logLevel: 'silent',
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
  });
  const model = await vite.ssrLoadModule('/model/index.ts');
  const { randomMatch } = await vite.ssrLoadModule('/model/testBoards.ts');
  const { toMatchDocument } = await vite.ssrLoadModule('/archive/document.ts');
  await vite.close();
  // The last game left open, so the match is still in progress.
  const source = randomMatch(300);
  const { winnerPlayer, pointsWon, ...open } = source.games.at(-1);
  const review = model.replayMatch({ ...source, games: [...source.games.slice(0, -1), open] });
  const turns = review.games.reduce((n, g) => n + g.turns.length, 0);
  const lastTurns = review.games.at(-1).turns.length;
  return withEngineHost(binary, [{ id: 'grader', name: 'Grader', args: ['--family', 'gnubg'] }], async (host) => {
    const out = { turns, resume: [], pageSave: [], straight: [] };
    for (let i = 0; i < samples; i++) {
      // Each under a name of its own: leaving the screen saves the one before once more.
      const doc = toMatchDocument(
        randomUUID(),
        { ...review, player1: `Sample ${i}` },
        [],
        [],
        null,
        'transcribed',
        null,
      );
      const started = performance.now();
      const answer = await callCommand(host, 'save_match', { doc });
      out.straight.push(performance.now() - started);
      if (answer.error) throw new Error(answer.error);

      const p = await openPage(host, '/app/transcribe', { waitFor: '[data-testid="transcription-dashboard"]' });
      const { page } = p;
      try {
        const row = page
          .getByTestId('in-progress')
          .locator('li')
          .filter({ hasText: `Sample ${i} vs` });
        await eventually(async () => (await row.count()) === 1, { what: 'the stored transcription' });
        out.resume.push(
          await timed(
            page,
            'click',
            () => row.getByRole('button', { name: 'Resume' }).click(),
            `() => document.querySelectorAll('[data-testid="move-log"] [data-turn]').length === ${lastTurns}`,
          ),
        );
        await page.keyboard.press('t');
        const saved = () =>
          page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/save_match')));
        await eventually(async () => (await saved()).length === 1, { what: 'the auto-save' });
        const [entry] = await saved();
        out.pageSave.push(entry.responseEnd - entry.startTime);
      } finally {
        await p.close();
      }
    }
    return out;
  });
}

try {
  const long = await longRun();
  const busy = await run(10000, false);
  const idle = await run(0, true);
  const row = (what, a, b) =>
    console.log(`${what.padEnd(44)} ${median(a).toFixed(1).padStart(7)} ms   ${median(b).toFixed(1).padStart(7)} ms`);
  console.log(
    `medians of ${samples} presses          gradings pending (${Math.min(...busy.pending)} to ${Math.max(...busy.pending)})   none pending`,
  );
  row('die key to both dice drawn', busy.dieKey, idle.dieKey);
  row('finalised turn to the logged, redrawn board', busy.finalise, idle.finalise);
  row('floor: an ignored key to the next frame', busy.floor, idle.floor);
  console.log(`a stored transcription of ${long.turns} turns, medians of ${samples}`);
  console.log(`  "Resume" to the live board painted          ${median(long.resume).toFixed(1).padStart(7)} ms`);
  console.log(`  auto-save: the page's save_match             ${median(long.pageSave).toFixed(1).padStart(7)} ms`);
  console.log(`  anchor: the same document posted straight    ${median(long.straight).toFixed(1).padStart(7)} ms`);
} finally {
  await closeBrowser();
}
