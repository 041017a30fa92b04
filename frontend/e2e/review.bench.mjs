#!/usr/bin/env node
// Measures the review screen in headless Chromium against the real host and
// the test engine. A measurement, not a test: it never fails on a number.
//  - "Analyze match" on a 60-turn game whose engine answers after 20 ms, click
//    to "Re-analyze", at 4 instances and at 1, and the longest task meanwhile:
//    a money game, which asks a cube decision beside nearly every play, and a
//    game of a 1-point match, where the cube is dead and each turn asks once.
//    Anchor: the same engine requests fetched straight by the page as many at
//    a time, the floor that the browser's own round trips set; beside it the
//    same sent from outside the browser.
//  - A graded 300-turn match of 10 games: the load reply to the first game
//    drawn, a game switch and the statistics dialog, each to the frame
//    painted after it; anchor: the same match stored without its grades.
//    Beside them the host's reply that comes before the first, sent to its
//    last byte.
//  - A graded 150-turn game: ArrowRight to the frame painted with the next
//    turn (p95), and the win-chance chart redrawn alone (its pointer readout);
//    anchor: ArrowRight on the same game without grades. Each press lands at
//    a random moment of the frame, and beside them the floor: an ignored key
//    to the next frame painted. Each is also given as its work, less the idle
//    wait for the first frame to begin (which no redraw can shorten): the
//    budget is judged on that. Last, the move log wheeled from its first turn
//    to its last, frames dropped, beside as many frames without the wheel.
//   node e2e/review.bench.mjs <host-binary> [presses] [grading,match,browse]
// REVIEW_GRADING=money|dead picks one grading case, REVIEW_GRADING_ROUNDS its runs (3).
// REVIEW_PROFILE=<dir> also profiles each measured stretch (see review.profile.mjs).
import { benchFigure } from './figures.mjs';
import { resolve } from 'node:path';
import { callCommand, closeBrowser, eventually, openPage } from './host.mjs';
import { arm, armed, grade, imported, loadModel, matText, straight, straightFromPage } from './reviewMatch.mjs';
import { withEngineHost } from './playPage.mjs';
import { profile } from './review.profile.mjs';
import { anyPhase, median, p95, timedWork } from './frames.mjs';
import { wheelThrough } from './wheelFrames.mjs';

const [binaryArg, pressesArg, partsArg] = process.argv.slice(2);
const parts = new Set((partsArg ?? 'grading,match,browse').split(','));
const profileDir = process.env.REVIEW_PROFILE;
if (!binaryArg) {
  console.error('usage: node e2e/review.bench.mjs <host-binary> [presses]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const presses = Number(pressesArg ?? 60);
const ms = (v) => `${v.toFixed(1)} ms`;

const model = await loadModel();

// In the page: from an input event (or the load reply) to the end of the first frame painted with
// `ready()` holding. It is asked in each frame's callbacks: what holds there is painted in that
// frame, whose end is the task posted from them (asked again a frame later, it counted a frame more).
const FRAME_PROBE = `window.__frameAfter = (ready, from) => new Promise((resolve) => {
  const end = performance.now() + 5000;
  const done = () => setTimeout(() => resolve(performance.now() - from()), 0);
  const check = (inFrame) => ready() ? (inFrame ? done() : requestAnimationFrame(done))
                    : performance.now() > end ? resolve(null) : requestAnimationFrame(() => check(true));
  check(false);
});`;

async function gradingRun(instances, matchLength) {
  return withEngineHost(
    binary,
    [{ id: 'slow', name: 'Slow', args: ['--family', 'gnubg', '--delay-ms', '20'], instances }],
    async (host, work) => {
      // 60 turns either way: the money game's last two are its double and drop.
      const { p } = await imported(
        host,
        work,
        'sixty.mat',
        matText(model, 1, matchLength === 1 ? 60 : 58, matchLength),
      );
      const turns = await p.page.locator('[data-testid="move-log"] [data-turn]').count();
      const before = p.commands.length;
      const profiled = await profile(p.page, profileDir);
      const page = await grade(p.page);
      await profiled(`grading-${instances}`);
      const asked = p.commands.slice(before);
      const anchor = await straightFromPage(p.page, host, asked, instances);
      const outside = await straight(host, asked, instances);
      await p.close();
      return { turns, page, anchor, outside };
    },
  );
}

/**
 * Press `key` at a random moment of the frame and time it to the end of the
 * first frame painted with the turn counter changed (the key is let go after
 * that, as a person's finger comes up some frames later); an ignored key, to the
 * next frame painted (the floor a press cannot beat). Resolves with
 * `timedWork`'s `{ total, work }`: the redraw's own cost is `work`, as `total`
 * also holds the wait for the frame to begin.
 */
const timedKey = async (page, key, ignored = false) => {
  const was = await page.getByTestId('turn-counter').innerText();
  const ready = ignored
    ? '() => true'
    : `() => document.querySelector('[data-testid="turn-counter"]').textContent !== ${JSON.stringify(was)}`;
  return timedWork(
    page,
    'keydown',
    async () => {
      await anyPhase();
      await page.keyboard.down(key);
    },
    ready,
  ).finally(() => page.keyboard.up(key));
};

/** Moves the pointer at a random moment of the frame, timed like `timedKey`. */
const timedMove = (page, x, y, ready) =>
  timedWork(
    page,
    'pointermove',
    async () => {
      await anyPhase();
      await page.mouse.move(x, y);
    },
    ready,
  );

async function browseRun() {
  return withEngineHost(
    binary,
    [{ id: 'fast', name: 'Fast', args: ['--family', 'gnubg'], instances: 4 }],
    async (host, work) => {
      const text = matText(model, 1, 148, 0);
      const plain = await imported(host, work, 'plain.mat', text);
      const graded = await imported(host, work, 'graded.mat', text);
      await grade(graded.p.page);
      const out = {};
      for (const [name, { p }] of Object.entries({ graded, plain })) {
        const page = p.page;
        await page.locator('body').click({ position: { x: 1, y: 1 } });
        await page.keyboard.press('Home');
        const times = [];
        const floor = [];
        // Past the last turn a press changes nothing and would be waited for in vain.
        const steps = Math.min(presses, (await page.locator('[data-testid="move-log"] [data-turn]').count()) - 1);
        const profiled = await profile(page, profileDir);
        for (let i = 0; i < steps; i++) {
          times.push(await timedKey(page, 'ArrowRight'));
          floor.push(await timedKey(page, 'Shift', true));
        }
        await profiled(`arrow-${name}`, steps);
        out[name] = times.map((t) => t.total);
        out[`${name}Work`] = times.map((t) => t.work);
        out[`${name}Floor`] = floor.map((t) => t.total);
        out[`${name}FloorWork`] = floor.map((t) => t.work);
        out[`${name}Turns`] = await page.locator('[data-testid="move-log"] [data-turn]').count();
        // The log wheeled from its first turn to its last, a notch a frame.
        out[`${name}Wheel`] = [];
        for (let r = 0; r < 3; r++) out[`${name}Wheel`].push(await wheelThrough(page, '[data-testid="move-log"]'));
      }
      // The chart alone: the pointer moved over it draws its readout.
      const page = graded.p.page;
      const plot = page.getByRole('slider', { name: 'Win chance by turn — click to jump' });
      const box = await plot.boundingBox();
      out.chart = [];
      for (let i = 0; i < presses; i++) {
        const x = box.x + 2 + ((i * 37) % Math.max(1, Math.floor(box.width - 4)));
        await page.evaluate(
          () => (window.__chart = document.querySelector('[data-testid="win-chance-chart"]').innerHTML),
        );
        out.chart.push(
          await timedMove(
            page,
            x,
            box.y + box.height / 2,
            `() => document.querySelector('[data-testid="win-chance-chart"]').innerHTML !== window.__chart`,
          ),
        );
      }
      // The floor of a pointer move: over the chart's caption, where nothing follows the pointer.
      const caption = await page.getByTestId('win-chance-chart').locator('figcaption').boundingBox();
      const at = (i) => [caption.x + 4 + (i % 2) * Math.min(40, caption.width / 2), caption.y + caption.height / 2];
      await page.mouse.move(...at(1));
      out.pointerFloor = [];
      for (let i = 0; i < presses; i++) out.pointerFloor.push(await timedMove(page, ...at(i), '() => true'));
      for (const key of ['chart', 'pointerFloor']) {
        out[`${key}Work`] = out[key].map((t) => t.work);
        out[key] = out[key].map((t) => t.total);
      }
      await plain.p.close();
      await graded.p.close();
      return out;
    },
  );
}

async function matchRun() {
  return withEngineHost(
    binary,
    [{ id: 'fast', name: 'Fast', args: ['--family', 'gnubg'], instances: 4 }],
    async (host, work) => {
      const text = matText(model, 10, 28, 25);
      const graded = await imported(host, work, 'ten.mat', text);
      await grade(graded.p.page);
      await graded.p.page.getByRole('button', { name: 'Save match' }).click();
      await eventually(
        async () => (await callCommand(host, 'list_matches')).result.some((m) => m.id === graded.id && m.engineLabel),
        { timeout: 120000, what: 'the graded match saved' },
      );
      const plain = await imported(host, work, 'plain.mat', text);
      const turns = await graded.p.page.locator('[data-testid="move-log"] [data-turn]').count();
      await graded.p.close();
      await plain.p.close();
      const out = { load: {}, host: {}, game: {}, stats: {} };
      for (const [name, id] of Object.entries({ graded: graded.id, plain: plain.id })) {
        for (const key of Object.keys(out)) out[key][name] = [];
        for (let round = 0; round < 5; round++) {
          const p = await openPage(host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
          const page = p.page;
          await page.addScriptTag({ content: FRAME_PROBE });
          const row = page.locator(`[data-testid="archive-row"][data-match="${id}"]`);
          await row.waitFor({ timeout: 60000 });
          const profiledLoad = round === 0 ? await profile(page, profileDir) : async () => {};
          // Watched from the click, not from the report of the reply: that report may come after
          // the frame that drew the game, and the frame after it would be counted.
          await arm(page, () =>
            window.__frameAfter(
              () => document.querySelectorAll('[data-testid="move-log"] [data-turn]').length > 0,
              () => performance.getEntriesByType('resource').find((x) => x.name.endsWith('/load_match')).responseEnd,
            ),
          );
          await row.getByTitle('Review this match').click();
          out.load[name].push(await armed(page));
          // The host's share before it: the request sent to the reply's last byte.
          out.host[name].push(
            await page.evaluate(() => {
              const r = performance.getEntriesByType('resource').find((x) => x.name.endsWith('/load_match'));
              return r.responseEnd - r.startTime;
            }),
          );
          await profiledLoad(`load-${name}`);
          const profiled = round === 0 ? await profile(page, profileDir) : async () => {};
          const selector = page.getByTitle('Which game of the match to review');
          // Every game has as many turns, so the counter reads the same: the move log tells the games apart.
          const shown = await page.getByTestId('move-log').textContent();
          await arm(
            page,
            (shown) =>
              new Promise((resolve) =>
                document.addEventListener(
                  'change',
                  (e) =>
                    resolve(
                      window.__frameAfter(
                        () => document.querySelector('[data-testid="move-log"]').textContent !== shown,
                        () => e.timeStamp,
                      ),
                    ),
                  { once: true, capture: true },
                ),
              ),
            shown,
          );
          await selector.selectOption({ label: 'Game 2' });
          out.game[name].push(await armed(page));
          await profiled(`switch-${name}`);
          if (name === 'graded') {
            await arm(
              page,
              () =>
                new Promise((resolve) =>
                  document.addEventListener(
                    'click',
                    (e) =>
                      resolve(
                        window.__frameAfter(
                          () => !!document.querySelector('dialog[open] [data-row="pr"]'),
                          () => e.timeStamp,
                        ),
                      ),
                    { once: true, capture: true },
                  ),
                ),
            );
            await page.getByRole('button', { name: 'Statistics' }).click();
            out.stats[name].push(await armed(page));
          }
          await p.close();
        }
      }
      out.turns = turns;
      out.bytes = JSON.stringify((await callCommand(host, 'load_match', { id: graded.id })).result).length;
      return out;
    },
  );
}

try {
  // A money game asks a cube decision at nearly every turn besides its play; in a 1-point match
  // the cube is dead, so one request a turn.
  // Each case on a new host, its engines not yet started, as a user's first grading finds them.
  const rounds = Number(process.env.REVIEW_GRADING_ROUNDS ?? 3);
  const kinds = { money: [0, 'money game'], dead: [1, 'game of a 1-point match'] };
  const chosen = (process.env.REVIEW_GRADING ?? 'money,dead').split(',').map((k) => kinds[k]);
  for (const [matchLength, kind] of parts.has('grading') ? chosen : [])
    for (const instances of [4, 1]) {
      const runs = [];
      for (let i = 0; i < rounds; i++) runs.push(await gradingRun(instances, matchLength));
      const spread = (f) => `${ms(median(runs.map(f)))} median (${runs.map((r) => f(r).toFixed(0)).join(', ')})`;
      console.log(
        `review, "Analyze match" on a ${runs[0].turns}-turn ${kind} at 20 ms engine latency, ${instances} instance(s), ` +
          `${rounds} runs: ${spread((r) => r.page.wall)} click to "Re-analyze", longest task ${spread((r) => r.page.longest)}; ` +
          `anchor: its ${runs[0].anchor.requests} engine requests fetched straight by the page ${instances} at a time ` +
          `${spread((r) => r.anchor.wall)}, from outside the browser ${spread((r) => r.outside.wall)}; ` +
          `budget ${instances === 4 ? 450 : 1400} ms, tasks 16 ms`,
      );
      const kindKey = matchLength ? 'dead_cube' : 'money';
      benchFigure(`review.analyze_${kindKey}_x${instances}`, median(runs.map((r) => r.page.wall)), 'ms', {
        anchor: median(runs.map((r) => r.anchor.wall)),
        target: instances === 4 ? 450 : 1400,
      });
    }
  const m = parts.has('match') ? await matchRun() : null;
  if (m)
    console.log(
      `review, a graded ${m.turns}-turn first game of a 10-game match: load reply to the first game drawn ` +
        `${ms(median(m.load.graded))} median; anchor: the match without grades ${ms(median(m.load.plain))}; budget 150 ms`,
    );
  if (m) {
    benchFigure('review.load_graded_match', median(m.load.graded), 'ms', { anchor: median(m.load.plain), target: 150 });
    benchFigure('review.game_switch', median(m.game.graded), 'ms', { anchor: median(m.game.plain), target: 50 });
    benchFigure('review.statistics_dialog', median(m.stats.graded), 'ms', { target: 50 });
  }
  if (m)
    console.log(
      `  before it, the host's reply (request sent to its last byte, ${(m.bytes / 1e6).toFixed(1)} MB of JSON): ${ms(median(m.host.graded))} median; ` +
        `without grades ${ms(median(m.host.plain))}`,
    );
  if (m)
    console.log(
      `review, game switch to the frame painted ${ms(median(m.game.graded))} median (without grades ${ms(median(m.game.plain))}); ` +
        `"Statistics" to the dialog painted ${ms(median(m.stats.graded))} median; budget 50 ms each`,
    );
  const b = parts.has('browse') ? await browseRun() : null;
  if (b)
    console.log(
      `review, ArrowRight to the frame painted on a graded ${b.gradedTurns}-turn game: ${ms(p95(b.graded))} p95, ` +
        `${ms(median(b.graded))} median over ${b.graded.length}; anchor: the same game without grades ` +
        `${ms(p95(b.plain))} p95, ${ms(median(b.plain))} median; budget 16 ms p95`,
    );
  if (b)
    console.log(
      `  floor, an ignored key (Shift) to the next frame painted, pressed between those: graded ${ms(p95(b.gradedFloor))} p95, ` +
        `${ms(median(b.gradedFloor))} median; without grades ${ms(p95(b.plainFloor))} p95, ${ms(median(b.plainFloor))} median`,
    );
  if (b)
    console.log(
      `  work, those presses less the idle wait for the first frame to begin: ArrowRight graded ` +
        `${ms(p95(b.gradedWork))} p95, ${ms(median(b.gradedWork))} median; without grades ${ms(p95(b.plainWork))} p95, ` +
        `${ms(median(b.plainWork))} median; the ignored key graded ${ms(p95(b.gradedFloorWork))} p95, ` +
        `${ms(median(b.gradedFloorWork))} median, without grades ${ms(p95(b.plainFloorWork))} p95, ` +
        `${ms(median(b.plainFloorWork))} median; budget 16 ms p95 for the graded ArrowRight`,
    );
  if (b) {
    benchFigure('review.arrow_right_work_p95', p95(b.gradedWork), 'ms', { anchor: p95(b.plainWork), target: 16 });
    benchFigure('review.chart_redraw', median(b.chartWork) - median(b.pointerFloorWork), 'ms', { target: 2 });
  }
  if (b)
    console.log(
      `review, the win-chance chart's pointer readout to the frame painted: ${ms(median(b.chart))} median, ` +
        `${ms(p95(b.chart))} p95 over ${b.chart.length}; budget 2 ms for the chart's own redraw`,
    );
  if (b)
    console.log(
      `  floor, a pointer move over the chart's caption (nothing follows it) to the next frame painted: ` +
        `${ms(median(b.pointerFloor))} median, ${ms(p95(b.pointerFloor))} p95`,
    );
  if (b)
    console.log(
      `  work, less the idle wait for the first frame: the readout ${ms(median(b.chartWork))} median, ` +
        `${ms(p95(b.chartWork))} p95; the pointer's floor ${ms(median(b.pointerFloorWork))} median; ` +
        `the chart's own redraw, the two medians apart: ${ms(median(b.chartWork) - median(b.pointerFloorWork))}; budget 2 ms`,
    );
  if (b)
    for (const name of ['graded', 'plain']) {
      const runs = b[`${name}Wheel`];
      console.log(
        `review, the move log wheeled end to end (${runs[0].notches} notches, a notch a frame), ` +
          `${name === 'graded' ? 'graded' : 'without grades'}: ${runs.map((r) => r.dropped).join(', ')} frames dropped ` +
          `in ${runs.length} runs of ${runs.map((r) => r.frames).join(', ')} frames; floor, as many frames without ` +
          `the wheel: ${runs.map((r) => r.floor).join(', ')}; budget 2 frames`,
      );
      benchFigure(`review.move_log_wheel_dropped_${name}`, Math.max(...runs.map((r) => r.dropped)), 'frames', {
        target: 2,
      });
    }
} finally {
  await closeBrowser();
}
