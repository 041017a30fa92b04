// The play screen against the real host in preview mode, with the
// deterministic test engine as the bot and the grading engine: whole matches
// played through the page, the cube, the score and the Crawford game, and the
// tutor's interruption.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand, eventually } from './host.mjs';
import { expect, test } from './harness.mjs';
import {
  consoleErrors,
  enabled,
  enterSomePlay,
  expectHighDieFirst,
  faultFolder,
  gradesSettled,
  moveLog,
  openPlay,
  playMatch,
  scoreOf,
  setFastBot,
  startMatch,
  statusText,
  visible,
  withPlayHost,
} from './playPage.mjs';

test('a 1-point match against the test engine is played to the end through the page', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    try {
      await setFastBot(p.page);
      await startMatch(p.page, 1);
      const { games } = await playMatch(p.page);
      expect.equal(games.length, 1, 'games in a 1-point match');
      const s = scoreOf(games[0].score);
      expect.equal(s.length, 1, 'match length');
      expect.ok(s.you + s.opp === 1 && Math.max(s.you, s.opp) === 1, `final score ${games[0].score}`);
      expect.ok(games[0].crawford, 'a 1-point match is played as the Crawford game');
      expect.match(games[0].headline, /^(.+) win .+ — \1 win the match (1–0|0–1)$/, 'headline');
      expect.ok(!games[0].log.some((l) => /double/.test(l)), 'no double in the Crawford game');
      expectHighDieFirst(games[0].log);
      // "Review match" saves the finished match and opens it in the review, turn for turn.
      await p.page
        .locator('[aria-label="Game result"]')
        .getByRole('button', { name: 'Review match', exact: true })
        .click();
      const opened = p.page.getByTestId('review-open');
      await opened.waitFor({ timeout: 60000 });
      expect.match(await opened.getAttribute('data-match'), /^[0-9a-f-]{36}$/, 'the reviewed match id');
      await eventually(async () => (await moveLog(p.page, 'review-screen')).length === games[0].log.length, {
        what: 'the review to show every turn played',
      });
      expect.deepEqual(await moveLog(p.page, 'review-screen'), games[0].log, 'the reviewed turns');
      await eventually(async () => enabled(p.page.getByTestId('grade-button')), { what: 'a grader for the review' });
      expect.match(
        await p.page.getByTestId('grade-button').innerText(),
        /^(Analyze match|Re-analyze)$/,
        'grade button',
      );
      expect.deepEqual(p.errors.map(String), [], 'page errors');
      expect.deepEqual(consoleErrors(p), [], 'errors logged by the page');
    } finally {
      await p.close();
    }
  }));

test('a bot move the engine fails says why, and "Try again" plays it; the match ends', (binary) => {
  const faults = faultFolder();
  return withPlayHost(binary, ['--fail-next', faults.dir], async (host) => {
    const p = await openPlay(host);
    try {
      await setFastBot(p.page);
      // Two failures: the grading of a local opening turn may take the first; the bot's play takes the next.
      faults.arm('evaluateMoves', 2);
      await startMatch(p.page, 1);
      const { games, retries } = await playMatch(p.page, { greedy: true });
      expect.ok(retries.length >= 1, 'the bot failed and was asked again');
      for (const line of retries)
        expect.match(line, /^Test \d-ply could not move: the evaluation was interrupted; ask again\.$/, 'error line');
      expect.equal(games.length, 1, 'the match played on to its end');
      expect.match(games[0].headline, / win the match (1–0|0–1)$/, 'match headline');
      expectHighDieFirst(games[0].log);
      expect.deepEqual(p.errors.map(String), [], 'page errors');
      expect.deepEqual(
        consoleErrors(p, [/could not produce a move/, /could not rank the plays/, /could not be evaluated/]),
        [],
        'errors not caused on purpose',
      );
    } finally {
      await p.close();
      faults.dispose();
    }
  });
});

test('an answer to a double the engine fails says why, and "Try again" answers it; the match ends', (binary) => {
  const faults = faultFolder();
  // The test engine's cube: the bot never doubles first, and takes.
  return withPlayHost(binary, ['--fail-next', faults.dir, '--cube', '0.9,0.5,1.0'], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    try {
      await setFastBot(page);
      // At 1–1 of 3 the doubled game decides the match: one game proves the answer and the end.
      await page.getByLabel('You', { exact: true }).fill('1');
      await page.getByLabel('Opp', { exact: true }).fill('1');
      await startMatch(page, 3);
      let armed = false;
      // The bot's answer and the grading of the double ask the cube at once: both fail.
      const doubleOnce = async () => {
        if (armed) return false;
        await gradesSettled(page);
        faults.arm('evaluateCube', 2);
        armed = true;
        return true;
      };
      const { games, retries, doubled } = await playMatch(page, { wantDouble: doubleOnce, greedy: true });
      expect.equal(doubled, 1, 'the local player doubled once');
      expect.ok(retries.length >= 1, 'the answer failed and was asked again');
      for (const line of retries)
        expect.match(
          line,
          /^Test \d-ply could not answer your double: the evaluation was interrupted; ask again\.$/,
          'error line',
        );
      const all = games.flatMap((g) => g.log);
      const i = all.findIndex((l) => /: double$/.test(l));
      expect.ok(i >= 0 && /: (take|drop)$/.test(all[i + 1] ?? ''), `the double was answered in ${JSON.stringify(all)}`);
      expect.match(games.at(-1).headline, / win the match \d–\d$/, 'match headline');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
      expect.deepEqual(
        consoleErrors(p, [/could not decide whether to take/, /could not evaluate the cube/, /could not be evaluated/]),
        [],
        'errors not caused on purpose',
      );
    } finally {
      await p.close();
      faults.dispose();
    }
  });
});

test('opening Play with an engine logs no error, and the picker never says "no bots" while it loads', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    try {
      // Watch the page from its first node on, then open Play afresh.
      await p.context.addInitScript(() => {
        window.__noBotsSeen = false;
        new MutationObserver(() => {
          if (document.body?.textContent?.includes('No bots available')) window.__noBotsSeen = true;
        }).observe(document, { childList: true, subtree: true, characterData: true });
      });
      p.console.length = 0;
      await page.reload();
      await eventually(
        async () => (await page.locator('.picker select:not([aria-label="Match length"])').count()) > 0,
        {
          what: 'the bot select',
        },
      );
      expect.equal(await page.evaluate(() => window.__noBotsSeen), false, 'the no-bots notice while loading');
      const names = await page
        .locator('.picker select:not([aria-label="Match length"])')
        .locator('option')
        .allInnerTexts();
      expect.ok(names.length > 0 && names.every((n) => /^Test /.test(n)), `bots named with their engine: ${names}`);
      await gradesSettled(page);
      expect.deepEqual(consoleErrors(p), [], 'errors logged by the page');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('the board takes the room the panes leave at four window sizes (captures kept)', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    const shots = mkdtempSync(join(tmpdir(), 'br-play-shots-'));
    try {
      await setFastBot(page);
      await startMatch(page, 5);
      await eventually(async () => /On roll/.test(await statusText(page)), { timeout: 30000, what: 'the first turn' });
      for (const [width, height] of [
        [800, 600],
        [1024, 700],
        [1366, 800],
        [1920, 1080],
      ]) {
        await page.setViewportSize({ width, height });
        const box = await eventually(
          () =>
            page.evaluate((w) => {
              if (window.innerWidth !== w) return null;
              const svg = document.querySelector('[data-testid="play-screen"] svg.backgammon-board-svg');
              const r = svg.getBoundingClientRect();
              const [, , vw, vh] = svg.getAttribute('viewBox').split(/\s+/).map(Number);
              const controls = document.querySelector('[data-testid="controls"]').getBoundingClientRect();
              const screen = document.querySelector('[data-testid="play-screen"]');
              return {
                // The picture keeps its aspect inside the element's box: the drawn width is the smaller fit.
                drawn: Math.min(r.width, (r.height * vw) / vh),
                controlsBottom: controls.bottom,
                overflowX: screen.scrollWidth - screen.clientWidth,
              };
            }, width),
          { what: `the layout at ${width}x${height}` },
        );
        await page.screenshot({ path: join(shots, `play-${width}x${height}.png`) });
        expect.ok(box.drawn >= 0.55 * width, `board drawn ${Math.round(box.drawn)} px wide at ${width}x${height}`);
        expect.ok(box.overflowX <= 0, `nothing cut off sideways at ${width}x${height} (${box.overflowX} px)`);
        expect.ok(box.controlsBottom <= height, `the controls inside the window at ${width}x${height}`);
      }
      console.log(`     captures in ${shots}`);
    } finally {
      await p.close();
    }
  }));

test('a 3-point match with a double and a take: score and Crawford game right', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    try {
      await setFastBot(p.page);
      await startMatch(p.page, 3);
      // Double until a double of ours has been taken: the bot may double
      // first, and taking that leaves the test still to double.
      const noTakeYet = (log) => !log.some((l, i) => /: take$/.test(l) && /^You: double$/.test(log[i - 1] ?? ''));
      const { games, doubled } = await playMatch(p.page, { wantDouble: noTakeYet, timeout: 400000 });
      expect.ok(doubled >= 1, 'the local player doubled');
      const all = games.flatMap((g) => g.log);
      const takeIndex = all.findIndex((l) => /: take$/.test(l));
      expect.ok(
        takeIndex > 0 && /: double$/.test(all[takeIndex - 1]),
        `a double followed by a take in ${JSON.stringify(all)}`,
      );
      let crawfordPlayed = false;
      let prev = { you: 0, opp: 0 };
      for (const [i, g] of games.entries()) {
        const s = scoreOf(g.score);
        expect.equal(s.length, 3, 'match length');
        const shouldBeCrawford = !crawfordPlayed && (prev.you === 2 || prev.opp === 2);
        expect.equal(g.crawford, shouldBeCrawford, `game ${i + 1} Crawford mark (before ${prev.you}-${prev.opp})`);
        if (g.crawford) {
          crawfordPlayed = true;
          expect.ok(!g.log.some((l) => /double/.test(l)), 'no double in the Crawford game');
        }
        expect.ok(s.you + s.opp > prev.you + prev.opp, `game ${i + 1} added points`);
        prev = s;
      }
      expect.ok(prev.you === 3 || prev.opp === 3, `the match ended at 3 (${prev.you}-${prev.opp})`);
      expect.match(games.at(-1).headline, / win the match \d–\d$/, 'match headline');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

/** The paths of a written play, expanded: "13/10(2) 6/5*" gives [[13,10],[13,10],[6,5]]. */
const pathsOf = (notation) =>
  notation
    .trim()
    .split(/\s+/)
    .flatMap((part) => {
      const m = /^(bar|\d+)((?:\/(?:off|\d+)\*?)+)(?:\((\d)\))?$/.exec(part);
      if (!m) throw new Error(`unreadable path ${part}`);
      const stops = [m[1], ...m[2].split('/').slice(1)].map((x) => x.replace('*', ''));
      const pairs = [[stops[0], stops.at(-1)]];
      return Array.from({ length: Number(m[3] ?? 1) }, () => pairs[0]);
    });

/** Enters a written play of Bottom by dragging each path's checker to its target. */
async function enterPlay(page, notation) {
  for (const [from, to] of pathsOf(notation)) {
    const source =
      from === 'bar' ? page.locator('[data-zone="bar"]') : page.locator(`[data-zone="point"][data-slot="${from}"]`);
    const target =
      to === 'off' ? page.locator('[data-zone="tray"]') : page.locator(`[data-zone="point"][data-slot="${to}"]`);
    const a = await source.first().boundingBox();
    const b = await target.first().boundingBox();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height * 0.8);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2 + 5, a.y + a.height * 0.6, { steps: 3 });
    await page.mouse.move(b.x + b.width / 2, b.y + b.height * 0.8, { steps: 8 });
    await page.mouse.up();
    await page.waitForTimeout(30);
  }
}

test('tutor mode interrupts a play graded as an error and lets the best play through', (binary) =>
  withPlayHost(binary, ['--spread', '1000'], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    try {
      await setFastBot(page);
      await startMatch(page, 5);
      await eventually(async () => (await page.getByLabel('Mode').count()) > 0, {
        what: 'the mode picker',
      });
      await page.getByLabel('Mode').selectOption('tutor');
      const panel = page.locator('[data-testid="decision-panel"]');
      let interrupted = false;
      let passed = false;
      for (let turn = 0; turn < 30 && !(interrupted && passed); turn++) {
        const take = page.getByRole('button', { name: 'Take', exact: true });
        await eventually(
          async () =>
            (await page.locator('[data-zone="point"]').count()) > 0 ||
            (await enabled(page.getByRole('button', { name: 'Roll', exact: true }))) ||
            (await enabled(take)) ||
            (await visible(panel)),
          {
            timeout: 60000,
            what: 'the local turn',
          },
        );
        // A cube decision the tutor stops (a missed double on Roll, a take) is
        // let through as it was made, and the bot may double in a race:
        // taking keeps the game going.
        if (await visible(panel)) {
          await panel.getByRole('button', { name: 'Play anyway', exact: true }).click();
          await eventually(async () => !(await visible(panel)), { what: 'the cube panel to close' });
          continue;
        }
        if (await enabled(take)) {
          await take.click();
          continue;
        }
        if (await enabled(page.getByRole('button', { name: 'Roll', exact: true }))) {
          await page.getByRole('button', { name: 'Roll', exact: true }).click();
          continue;
        }
        const logBefore = (await moveLog(page)).length;
        const asked = p.commands.length;
        // A forced play goes through by itself, with nothing to finalize.
        if (!(await enterSomePlay(page))) continue;
        await page.getByRole('button', { name: 'Finalize', exact: true }).click();
        await eventually(async () => (await visible(panel)) || (await moveLog(page)).length > logBefore, {
          what: 'the tutor to decide',
        });
        if (!(await visible(panel))) continue;
        interrupted = true;
        expect.match(await panel.locator('h2').innerText(), /^(Error|Blunder)\s*−\d+\.\d{3}$/, 'panel heading');
        // The tutor's request names the position: ask the engine for its best play.
        const request = p.commands
          .slice(asked)
          .find((c) => c.command === 'engine_request' && c.args.method === 'evaluateMoves');
        expect.ok(request, 'the tutor asked the engine');
        const answer = await callCommand(host, 'engine_request', request.args);
        const best = answer.result.Alternatives[0].MoveNotation;
        await panel.getByRole('button', { name: 'Reconsider', exact: true }).click();
        await eventually(async () => !(await visible(panel)), { what: 'the panel to close' });
        expect.equal((await moveLog(page)).length, logBefore, 'nothing committed on Reconsider');
        await enterPlay(page, best);
        await eventually(() => enabled(page.getByRole('button', { name: 'Finalize', exact: true })), {
          what: `Finalize after ${best}`,
        });
        await page.getByRole('button', { name: 'Finalize', exact: true }).click();
        await eventually(async () => (await moveLog(page)).length > logBefore, {
          what: 'the best play to be committed',
        });
        expect.ok(!(await visible(panel)), 'no panel for the best play');
        passed = true;
      }
      expect.ok(interrupted, 'the tutor interrupted a bad play');
      expect.ok(passed, 'the tutor let the best play through');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));
