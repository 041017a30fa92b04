// The review screen against the real host in preview mode, graded by the
// deterministic test engine: importing .mat files, grading the whole match
// with its progress, the turn keys, saving and reopening after a restart, and
// the failures a user meets.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { callCommand, eventually, openPage } from './host.mjs';
import { expect, test } from './harness.mjs';
import { withEngineHost } from './playPage.mjs';
import { probeScript } from './probeScript.mjs';
import { elo, pr, prChartPoints, reviewSums, severity } from './reviewSums.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fixture = (name) => readFileSync(join(frontend, 'model/fixtures/mat', name), 'utf8');
const threePoint = fixture('three-point.mat');
const fivePoint = fixture('five-point.mat');

/** A host whose engine file holds the given entries of the test engine at 4 instances; pages open on the review screen. */
const withReview = (binary, entries, fn) =>
  withEngineHost(
    binary,
    entries.map((e) => ({ instances: 4, ...e })),
    async (first, work) => {
      let host = first;
      const pages = [];
      const open = async () => {
        const p = await openPage(host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
        pages.push(p);
        if (entries.length === 0) {
          await p.page.getByRole('button', { name: 'Not now' }).click({ timeout: 60000 });
          await eventually(() => p.page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'no dialog' });
        }
        return p;
      };
      try {
        return await fn({
          work,
          open,
          host: () => host,
          restart: async () => {
            for (const p of pages.splice(0)) await p.close();
            host = await host.restart();
          },
        });
      } finally {
        for (const p of pages) await p.close();
        // A restarted host runs on the first one's folders, which are removed after it.
        await host.stop();
      }
    },
  );

const choose = async (page, work, name, text) => {
  const file = join(work, name);
  writeFileSync(file, text);
  await page.locator('input[type="file"]').setInputFiles(file);
};
const gradeButton = (page) => page.getByTestId('grade-button');
const counter = (page) => page.getByTestId('turn-counter').innerText();

/**
 * The figures of the cube panel of the first take in the log; its heading names the bot, which a
 * reopened match calls by the evaluation engine the archive knows.
 */
const takeTurnCube = async (page) => {
  await page.locator('[data-testid="move-log"] [data-turn]', { hasText: 'Take' }).first().click();
  const panel = page.getByTestId('cube-panel').first();
  await panel.waitFor();
  return panel.locator('table').innerText();
};

/**
 * The suite's own sums of a graded match: every evaluation the screen asked
 * for is asked again of the deterministic engine, the page's model ties the
 * replies to the turns of the file, and the figures are summed from them.
 */
const ownSums = async (run, p, text, matchLength) => {
  const asked = p.commands.filter(
    (c) => c.command === 'engine_request' && ['evaluateMoves', 'evaluateCube'].includes(c.args.method),
  );
  const calls = [];
  for (const { args } of asked) {
    const reply = await callCommand(run.host(), 'engine_request', args);
    calls.push({ method: args.method, params: args.params, result: reply.result });
  }
  await p.page.addScriptTag({ content: await probeScript('reviewProbe.ts', 'reviewProbe') });
  const games = await p.page.evaluate(([t, c]) => window.__review.turnsWithReplies(t, c), [text, calls]);
  return reviewSums(games, matchLength);
};

/** The points of an SVG path of straight lines, "M x,y L x,y …". */
const pathPoints = (d) => [...(d ?? '').matchAll(/[ML]([-\d.]+),([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
const near = (a, b) =>
  a.length === b.length && a.every(([x, y], i) => Math.abs(x - b[i][0]) < 0.06 && Math.abs(y - b[i][1]) < 0.06);
const fixed2 = (v) => (v === null ? '—' : v.toFixed(2));

/** The page's figures against the suite's sums: PRs, the rating chart, every game's "??" and dots, Elo, decisions. */
const expectSums = async (page, sums) => {
  for (const side of ['bottom', 'top']) {
    expect.equal(await page.getByTestId(`pr-${side}`).innerText(), fixed2(pr(sums.sides[side])), `${side}'s PR`);
    const drawn = pathPoints(
      await page.locator(`[data-testid="pr-chart"] path[data-side="${side}"]`).getAttribute('d'),
    );
    const want = prChartPoints(sums.running, side);
    expect.ok(
      want.length > 3 && near(drawn, want),
      `${side}'s PR line ${JSON.stringify(drawn)} vs ${JSON.stringify(want)}`,
    );
  }
  const games = page.getByTitle('Which game of the match to review');
  for (const [g, turns] of sums.games.entries()) {
    if (sums.games.length > 1) await games.selectOption({ label: `Game ${g + 1}` });
    const log = page.locator('[data-testid="move-log"]');
    await eventually(async () => (await log.locator('[data-turn]').count()) === turns.length, {
      what: `game ${g + 1}'s log`,
    });
    const blunders = turns.filter((t) => t.moveError !== null && t.moveError >= 0.08).length;
    expect.equal(await log.locator('.err.err-blunder:not(.cube-err)').count(), blunders, `game ${g + 1}'s "??"`);
    const dots = await page
      .locator('[data-testid="win-chance-chart"] path.dot')
      .evaluateAll((all) =>
        all.map((d) => ({ turn: Number(d.dataset.turn), d: d.getAttribute('d'), severity: d.dataset.severity })),
      );
    const want = turns.flatMap((t, i) =>
      t.chance === null
        ? []
        : [{ turn: i, at: [[(i / (turns.length - 1)) * 320, 72 - 72 * t.chance]], severity: severity(t.largest) }],
    );
    expect.equal(dots.map((d) => d.turn).join(), want.map((w) => w.turn).join(), `game ${g + 1}'s dotted turns`);
    for (const [k, w] of want.entries()) {
      expect.ok(near(pathPoints(dots[k].d), w.at), `game ${g + 1}, turn ${w.turn + 1}'s dot ${dots[k].d} vs ${w.at}`);
      expect.equal(dots[k].severity, w.severity, `game ${g + 1}, turn ${w.turn + 1}'s dot colour`);
    }
  }
  await page.getByRole('button', { name: 'Statistics' }).click();
  for (const side of ['bottom', 'top']) {
    const s = sums.sides[side];
    const cell = (row) => page.locator(`[data-row="${row}"][data-side="${side}"]`).innerText();
    expect.equal((await cell('elo')).trim(), String(elo(pr(s))), `${side}'s Elo`);
    expect.equal((await cell('decisions')).trim(), `${s.chequer} + ${s.cube}`, `${side}'s decisions`);
    expect.equal((await cell('blunders')).trim(), String(s.blunders), `${side}'s blunders`);
  }
  await page.keyboard.press('Escape');
  await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'the dialog closed' });
  if (sums.games.length > 1) await games.selectOption({ label: 'Game 1' });
  await page.locator('body').click({ position: { x: 1, y: 1 } });
};

/**
 * How many ranked plays of the shown position are wholly in view: inside the
 * window and inside the pane that scrolls them, and not covered.
 */
const rankedPlaysInView = (page) =>
  page.evaluate(() => {
    const rows = [...document.querySelectorAll('[data-testid="top-moves"] tbody tr')];
    const pane = rows[0]?.closest('.scroll')?.getBoundingClientRect();
    return rows.filter((row) => {
      const r = row.getBoundingClientRect();
      const inside = (b) =>
        r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 && r.left >= b.left - 0.5 && r.right <= b.right + 0.5;
      const seen = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return inside(pane) && inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth }) && row.contains(seen);
    }).length;
  });

/** The archive rows' facts (but for the engine's name), ratings and dates whose text breaks over more than one line. */
const brokenRowTexts = (page) =>
  page.locator('[data-testid="archive-row"] :is(.facts > span:not(.engine), .pr, .date)').evaluateAll((els) =>
    els
      .filter((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
      })
      .map((el) => el.textContent.trim()),
  );

/** Saves the graded match; the import listed it already, so the wait is for its grading engine. */
const saveGraded = async (run, page, id) => {
  await page.getByRole('button', { name: 'Save match' }).click();
  try {
    await eventually(
      async () => (await callCommand(run.host(), 'list_matches')).result.some((m) => m.id === id && m.engineLabel),
      { timeout: 60000, what: 'the match listed with its grading engine' },
    );
    // The page has its answer too: leaving the match no longer asks about unsaved grades.
    await page.getByRole('button', { name: 'Save match' }).waitFor();
  } catch (failure) {
    // Say what the page said of the save, and what the archive holds of it.
    const said = await page.locator('[data-testid="review-store-error"], [data-testid="save-note"]').allInnerTexts();
    const row = (await callCommand(run.host(), 'list_matches')).result.find((m) => m.id === id);
    throw new Error(`${failure.message}; the page said ${JSON.stringify(said)}; listed ${JSON.stringify(row)}`);
  }
};

test('an imported match is graded with rising progress, stepped one turn a key, saved and reopened after a restart', (binary) =>
  withReview(binary, [{ id: 'gnubg', name: 'Tester', args: ['--family', 'gnubg'] }], async (run) => {
    let p = await run.open();
    const { page } = p;
    await choose(page, run.work, 'three.mat', threePoint);
    await page.getByTestId('game-review').waitFor();
    const id = await page.getByTestId('review-open').getAttribute('data-match');
    await eventually(async () => (await gradeButton(page).isEnabled()) === true, { what: 'a grader resolved' });
    expect.equal((await gradeButton(page).innerText()).trim(), 'Analyze match', 'not graded yet');
    expect.equal(await page.getByText('Click “Analyze match” to compute').count(), 1, 'the PR hint');

    // The progress only rises, and ends at the whole match's turns.
    await page.evaluate(() => {
      const seen = [];
      window.__progress = seen;
      const button = document.querySelector('[data-testid="grade-button"]');
      new MutationObserver(() => seen.push(button.textContent.trim())).observe(button, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await gradeButton(page).click();
    await eventually(async () => (await gradeButton(page).innerText()).trim() === 'Re-analyze', {
      timeout: 240000,
      what: 'the grading to end',
    });
    const seen = await page.evaluate(() => window.__progress);
    const steps = seen.map((t) => /^Analyzing (\d+)\/(\d+)…$/.exec(t)).filter(Boolean);
    const total = Number(steps[0][2]);
    const done = steps.map((m) => Number(m[1]));
    expect.ok(total > 20, `a whole match of turns (${total})`);
    expect.ok(
      done.every((d, i) => i === 0 || d >= done[i - 1]),
      `progress never falls: ${done.join(',')}`,
    );
    expect.equal(done.at(-1), total, 'the last report is N/N');
    const badges = await page.locator('[data-testid="move-log"] .err').count();
    expect.ok(badges > 0, 'badges after grading');
    const prBottom = await page.getByTestId('pr-bottom').innerText();
    expect.match(prBottom, /^\d+\.\d\d$/, 'a PR for the bottom player');
    await expectSums(page, await ownSums(run, p, threePoint, 3));

    // One turn a press: on the window and with the chart focused; none with the grader list focused.
    expect.equal(
      await counter(page),
      `Turn 1/${await page.locator('[data-testid="move-log"] [data-turn]').count()}`,
      'first',
    );
    await page.keyboard.press('ArrowRight');
    expect.match(await counter(page), /^Turn 2\//, 'the window');
    await page.getByRole('slider', { name: 'Win chance by turn — click to jump' }).focus();
    await page.keyboard.press('ArrowRight');
    expect.match(await counter(page), /^Turn 3\//, 'the focused chart');
    await page.keyboard.press('ArrowLeft');
    expect.match(await counter(page), /^Turn 2\//, 'ArrowLeft on the focused chart');
    await page.keyboard.press('ArrowRight');
    expect.match(await counter(page), /^Turn 3\//, 'the focused chart again');
    const graderList = page.getByTitle('Which bot grades every move and cube decision of this match');
    const grader = await graderList.inputValue();
    await graderList.focus();
    await page.keyboard.press('ArrowRight');
    expect.match(await counter(page), /^Turn 3\//, 'the focused grader list');
    await page.keyboard.press('End');
    expect.match(await counter(page), /^Turn 3\//, 'End on the grader list');
    // Keys on the closed list may choose another level: the sample below is graded by the first one again.
    await graderList.selectOption(grader);
    await page.locator('body').click({ position: { x: 1, y: 1 } });
    await page.keyboard.press('End');
    const last = await counter(page);
    expect.match(last, /^Turn (\d+)\/\1$/, 'End');
    const turns = Number(last.split('/')[1]);
    await page.keyboard.press('ArrowLeft');
    expect.equal(await counter(page), `Turn ${turns - 1}/${turns}`, 'ArrowLeft on the window');
    await page.keyboard.press('End');
    // The chosen turn's row is kept wholly inside the log's box, after a jump and step by step.
    const rowInView = () =>
      page.evaluate(() => {
        const row = document.querySelector('[data-testid="move-log"] .selected');
        const box = row?.closest('.scroll');
        if (!row || !box) return false;
        const [r, b] = [row.getBoundingClientRect(), box.getBoundingClientRect()];
        return r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
      });
    const overflows = await page.evaluate(() => {
      const box = document.querySelector('[data-testid="move-log"]').closest('.scroll');
      return box.scrollHeight > box.clientHeight * 1.5;
    });
    expect.ok(overflows, 'a log longer than its box');
    await eventually(rowInView, { what: 'the last row in view after End' });
    await page.keyboard.press('Home');
    await eventually(rowInView, { what: 'the first row in view after Home' });
    for (let turn = 2; turn <= turns; turn++) {
      await page.keyboard.press('ArrowRight');
      await eventually(rowInView, { what: `turn ${turn}'s row in view` });
    }
    const takePanel = await takeTurnCube(page);

    await saveGraded(run, page, id);

    // The money-game sample, graded and saved beside it, stays finished with its figures too.
    await page.getByRole('button', { name: 'Back to the list' }).click();
    await page.getByRole('button', { name: 'Import sample' }).click();
    await page.getByTestId('game-review').waitFor();
    const sampleId = await page.getByTestId('review-open').getAttribute('data-match');
    expect.ok(sampleId !== id, 'the sample opened');
    await eventually(async () => (await gradeButton(page).isEnabled()) === true, { what: 'a grader for the sample' });
    await gradeButton(page).click();
    await eventually(async () => (await gradeButton(page).innerText()).trim() === 'Re-analyze', {
      timeout: 240000,
      what: 'the sample graded',
    });
    const samplePrs = [await page.getByTestId('pr-bottom').innerText(), await page.getByTestId('pr-top').innerText()];
    await saveGraded(run, page, sampleId);

    await run.restart();
    const listed = (await callCommand(run.host(), 'list_matches')).result;
    const sample = listed.find((m) => m.id === sampleId);
    expect.equal(sample?.matchLength, 0, 'the sample is a money game');
    expect.equal(sample.finished, true, 'the money game listed as finished after the restart');
    expect.equal(sample.engineLabel, listed.find((m) => m.id === id).engineLabel, 'with its grading engine');
    expect.deepEqual(
      [sample.prBottom, sample.prTop].map((v) => v.toFixed(2)),
      samplePrs,
      "the sample's PRs",
    );
    p = await run.open();
    const row = p.page.locator(`[data-testid="archive-row"][data-match="${id}"]`);
    await eventually(async () => (await row.count()) === 1, { what: 'still under Finished matches' });
    // In a small window the rows wrap between their facts, never inside a score, a rating or a date.
    const size = p.page.viewportSize();
    await p.page.setViewportSize({ width: 800, height: 600 });
    await eventually(() => p.page.evaluate(() => window.innerWidth === 800), { what: '800 wide' });
    expect.deepEqual(await brokenRowTexts(p.page), [], 'row texts broken at 800×600');
    const sideways = await p.page.evaluate(() => {
      const screen = document.querySelector('main.screen');
      return screen.scrollWidth - screen.clientWidth;
    });
    expect.equal(sideways, 0, 'the list scrolled sideways at 800×600 by');
    await p.page.setViewportSize(size);
    await row.getByTitle('Review this match').click();
    await p.page.getByTestId('game-review').waitFor();
    expect.equal((await gradeButton(p.page).innerText()).trim(), 'Re-analyze', 'graded when reopened');
    // Grades are held in the whole millipoints the archive keeps: the PR worked out again is the same.
    expect.equal(await p.page.getByTestId('pr-bottom').innerText(), prBottom, 'the same PR when reopened');
    expect.equal(await p.page.locator('[data-testid="move-log"] .err').count(), badges, 'the same badges');
    expect.equal(await takeTurnCube(p.page), takePanel, "the take turn's cube panel");

    await p.page.getByRole('button', { name: 'Back to the list' }).click();
    await row.getByLabel('Delete match').click();
    await eventually(async () => (await callCommand(run.host(), 'list_matches')).result.every((m) => m.id !== id), {
      what: 'the match deleted',
    });
    await eventually(async () => (await row.count()) === 0, { what: 'no longer listed' });
    expect.equal(await p.page.getByTestId('archive-row').count(), 1, 'the sample kept');
  }));

test('imports that fail say why and save nothing; without engines the grade button is off', (binary) =>
  withReview(binary, [], async (run) => {
    const { page } = await run.open();
    await choose(page, run.work, 'empty.mat', ' 3 point match\n');
    await eventually(async () => (await page.getByTestId('archive-import-error').count()) === 1, { what: 'an error' });
    expect.equal(await page.getByTestId('archive-import-error').innerText(), 'No games found in empty.mat', 'no games');
    const cut = threePoint.slice(0, threePoint.indexOf(' 5) '));
    await choose(page, run.work, 'cut.mat', cut + ' 5) 61: bar/24 8/9');
    await eventually(async () => /^game 1, line \d+/.test(await page.getByTestId('archive-import-error').innerText()), {
      what: 'the reader naming game and line',
    });
    expect.equal((await callCommand(run.host(), 'list_matches')).result.length, 0, 'nothing saved');
    await choose(page, run.work, 'three.mat', threePoint);
    await page.getByTestId('game-review').waitFor();
    await eventually(
      async () => (await page.getByTestId('grade-status').innerText()) === 'No engines configured to analyze with.',
      { what: 'the no-engine status' },
    );
    expect.equal(await gradeButton(page).isDisabled(), true, 'the grade button is off');
  }));

test('a wrong take is named on its turn; the sample and a file twice make matches; errors, statistics and games', (binary) =>
  withReview(
    binary,
    [{ id: 'gnubg', name: 'Tester', args: ['--family', 'gnubg', '--cube', '0.4,1.2,1.0'] }],
    async (run) => {
      const { page } = await run.open();
      await choose(page, run.work, 'three.mat', threePoint);
      await page.getByTestId('game-review').waitFor();
      await eventually(async () => (await gradeButton(page).isEnabled()) === true, { what: 'a grader resolved' });
      await gradeButton(page).click();
      await eventually(async () => (await gradeButton(page).innerText()).trim() === 'Re-analyze', {
        timeout: 240000,
        what: 'the grading to end',
      });
      // At the default window size a ranking of five plays is read without scrolling.
      await page.setViewportSize({ width: 1100, height: 800 });
      const log = page.locator('[data-testid="move-log"] [data-turn]');
      let many = -1;
      for (let i = 0; i < (await log.count()) && many < 0; i++) {
        await log.nth(i).click();
        if ((await page.locator('[data-testid="top-moves"] tbody tr').count()) >= 5) many = i;
      }
      expect.ok(many >= 0, 'a turn with five ranked plays or more');
      expect.ok((await rankedPlaysInView(page)) >= 5, `five ranked plays in view (${await rankedPlaysInView(page)})`);
      await page.setViewportSize({ width: 1280, height: 720 });
      const take = page.locator('[data-testid="move-log"] [data-turn]', { hasText: 'Take' }).first();
      expect.equal(
        await take.locator('.cube-err').getAttribute('title'),
        'Cube error (wrong take) — lost -0.200 vs the best cube action (blunder)',
        'the take turn',
      );
      // "Next error" lands on the next turn that lost at least 0.015.
      await page.keyboard.press('Home');
      await page.getByTitle('Next error (skip clean turns)').click();
      const at = Number(/^Turn (\d+)\//.exec(await counter(page))[1]) - 1;
      const row = page.locator(`[data-testid="move-log"] [data-turn="${at}"]`);
      expect.ok((await row.getAttribute('class')).match(/err-(doubtful|bad|blunder)/), 'an error turn');
      for (let i = 1; i < at; i++) {
        const clean = await page.locator(`[data-testid="move-log"] [data-turn="${i}"]`).getAttribute('class');
        expect.ok(!/err-/.test(clean), `turn ${i + 1} before it is clean`);
      }
      // Before/After changes the board.
      const board = () => page.getByTestId('review-board').innerHTML();
      const before = await board();
      await page.getByRole('button', { name: 'After' }).click();
      await eventually(async () => (await board()) !== before, { what: 'the board after the play' });
      // After, a ranked play other than the one played is drawn in its place.
      const after = await board();
      await page.getByTestId('move-ranking').locator('tbody tr[data-played="false"]').first().click();
      await eventually(async () => (await board()) !== after, { what: 'the ranked play previewed' });
      // A click on the win-chance chart chooses the turn under it.
      const plot = page.locator('[data-testid="win-chance-chart"] [role="slider"]');
      const { width, height } = await plot.boundingBox();
      await plot.click({ position: { x: 1, y: height / 2 } });
      await eventually(async () => (await counter(page)).startsWith('Turn 1/'), {
        what: 'the first turn, from the chart',
      });
      await plot.click({ position: { x: width - 1, y: height / 2 } });
      await eventually(async () => /^Turn (\d+)\/\1$/.test(await counter(page)), {
        what: 'the last turn, from the chart',
      });
      await page.getByRole('button', { name: 'Statistics' }).click();
      const decisions = page.locator('[data-row="decisions"][data-side="bottom"]');
      expect.match(await decisions.innerText(), /^\d+ \+ \d+$/, 'decisions as c + k');
      await page.keyboard.press('Escape');
      await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), {
        what: 'the dialog closed',
      });

      // The grades were never saved: leaving asks first, and staying keeps them.
      await page.getByRole('button', { name: 'Back to the list' }).click();
      await page.getByRole('button', { name: 'Stay' }).click();
      expect.equal((await gradeButton(page).innerText()).trim(), 'Re-analyze', 'the grades kept');
      await page.getByRole('button', { name: 'Back to the list' }).click();
      await page.getByRole('button', { name: 'Leave without saving' }).click();
      await choose(page, run.work, 'three.mat', threePoint);
      await page.getByTestId('game-review').waitFor();
      await page.getByRole('button', { name: 'Back to the list' }).click();
      await page.getByRole('button', { name: 'Import sample' }).click();
      await page.getByTestId('game-review').waitFor();
      await page.getByRole('button', { name: 'Back to the list' }).click();
      await choose(page, run.work, 'five.mat', fivePoint);
      await page.getByTestId('game-review').waitFor();
      await page.keyboard.press('End');
      const firstGame = await counter(page);
      const seenAfter = page.getByRole('group', { name: 'Before or after' }).getByRole('button', { name: 'After' });
      await seenAfter.click();
      await eventually(async () => (await seenAfter.getAttribute('aria-pressed')) === 'true', { what: 'After chosen' });
      await page.getByTitle('Which game of the match to review').selectOption({ label: 'Game 2' });
      await eventually(async () => (await counter(page)).startsWith('Turn 1/'), { what: 'game 2 from its first turn' });
      expect.equal(await seenAfter.getAttribute('aria-pressed'), 'false', 'game 2 shown before its first play');
      expect.ok((await counter(page)) !== firstGame.replace(/^Turn \d+/, 'Turn 1'), `another game than ${firstGame}`);
      const listed = (await callCommand(run.host(), 'list_matches')).result;
      expect.equal(listed.length, 4, 'the file twice, the sample and the five-point match');
      expect.equal(new Set(listed.map((m) => m.id)).size, 4, 'four ids');
    },
  ));
