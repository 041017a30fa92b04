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
//   node e2e/transcribe.bench.mjs <host-binary> [samples]
import { resolve } from 'node:path';
import { closeBrowser, eventually, openPage } from './host.mjs';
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
 * Presses `key` and resolves with the time from its keydown to the frame
 * painted once `ready` (a function's source, run in the page) holds.
 */
async function timedPress(page, key, ready) {
  await page.evaluate((source) => {
    const holds = (0, eval)(source);
    window.__timed = new Promise((done) =>
      window.addEventListener(
        'keydown',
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
  }, ready);
  await page.keyboard.press(key);
  return page.evaluate(() => window.__timed);
}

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

try {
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
} finally {
  await closeBrowser();
}
