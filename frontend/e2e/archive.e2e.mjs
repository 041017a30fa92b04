// Matches kept by the archive while they are played, against the real host in
// preview mode with the test engine as the bot: saves after turns, a host
// killed mid-game and started again on the same folders, resuming from the
// home screen's "Continue" list exactly where the match stood, the finished
// list and its delete, and leaving the play screen without losing the match.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, eventually, openPage } from './host.mjs';
import { probeScript } from './probeScript.mjs';
import { expect, test } from './harness.mjs';
import {
  enabled,
  enterSomePlay,
  gradesSettled,
  moveLog,
  openPlay,
  playMatch,
  setFastBot,
  startMatch,
  withPlayHost,
} from './playPage.mjs';

const saveStatus = (page) => page.getByTestId('save-status').innerText();
const checkers = (page) =>
  page.locator('[data-testid="play-screen"] [data-checker]').evaluateAll((els) => els.map((e) => e.outerHTML).join());
const matchIdOf = (p) => p.commands.find((c) => c.command === 'save_match')?.args.doc.match.id;

const waitSaved = (page, what = 'the save') =>
  eventually(async () => (await saveStatus(page)) === '✓ Saved to archive', { timeout: 30000, what });

const savesOf = (names) => names.filter((n) => n === 'save_match').length;

/**
 * Waits until the store holds every turn the page shows and no save is under
 * way. The status line alone cannot tell: for the 800 ms a change waits
 * before its save, it still reads "Saved" of the save before, and a page
 * closed or a host killed then loses that change, as the design allows.
 */
async function waitStored(p, host, what) {
  const shown = (await moveLog(p.page)).length;
  await eventually(
    async () =>
      matchIdOf(p) !== undefined &&
      savesOf(p.names()) === savesOf(p.answered) &&
      (await callCommand(host, 'load_match', { id: matchIdOf(p) })).result?.turns.length === shown,
    { timeout: 30000, what },
  );
}

/**
 * Leaves the play screen of `q` for Review once its grading has settled, and
 * resolves when the match is stored as the screen last held it. A late grade
 * starts a save of its own 800 ms on, so the stored match may still change
 * after the status line says it is saved; leaving saves once more (after any
 * save under way) and never again.
 */
async function leavePlaySaved(q) {
  await gradesSettled(q.page);
  await eventually(() => savesOf(q.names()) === savesOf(q.answered), { what: 'the saves under way to land' });
  const landed = savesOf(q.answered);
  await q.page.getByRole('button', { name: 'Review', exact: true }).click();
  await eventually(() => savesOf(q.answered) > landed && savesOf(q.names()) === savesOf(q.answered), {
    what: 'the save on leaving to land',
  });
}

/** Plays local turns until `done` holds; a double the bot offers on the way is taken. */
async function playUntil(page, done, what) {
  const roll = page.getByRole('button', { name: 'Roll', exact: true });
  const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
  const take = page.getByRole('button', { name: 'Take', exact: true });
  await eventually(
    async () => {
      if (await done()) return true;
      if (await enabled(take)) {
        // The double may have come since `done` was asked: a wait for it must not take it.
        if (await done()) return true;
        await take.click();
      } else if (await enabled(roll)) await roll.click();
      else if ((await page.locator('[data-zone="point"]').count()) > 0 && (await enterSomePlay(page)))
        if (await enabled(finalize)) await finalize.click();
      return false;
    },
    { timeout: 120000, interval: 100, what },
  );
}

/** Plays local turns until the move list holds at least `n` entries and the last is the bot's. */
const playTurns = (page, n) =>
  playUntil(
    page,
    async () => {
      const list = await moveLog(page);
      return list.length >= n && !/(^|\n)You:/.test(list.at(-1));
    },
    `${n} turns`,
  );

/** Plays local turns until the bot's double waits for an answer. */
const untilTheBotDoubles = (page) =>
  playUntil(page, () => enabled(page.getByRole('button', { name: 'Take', exact: true })), "the bot's double");

/** Opens the home screen of `host` and resumes the match `id` from its "Continue" list. */
/** What a save keeps of a stored match: all but the time of the save itself and the analyses' times. */
const kept = (doc) =>
  JSON.parse(JSON.stringify(doc), (key, value) =>
    key === 'last_update_utc' || key === 'evaluated_utc' ? undefined : value,
  );

/** The first few paths at which two documents differ, each with both values. */
function differences(a, b, path = '', out = []) {
  if (out.length >= 8) return out;
  if (a !== null && b !== null && typeof a === 'object' && typeof b === 'object') {
    for (const key of new Set([...Object.keys(a), ...Object.keys(b)]))
      differences(a[key], b[key], `${path}.${key}`, out);
  } else if (a !== b) {
    out.push(`${path}: ${JSON.stringify(a)} → ${JSON.stringify(b)}`);
  }
  return out;
}

/**
 * Load equals save: the match read through the page's archive client and
 * saved back is stored exactly as it was.
 */
async function expectLoadEqualsSave(host, id, what) {
  // The setup screen saves no match of its own.
  const p = await openPage(host, '/app/setup', { waitFor: null });
  try {
    await p.page.addScriptTag({ content: await probeScript('archiveProbe.ts', 'archiveProbe') });
    await p.page.waitForFunction(() => !!window.__archive);
    const before = await callCommand(host, 'load_match', { id });
    await p.page.evaluate((match) => window.__archive.resave(match), id);
    const after = await callCommand(host, 'load_match', { id });
    expect.ok(before.result.turns.length > 0, `${what}: turns stored`);
    expect.deepEqual(differences(kept(before.result), kept(after.result)), [], `${what}: saved again as loaded`);
  } finally {
    await p.close();
  }
}

async function resumeFromHome(host, id, { noEngines = false } = {}) {
  const p = await openPage(host, '/app/', { waitFor: '[data-testid="home-screen"]' });
  // A host without engines says so first.
  if (noEngines) {
    const notice = p.page.locator('dialog[open]');
    await eventually(async () => (await notice.count()) > 0, { what: 'the no-engine notice' });
    await p.page.keyboard.press('Escape');
    await eventually(async () => (await notice.count()) === 0, { what: 'the notice to close' });
  }
  const row = p.page.locator(`[data-testid="continue-row"][data-match="${id}"]`);
  await eventually(async () => (await row.count()) > 0, { timeout: 30000, what: 'the match under Continue' });
  await row.getByRole('button', { name: 'Resume', exact: true }).click();
  await p.page.waitForSelector('[data-testid="play-screen"]');
  return p;
}

/**
 * A host with the test engine (`args`), a play page on it with the bot at its
 * fast speed, and what a test moves on to: `run.host` after a restart, `run.q`
 * for a page opened later; everything is closed at the end.
 */
function withMatch(binary, args, fn) {
  return withPlayHost(binary, args, async (first, work) => {
    const p = await openPlay(first);
    const run = { host: first, p, page: p.page, q: undefined, work };
    try {
      await setFastBot(p.page);
      return await fn(run);
    } finally {
      await run.q?.close();
      await p.close();
      if (run.host !== first) await run.host.dispose();
    }
  });
}

test('a match saved after its turns survives a killed host, resumes exactly, and once finished is listed, opened and deleted', (binary) =>
  withMatch(binary, [], async (run) => {
    const { p, page } = run;
    {
      await startMatch(page, 3);
      expect.equal(await saveStatus(page), 'Auto-saves to your archive', 'the save line before the first save');
      await playTurns(page, 4);
      await waitSaved(page);
      // One save per burst of changes, not one per roll or step.
      const saves = p.commands.filter((c) => c.command === 'save_match').length;
      expect.ok(saves >= 1 && saves <= (await moveLog(page)).length, `${saves} saves for the turns so far`);
      const id = matchIdOf(p);
      // The last answered save: wait for one more after the bot's turn, then take what it holds.
      await playTurns(page, (await moveLog(page)).length + 1);
      await waitSaved(page, 'the save after the bot');
      const saved = await callCommand(run.host, 'load_match', { id });
      const savedTurns = saved.result.turns.length;
      const savedList = (await moveLog(page)).slice(0, savedTurns);
      await run.host.kill();
      // The next change finds the host gone.
      await eventually(
        async () => {
          if ((await saveStatus(page)) === 'Save failed — will retry') return true;
          const roll = page.getByRole('button', { name: 'Roll', exact: true });
          if (await enabled(roll)) await roll.click();
          return false;
        },
        { timeout: 60000, what: 'the failed save' },
      );
      expect.ok((await page.getByTestId('save-status').getAttribute('title')) !== null, 'the failure as the tooltip');
      await p.close();
      run.host = await run.host.restart();
      run.q = await resumeFromHome(run.host, id);
      const turns = await eventually(async () => {
        const list = await moveLog(run.q.page);
        return list.length > 0 && list;
      });
      expect.equal(turns.length, savedTurns, 'the turns of the last answered save');
      expect.deepEqual(turns, savedList, 'the same turns');
      expect.ok(!(await run.q.page.getByText('Start a game').count()), 'no opening roll: the game goes on');
      // Played to the end it is finished.
      await setFastBot(run.q.page);
      const { games } = await playMatch(run.q.page, { wantDouble: (log) => !log.some((l) => /: take$/.test(l)) });
      expect.match(games.at(-1).headline, / win the match \d–\d$/, 'the match ended');
      await waitSaved(run.q.page, 'the last save');
      await leavePlaySaved(run.q);
      await expectLoadEqualsSave(run.host, id, 'the finished match');
      const row = run.q.page.locator(`[data-testid="archive-row"][data-match="${id}"]`);
      await eventually(async () => (await row.count()) > 0, { what: 'the match under Finished matches' });
      await row.getByTitle('Review this match').click();
      await eventually(async () => (await run.q.page.locator('[data-testid="move-log"] li').count()) > 0, {
        what: 'the opened match to show its turns',
      });
      await run.q.page.getByRole('button', { name: 'Back to the list' }).click();
      await row.getByRole('button', { name: 'Delete match' }).click();
      await eventually(async () => (await row.count()) === 0, { what: 'the row to go' });
      const gone = await callCommand(run.host, 'load_match', { id });
      expect.equal(gone.error, `match ${id} not found`, 'load_match after the delete');
    }
  }));

test('leaving the play screen mid-match (Set up, the browser’s Back) keeps it: Home resumes it', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    try {
      const page = p.page;
      await startMatch(page, 5);
      await playTurns(page, 2);
      let before = await moveLog(page);
      // Away at once, within the save's wait.
      await page.getByRole('button', { name: 'Set up', exact: true }).click();
      await page.getByRole('button', { name: 'Play', exact: true }).click();
      const id = await eventually(() => matchIdOf(p), { what: 'the flushed save' });
      const row = page.locator(`[data-testid="continue-row"][data-match="${id}"]`);
      await eventually(async () => (await row.count()) > 0, { what: 'the match under Continue' });
      await row.getByRole('button', { name: 'Resume', exact: true }).click();
      await eventually(async () => (await moveLog(page)).length === before.length, { what: 'the resumed turns' });
      expect.deepEqual((await moveLog(page)).slice(0, before.length), before, 'the same turns');
      await playTurns(page, before.length + 2);
      before = await moveLog(page);
      await page.goBack();
      await eventually(async () => (await row.count()) > 0, { what: 'Continue after Back' });
      await row.getByRole('button', { name: 'Resume', exact: true }).click();
      await eventually(async () => (await moveLog(page)).length >= before.length, { what: 'the turns after Back' });
      expect.deepEqual((await moveLog(page)).slice(0, before.length), before, 'the same turns after Back');
    } finally {
      await p.close();
    }
  }));

test("the bot's double waiting for an answer survives a killed host: Take goes on", (binary) =>
  // The test engine's cube: the bot doubles whenever it may, and takes.
  withMatch(binary, ['--cube', '0.2,0.8,1.0'], async (run) => {
    const { p, page } = run;
    {
      await startMatch(page, 5);
      await untilTheBotDoubles(page);
      await waitStored(p, run.host, 'the double stored');
      const id = matchIdOf(p);
      const before = await moveLog(page);
      expect.match(before.at(-1), /: double$/, 'the double last');
      await run.host.kill();
      await p.close();
      run.host = await run.host.restart();
      run.q = await resumeFromHome(run.host, id);
      const qTake = run.q.page.getByRole('button', { name: 'Take', exact: true });
      // After a restart the bot is looked up again before the answer is offered:
      // on a busy machine that alone can take a while.
      await eventually(() => enabled(qTake), { timeout: 120000, what: 'Take offered again' });
      expect.deepEqual(await moveLog(run.q.page), before, 'the same turns');
      // The match waits for the answer: nothing is saved meanwhile.
      await expectLoadEqualsSave(run.host, id, 'the match with a double waiting');
      await qTake.click();
      await eventually(async () => (await moveLog(run.q.page)).length >= before.length + 2, {
        timeout: 30000,
        what: 'the bot to play on',
      });
      const after = await moveLog(run.q.page);
      expect.match(after[before.length], /You: take$/, 'the take recorded');
    }
  }));

test('between games and with the bot gone: the ended game, the next at its score as the Crawford game, two seats', (binary) =>
  // The bot doubles whenever it may: dropping it ends a game at once.
  withMatch(binary, ['--cube', '0.2,0.8,1.0'], async (run) => {
    const { p, page, work } = run;
    {
      await page.getByLabel('Opp').fill('1');
      await startMatch(page, 3);
      const drop = page.getByRole('button', { name: 'Drop', exact: true });
      await untilTheBotDoubles(page);
      await drop.click();
      await page.locator('dialog[open]').getByRole('button', { name: 'Drop', exact: true }).click();
      const card = page.locator('[aria-label="Game result"]');
      await card.waitFor();
      const headline = await card.locator('.headline').innerText();
      await waitStored(p, run.host, 'the ended game stored');
      const id = matchIdOf(p);
      await p.close();
      // The ended game comes back ended; the next one is the Crawford game at 0–2.
      run.q = await resumeFromHome(run.host, id);
      const qCard = run.q.page.locator('[aria-label="Game result"]');
      await qCard.waitFor();
      expect.equal(await qCard.locator('.headline').innerText(), headline, 'the same headline');
      expect.match(await qCard.locator('.score').innerText(), /^You 0 — 2 .* · to 3$/, 'the score');
      await qCard.getByRole('button', { name: 'Next game →', exact: true }).click();
      await eventually(async () => /Crawford/.test(await run.q.page.getByTestId('match-status').innerText()), {
        what: 'the Crawford game',
      });
      await eventually(() => run.q.commands.some((c) => c.command === 'save_match'), { what: 'the next game saved' });
      await waitSaved(run.q.page, 'the next game saved');
      await eventually(() => savesOf(run.q.names()) === savesOf(run.q.answered), { what: 'the save to land' });
      await run.q.close();
      run.q = undefined;
      await expectLoadEqualsSave(run.host, id, 'the match between games');
      // Without the test engine the match is kept and played at one board.
      writeFileSync(join(work, 'engines.local.json'), JSON.stringify({ engines: [] }));
      run.host = await run.host.restart();
      run.q = await resumeFromHome(run.host, id, { noEngines: true });
      const line = run.q.page.locator('.error-line .error');
      await eventually(async () => (await line.count()) > 0, { what: 'the missing bot line' });
      expect.match(
        await line.innerText(),
        /^Test \d-ply is not among the running bots — resumed with both seats yours\. Start it and reopen the match to play on against it\.$/,
        'the line',
      );
      expect.match(await run.q.page.getByTestId('match-status').innerText(), /Crawford/, 'still the Crawford game');
    }
  }));
