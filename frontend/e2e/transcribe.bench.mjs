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
// screen ignores, to the next painted frame. Each also as its work alone: the
// time less the page's idle wait for the frame to begin, which no redraw shortens.
//  - A stored transcription of 300 turns: "Resume" clicked, to the frame
//    painted with its live board (and of it the host's load_match, from the
//    request to its answer); and its auto-save after a takeback, the
//    page's save_match from request to answer, beside the same document
//    posted straight to the host (the host's share alone).
//   node e2e/transcribe.bench.mjs <host-binary> [samples]
import { randomUUID } from 'node:crypto';
import { benchFigure } from './figures.mjs';
import { resolve } from 'node:path';
import { callCommand, closeBrowser, eventually, openPage } from './host.mjs';
import { withEngineHost } from './playPage.mjs';
import {
  OPENING_TURNS,
  diceDrawn,
  loggedAfter,
  longTranscription,
  playAndTakeBack,
  spinners,
  withRecording,
} from './transcribe.page.mjs';
import { median, p95, timed, timedWork } from './frames.mjs';

const [binaryArg, samplesArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/transcribe.bench.mjs <host-binary> [samples]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const samples = Number(samplesArg ?? 15);
/** Fourteen fanned turns from the start, then `samples` times Bottom's 3-1 and a takeback. */
const run = (delayMs, settle) =>
  withRecording(binary, delayMs, async (page) => {
    const out = { dieKey: [], finalise: [], floor: [], pending: [] };
    const work = { dieKey: [], finalise: [], floor: [] };
    const timeInto = async (what, event, act, ready) => {
      const t = await timedWork(page, event, act, ready);
      out[what].push(t.total);
      work[what].push(t.work);
    };
    const graded = async () => {
      if (settle) await eventually(async () => (await spinners(page)) === 0, { timeout: 60000, what: 'graded' });
    };
    for (let i = 0; i < samples; i++) {
      await graded();
      out.pending.push(await spinners(page));
      await timeInto('floor', 'keydown', () => page.keyboard.press('Shift'), '() => true');
      await playAndTakeBack(page, {
        onDie: (press) => timeInto('dieKey', 'keydown', press, diceDrawn),
        beforeEnter: graded,
        onEnter: (press) => timeInto('finalise', 'keydown', press, loggedAfter(OPENING_TURNS + 1)),
      });
    }
    return { ...out, work };
  });

/** A 300-turn transcription stored, resumed and saved again, `samples` times each. */
async function longRun() {
  const { review, turns, lastTurns, toMatchDocument } = await longTranscription(300);
  return withEngineHost(binary, [{ id: 'grader', name: 'Grader', args: ['--family', 'gnubg'] }], async (host) => {
    const out = { turns, resume: [], load: [], pageSave: [], straight: [] };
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
        const [loadEntry] = await page.evaluate(() =>
          performance
            .getEntriesByType('resource')
            .filter((e) => e.name.endsWith('/load_match'))
            .map((e) => e.responseEnd - e.startTime),
        );
        out.load.push(loadEntry);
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
  const fig = (xs) => `${median(xs).toFixed(1).padStart(5)} / ${p95(xs).toFixed(1).padStart(5)} ms`;
  const workRow = (what, key) => console.log(`${what.padEnd(44)} ${fig(busy.work[key])}   ${fig(idle.work[key])}`);
  console.log('their work alone, less the idle wait for the frame (median / p95)');
  workRow('die key to both dice drawn', 'dieKey');
  workRow('finalised turn to the logged, redrawn board', 'finalise');
  workRow('floor: an ignored key to the next frame', 'floor');
  console.log(`a stored transcription of ${long.turns} turns, medians of ${samples}`);
  console.log(`  "Resume" to the live board painted          ${median(long.resume).toFixed(1).padStart(7)} ms`);
  console.log(`    of it, load_match from request to answer   ${median(long.load).toFixed(1).padStart(7)} ms`);
  console.log(`  auto-save: the page's save_match             ${median(long.pageSave).toFixed(1).padStart(7)} ms`);
  console.log(`  anchor: the same document posted straight    ${median(long.straight).toFixed(1).padStart(7)} ms`);
  benchFigure('transcribe.die_key_work_p95', p95(busy.work.dieKey), 'ms', { anchor: p95(busy.work.floor), target: 16 });
  benchFigure('transcribe.finalise_work_p95', p95(busy.work.finalise), 'ms', {
    anchor: p95(busy.work.floor),
    target: 16,
  });
  benchFigure('transcribe.resume_painted', median(long.resume), 'ms');
  benchFigure('transcribe.auto_save', median(long.pageSave), 'ms', { anchor: median(long.straight) });
} finally {
  await closeBrowser();
}
