// The transcription screen driven in Chromium, shared by its benchmark and its
// profile (and the browser suite's fanned dice): a recording opened with a
// grader of a given delay and fourteen fanned turns typed, and the board's drags.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { eventually, openPage } from './host.mjs';
import { withEngineHost } from './playPage.mjs';

export const spinners = (page) => page.getByLabel('Waiting for evaluation…').count();
export const logLength = (page) => page.locator('[data-testid="move-log"] [data-turn]').count();

export async function drag(page, from, to) {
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

export const diceDrawn = `() => {
  const values = [...document.querySelectorAll('[data-die][data-value]')].map((d) => d.getAttribute('data-value'));
  return values.includes('3') && values.includes('1');
}`;
export const loggedAfter = (n) =>
  `() => document.querySelectorAll('[data-testid="move-log"] [data-turn]').length === ${n}`;

/** Dice typed and fanned from the start: none of them can be refused. */
export const FANNED_PAIRS = [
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
/** The turns `withRecording` types before handing the page over. */
export const OPENING_TURNS = FANNED_PAIRS.length;

/**
 * A host whose grader answers each request after `delayMs`, one at a time, and
 * its transcription screen with fourteen fanned turns recorded (the board stays
 * where it began); `fn(page)` runs on it.
 */
export const withRecording = (binary, delayMs, fn) =>
  withEngineHost(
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
        for (const [i, [a, b]] of FANNED_PAIRS.entries()) {
          await page.keyboard.press(String(a));
          await page.keyboard.press(String(b));
          await page.keyboard.press('f');
          await eventually(async () => (await logLength(page)) === i + 1, { what: `turn ${i + 1}` });
        }
        return await fn(page, p);
      } finally {
        await p.close();
      }
    },
  );

/** Bottom's 3-1 typed (the second die timed by `onDie`), played 8/5 6/5, finalised (timed by `onEnter`) and taken back. */
export async function playAndTakeBack(page, { onDie, onEnter, beforeEnter = async () => {} }) {
  await page.keyboard.press('3');
  await onDie(() => page.keyboard.press('1'));
  await drag(page, 8, 5);
  await drag(page, 6, 5);
  await beforeEnter();
  await onEnter(() => page.keyboard.press('Enter'));
  await page.keyboard.press('t');
  await eventually(async () => (await logLength(page)) === OPENING_TURNS, { what: 'the turn taken back' });
}

/**
 * A random match of about `size` turns with its last game left open, so it is still in progress:
 * its replay, its turn counts and the archive's mapping to store it with.
 */
export async function longTranscription(size) {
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
  const source = randomMatch(size);
  const { winnerPlayer, pointsWon, ...open } = source.games.at(-1);
  const review = model.replayMatch({ ...source, games: [...source.games.slice(0, -1), open] });
  const turns = review.games.reduce((n, g) => n + g.turns.length, 0);
  return { review, turns, lastTurns: review.games.at(-1).turns.length, toMatchDocument };
}
