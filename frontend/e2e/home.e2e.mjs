// The home screen against the real host in preview mode: the user's own
// matches as the store lists them after `save_match`, the trend chart, and
// the picker starting a match against the test engine; then on the play
// screen a key captured in the controls editor and the dice face style.
import { randomUUID } from 'node:crypto';
import { browserContext, callCommand, eventually, openPage } from './host.mjs';
import { expect, test } from './harness.mjs';
import {
  drawnCheckers,
  enabled,
  enterSomePlay,
  enterStep,
  moveLog,
  nextFrames,
  statusText,
  withPlayHost,
} from './playPage.mjs';

const OPPONENT = 'Test 2-ply';
const graded = (bottom, top) => [
  { engine_id: 1, is_top_player: false, pr_overall: bottom, evaluated_utc: new Date().toISOString() },
  { engine_id: 1, is_top_player: true, pr_overall: top, evaluated_utc: new Date().toISOString() },
];
const game = (game_id, winner, points_won) => ({ game_id, winner, points_won });

/** Saves a match document as the archive does, with only the rows the list reads; resolves with its id. */
async function seed(host, { match, games = [], matchEvals = [] }) {
  const id = randomUUID();
  const doc = { match: { id, player_bottom: 'You', player_top: OPPONENT, ...match }, games, matchEvals };
  const reply = await callCommand(host, 'save_match', { doc });
  if (reply.error) throw new Error(`save_match: ${reply.error}`);
  return id;
}

const rowsOf = (page, testId) =>
  page.getByTestId(testId).evaluateAll((els) =>
    els.map((el) => ({
      id: el.dataset.match,
      names: el.querySelector('.names').textContent,
      meta: el.querySelector('.meta').textContent,
    })),
  );

async function openHome(host) {
  const p = await openPage(host, '/app/', { waitFor: '[data-testid="home-screen"]' });
  // The picker has its bots once the engine has said what it can play.
  await eventually(() => enabled(p.page.getByRole('button', { name: 'Start game', exact: true })), {
    what: 'the picker to offer a bot',
  });
  return p;
}

test('home lists the own matches the store holds, their match scores, their ratings and the trend', (binary) =>
  withPlayHost(binary, [], async (host) => {
    // Oldest first: each save is newer than the one before.
    const done = await seed(host, {
      match: { length: 3, ended_utc: new Date().toISOString() },
      games: [game(1, false, 3)],
      matchEvals: graded(8.25, 5.5),
    });
    const transcribed = await seed(host, { match: { length: 5, source: 'transcribed' }, matchEvals: graded(2, 2) });
    const imported = await seed(host, {
      match: { length: 1, source: 'imported' },
      games: [game(1, true, 1)],
      matchEvals: graded(3, 3),
    });
    const money = await seed(host, { match: { length: null, source: 'played' } });
    const fivePoint = await seed(host, {
      match: { length: 5, source: 'played' },
      games: [game(1, true, 2), game(2, false, 1), game(3, null, null)],
      matchEvals: graded(4.5, 6.125),
    });
    // Finished 5-point matches read as their match scores: the winner at the length, a start score counted.
    const lost = await seed(host, {
      match: { length: 5, source: 'played' },
      games: [game(1, false, 1), game(2, true, 3), game(3, true, 4)],
    });
    const fromScore = await seed(host, {
      match: { length: 5, source: 'played' },
      games: [{ ...game(1, false, 1), score_bottom_before: 4, score_top_before: 3 }],
    });
    const listed = (await callCommand(host, 'list_matches')).result;
    const p = await openHome(host);
    const page = p.page;
    try {
      const dates = Object.fromEntries(
        await Promise.all(
          listed.map(async (m) => [m.id, await page.evaluate((iso) => new Date(iso).toLocaleDateString(), m.savedAt)]),
        ),
      );
      await eventually(async () => (await page.getByTestId('continue-row').count()) === 2, {
        what: 'two matches to continue',
      });
      expect.deepEqual(
        await rowsOf(page, 'continue-row'),
        [
          { id: fivePoint, names: `You vs ${OPPONENT}`, meta: `${dates[fivePoint]} · to 5 · 1–2` },
          { id: money, names: `You vs ${OPPONENT}`, meta: `${dates[money]} · money · 0–0` },
        ],
        'Continue',
      );
      expect.deepEqual(
        await rowsOf(page, 'recent-row'),
        [
          { id: fromScore, names: `You vs ${OPPONENT}`, meta: `${dates[fromScore]} · to 5 · 5–3 · PR — / —` },
          { id: lost, names: `You vs ${OPPONENT}`, meta: `${dates[lost]} · to 5 · 1–5 · PR — / —` },
          { id: done, names: `You vs ${OPPONENT}`, meta: `${dates[done]} · to 3 · 3–0 · PR 8.25 / 5.50` },
        ],
        'Recent matches',
      );
      for (const id of [transcribed, imported])
        expect.equal(await page.locator(`[data-match="${id}"]`).count(), 0, `rows of ${id}`);

      expect.equal(
        await page.getByTestId('home-graded-line').innerText(),
        '2 graded games · lower PR is better.',
        'the line under the chart',
      );
      const chart = page.getByTestId('play-strength-chart');
      // The chart's drawing comes after its frame.
      await eventually(async () => (await chart.locator('.marker').count()) === 2, { what: 'two points' });
      // Oldest first: the finished match (8.25) before the one in progress (4.50), on a scale to 10.
      expect.deepEqual(
        await chart.locator('.marker').evaluateAll((els) => els.map((m) => [m.style.left, m.style.top])),
        [
          ['0%', '13.3px'],
          ['100%', '41.8px'],
        ],
        'the points',
      );
      expect.equal(await chart.locator('path.trend').getAttribute('d'), 'M0,13.3L320,41.8', 'the line');
      expect.equal(await chart.locator('.latest').innerText(), 'Latest 4.50 · World class', 'the latest');
      expect.equal(await chart.locator('.mean').innerText(), 'Average 6.38', 'the average');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('the trend of three graded matches: points at 0, 50 and 100 %, the average level and the latest rating', (binary) =>
  withPlayHost(binary, [], async (host) => {
    // The largest PR lifts the scale above its least top of 10, to 1.15 times itself.
    const prs = [4, 20, 9];
    for (const pr of prs)
      await seed(host, {
        match: { length: 3, source: 'played', ended_utc: new Date().toISOString() },
        games: [game(1, false, 3)],
        matchEvals: graded(pr, 1),
      });
    const top = 1.15 * Math.max(...prs);
    const y = (pr) => (76 - (76 * pr) / top).toFixed(1);
    const average = prs.reduce((sum, pr) => sum + pr, 0) / prs.length;
    const p = await openHome(host);
    const page = p.page;
    try {
      const chart = page.getByTestId('play-strength-chart');
      await eventually(async () => (await chart.locator('.marker').count()) === 3, { what: 'three points' });
      expect.deepEqual(
        await chart.locator('.marker').evaluateAll((els) => els.map((m) => [m.style.left, m.style.top])),
        prs.map((pr, i) => [`${i * 50}%`, `${y(pr)}px`]),
        'the points, oldest first',
      );
      expect.equal(
        await chart.locator('path.average').getAttribute('d'),
        `M0,${y(average)}L320,${y(average)}`,
        'the average level',
      );
      expect.equal(await chart.locator('.latest').innerText(), 'Latest 9.00 · Advanced', 'the latest');
      expect.equal(await chart.locator('.mean').innerText(), 'Average 11.00', 'the average');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test("a row under Continue stays where it first shows while the chart's drawing is still on its way", (binary) =>
  withPlayHost(binary, [], async (host) => {
    const id = await seed(host, {
      match: { length: 5, source: 'played' },
      games: [game(1, null, null)],
      matchEvals: graded(4, 6),
    });
    // The drawing's code is held back until the row has been measured: on a
    // busy machine it lands that late, as the pointer may be on its way to Resume.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let asked = false;
    const p = await openPage(host, '/app/', {
      waitFor: '[data-testid="home-screen"]',
      browser: async () => {
        const context = await browserContext();
        await context.route(/\/assets\/PlayStrengthPlot-[^/]*\.js$/, async (route) => {
          asked = true;
          await held;
          await route.continue().catch(() => {});
        });
        return context;
      },
    });
    const page = p.page;
    try {
      const resume = page
        .locator(`[data-testid="continue-row"][data-match="${id}"]`)
        .getByRole('button', { name: 'Resume', exact: true });
      await eventually(async () => asked && (await resume.count()) > 0, { what: 'the row, the drawing asked for' });
      await nextFrames(page);
      const before = await resume.boundingBox();
      release();
      await eventually(async () => (await page.getByTestId('play-strength-chart').locator('.marker').count()) === 1, {
        what: 'the drawing',
      });
      await nextFrames(page);
      expect.deepEqual(await resume.boundingBox(), before, 'the Resume button once the chart is drawn');
    } finally {
      release();
      await p.close();
    }
  }));

const rail = (page) => page.getByRole('navigation', { name: 'Settings sections' });
const screenButton = (page, name) => page.getByRole('group', { name: 'Screen' }).getByRole('button', { name });

/** The drawn dice: each die's value and what its face shows, figures or pips. */
const drawnDice = (page) =>
  page.locator('g[data-die][data-value]').evaluateAll((els) =>
    els.map((g) => ({
      value: Number(g.dataset.value),
      figure: g.querySelector('text')?.textContent ?? null,
      pips: g.querySelectorAll('circle').length,
    })),
  );

async function goHome(page) {
  await screenButton(page, 'Play').click();
  await page.getByTestId('home-screen').waitFor();
}

/** Starts a match from the home screen's picker and waits until the page shows dice. */
async function startFromHome(page) {
  const start = page.getByRole('button', { name: 'Start game', exact: true });
  await eventually(() => enabled(start), { what: 'a bot to play' });
  const bot = await page.getByRole('combobox', { name: 'Bot' }).evaluate((s) => s.selectedOptions[0].textContent);
  await start.click();
  await page.getByTestId('play-screen').waitFor();
  await untilOwnMove(page, async () => (await drawnDice(page)).length > 0);
  return bot;
}

/** Rolls whenever the page offers it until `done` holds. */
async function untilOwnMove(page, done) {
  const roll = page.getByRole('button', { name: 'Roll', exact: true });
  await eventually(
    async () => {
      if (await done()) return true;
      if (await enabled(roll)) await roll.click().catch(() => {});
      return false;
    },
    { timeout: 60000, what: 'the user to have dice to play' },
  );
}

/**
 * The drawn checkers once the board has stopped changing: the same drawing
 * on both sides of two frames. A drawing read while a redraw is still due
 * is one the board never comes back to.
 */
async function settledCheckers(page) {
  let last = await drawnCheckers(page);
  await eventually(
    async () => {
      await nextFrames(page);
      const now = await drawnCheckers(page);
      const same = now === last;
      last = now;
      return same;
    },
    { what: 'the board to settle' },
  );
  return last;
}

test('the picker starts a match that home then offers to continue; a captured "u" undoes on the play screen, "z" no longer; Pips draws pips', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openHome(host);
    const page = p.page;
    try {
      await goHome(page);
      const bot = await startFromHome(page);
      expect.match(bot, /^Test /, 'the bot offered');
      expect.ok((await page.getByTestId('play-screen').innerText()).includes(bot), 'playing the chosen bot');
      for (const die of await drawnDice(page))
        expect.deepEqual([die.figure, die.pips], [String(die.value), 0], 'a die drawn in figures');
      // A turn of the user's own, then home: the match waits there to be continued.
      await untilOwnMove(page, async () => (await page.locator('[data-zone="point"]').count()) > 0);
      expect.ok(await enterSomePlay(page), 'a play entered');
      await page.getByRole('button', { name: 'Finalize', exact: true }).click();
      await eventually(async () => (await moveLog(page)).length > 0, {
        what: 'the turn in the move list',
      });
      await goHome(page);
      await eventually(async () => (await page.getByTestId('continue-row').count()) === 1, {
        what: 'the match under Continue',
      });
      const [row] = await rowsOf(page, 'continue-row');
      expect.equal(row.names, `You vs ${bot}`, 'the names of the match to continue');
      expect.match(row.meta, / · to 5 · 0–0$/, 'its meta line');

      await screenButton(page, 'Settings').click();
      await rail(page)
        .getByRole('button', { name: /^Controls/ })
        .click();
      await page.locator('li[data-action="turn.undo"]').getByRole('button', { name: 'Change' }).click();
      await page.keyboard.press('u');
      await eventually(async () => (await page.locator('li[data-action="turn.undo"] .gesture').innerText()) === 'U', {
        what: 'Undo move on U',
      });
      await rail(page)
        .getByRole('button', { name: /^Appearance/ })
        .click();
      await page.getByRole('group', { name: 'Dice face style' }).getByRole('button', { name: 'Pips' }).click();

      await goHome(page);
      await startFromHome(page);
      for (const die of await drawnDice(page))
        expect.deepEqual([die.figure, die.pips], [null, die.value], 'a die drawn in pips');

      await untilOwnMove(page, async () => (await page.locator('[data-zone="point"]').count()) > 0);
      const before = await settledCheckers(page);
      const undoButton = page.getByRole('button', { name: 'Undo', exact: true });
      expect.ok(await enterStep(page), 'a checker moved');
      const moved = await settledCheckers(page);
      // A drawing that changed without a step entered would leave "u" nothing to undo.
      expect.ok(await enabled(undoButton), 'Undo offered for the step');
      await page.keyboard.press('z');
      await nextFrames(page);
      expect.ok((await drawnCheckers(page)) === moved, '"z" leaves the move in place');
      await page.keyboard.press('u');
      await eventually(async () => (await drawnCheckers(page)) === before, { what: '"u" to undo the move' }).catch(
        async (failure) => {
          // Say what the screen was in: an undo it would not take, or a board that moved on by itself.
          const undo = await enabled(undoButton);
          const focus = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120) ?? null);
          const still = (await drawnCheckers(page)) === moved;
          throw new Error(
            `${failure.message}; Undo ${undo ? 'enabled' : 'disabled'}, the drawing ${still ? 'still as moved' : 'changed since'}, status "${await statusText(page)}", focus ${focus}`,
          );
        },
      );
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));
