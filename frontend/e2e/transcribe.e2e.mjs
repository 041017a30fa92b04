// The transcription screen against the real host in preview mode, graded by
// the test engine: a game entered by keys and drags, a free edit and a double
// left waiting, the host killed and started again, the transcription resumed
// exactly where it stood, finished, exported from the review without its edit,
// and deleted from the dashboard; a burst of turns saved once, the export read
// by gnubg, finish and reopen, and the dashboard beside played, imported and
// unreplayable matches; the newest turn kept in view of a log that overflows;
// and the board's box kept through a turn, while the figures follow its grade.
import { randomUUID } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand, eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { testEngine } from './playPage.mjs';
import { FANNED_PAIRS } from './transcribe.page.mjs';
import { gnubgImport, gnubgImportWhole } from '../model/fixtures/gnubgImport.mjs';

/** A host graded by the test engine, its save dialog answering with files in `run.chosen`. */
async function withTranscribeHost(binary, fn) {
  const work = mkdtempSync(join(tmpdir(), 'br-transcribe-'));
  chmodSync(work, 0o755);
  const root = join(work, 'host');
  mkdirSync(root, { mode: 0o755 });
  const chosen = join(work, 'chosen');
  mkdirSync(chosen);
  writeFileSync(
    join(work, 'engines.local.json'),
    JSON.stringify({ engines: [{ id: 'test', name: 'Test', args: [], instances: 2, command: testEngine(binary) }] }),
  );
  const args = ['--save-dialog-dir', chosen];
  const run = { host: await startHost(binary, { root, cwd: work, args }), pages: [], chosen };
  try {
    return await fn(run);
  } finally {
    for (const p of run.pages) await p.close();
    await run.host.dispose();
    rmSync(work, { recursive: true, force: true });
  }
}

async function openTranscribe(run) {
  const p = await openPage(run.host, '/app/transcribe', { waitFor: '[data-testid="transcription-dashboard"]' });
  run.pages.push(p);
  return p;
}

const noTick = async () => {};

/**
 * Drags a checker between two points; a board in setup mode names its points by their boxes.
 * `tick` lets a page whose clock is paused draw its next frame.
 */
async function drag(page, from, to, label = (n) => `Point ${n}`, tick = noTick) {
  const centre = async (label) => {
    // A key that switches the board (setup mode after "i") redraws it a frame later.
    await tick();
    const target = page.locator(`[aria-label="${label}"]`).first();
    // A redraw can replace the element between the wait and the read: read it again.
    let box = null;
    await eventually(async () => (box = await target.boundingBox()) !== null, { what: `${label} drawn` });
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const a = await centre(label(from));
  const b = await centre(label(to));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y - 10, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

const moveLog = (page) => page.locator('[data-testid="move-log"] [data-turn]').allInnerTexts();
const saveLine = (page) => page.getByTestId('save-status').innerText();
const status = (page) => page.getByTestId('transcribe-status').innerText();
const button = (page, name) => page.getByRole('button', { name, exact: true });
const savesOf = (p) => p.commands.filter((c) => c.command === 'save_match');

/** Types the dice, drags each step, and finalises with Enter. */
async function recordTurn(page, dice, steps, tick = noTick) {
  const before = (await moveLog(page)).length;
  for (const d of dice) await page.keyboard.press(String(d));
  for (const [from, to] of steps) await drag(page, from, to, undefined, tick);
  // A board zone the drag left focused would take Enter as its own click.
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press('Enter');
  await eventually(async () => (await moveLog(page)).length === before + 1, { what: `turn ${before + 1} recorded` });
}

/** The opening 3-1 played 8/5 6/5, and Top's 6-5 run 24/13. */
async function recordOpeningTurns(page) {
  await recordTurn(
    page,
    [3, 1],
    [
      [8, 5],
      [6, 5],
    ],
  );
  await recordTurn(
    page,
    [6, 5],
    [
      [1, 7],
      [7, 12],
    ],
  );
}

test('a transcription entered by keys and drags is resumed after a crash where it stood, finished, exported without its edit and deleted', (binary) =>
  withTranscribeHost(binary, async (run) => {
    let p = await openTranscribe(run);
    let { page } = p;
    await page.getByText('Nothing part-transcribed.').waitFor();
    await button(page, 'New transcription').click();
    await page.getByLabel('Match length').selectOption('3');
    await button(page, 'Start').click();
    await page.getByRole('group', { name: 'Enter dice' }).waitFor();
    expect.equal(await button(page, 'Double').count(), 0, 'no double in the first turn');

    // A typed opening double is refused with the banner; the next die completes the pair.
    await page.keyboard.press('4');
    await page.keyboard.press('4');
    await page.getByText("The opening roll can't be a double — enter two different dice.").waitFor();
    expect.equal(savesOf(p).length, 0, 'nothing stored before a turn');
    await recordTurn(
      page,
      [1],
      [
        [24, 20],
        [6, 5],
      ],
    );
    await eventually(async () => (await saveLine(page)) === '✓ Saved to archive', { what: 'the first save' });
    expect.equal(savesOf(p).length >= 1, true, 'a save after the first turn');
    expect.ok(await button(page, 'Double').isVisible(), 'a double is possible after the opening');
    await recordTurn(
      page,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
    );

    // A free edit: Bottom's checker goes where no die takes it.
    await page.keyboard.press('i');
    await page.keyboard.press('2');
    await page.keyboard.press('1');
    await drag(page, 13, 3, (n) => `Set 1 on point ${n}`);
    // Enter would act on the setup box the drag left focused.
    await button(page, 'Finalize').click();
    await eventually(async () => (await moveLog(page)).length === 3, { what: 'the edit recorded' });
    await page.keyboard.press('i');
    expect.match((await moveLog(page))[2], /\(edit\)/, 'the edit in the log');
    await recordTurn(
      page,
      [3, 1],
      [
        [12, 15],
        [15, 16],
      ],
    );
    const asked = savesOf(p).length;
    await page.keyboard.press('d');
    await eventually(async () => (await status(page)).startsWith('Bottom doubles to 2'), { what: 'the double' });
    await eventually(
      async () =>
        savesOf(p).length > asked &&
        p.answered.filter((c) => c === 'save_match').length === savesOf(p).length &&
        (await saveLine(page)) === '✓ Saved to archive',
      { what: 'the double saved' },
    );
    const last = savesOf(p).at(-1).args.doc;
    expect.equal(last.match.source, 'transcribed', 'saved as a transcription');
    const id = last.match.id;

    // A crash, then a resume from the dashboard.
    await p.close();
    run.pages.length = 0;
    await run.host.kill();
    run.host = await run.host.restart();
    p = await openTranscribe(run);
    page = p.page;
    const row = page.getByTestId('in-progress').locator('li');
    await eventually(async () => (await row.count()) === 1, { what: 'the transcription in progress' });
    expect.match(await row.innerText(), /Bottom vs Top/, 'the names');
    await row.getByRole('button', { name: 'Resume' }).click();
    await eventually(async () => (await status(page)).startsWith('Bottom doubles to 2'), {
      what: 'the double waiting again',
    });
    expect.ok(await button(page, 'Take').isVisible(), 'Take offered');
    expect.ok(await button(page, 'Drop').isVisible(), 'Drop offered');
    const log = await moveLog(page);
    expect.equal(log.length, 5, 'every turn back');
    expect.match(log[2], /\(edit\)/, 'the edit still marked');

    // Takeback still works: the double goes, then is recorded again and dropped.
    await button(page, 'Takeback').click();
    await eventually(async () => (await moveLog(page)).length === 4, { what: 'the double taken back' });
    await page.keyboard.press('d');
    await button(page, 'Drop').click();
    await eventually(async () => (await status(page)) === 'Game over.', { what: 'the game over' });
    expect.ok(await button(page, 'Next game').isVisible(), 'Next game offered');

    await button(page, 'Finish transcription').click();
    await page.getByText('✓ Finished').waitFor();
    await eventually(async () => (await saveLine(page)) === '✓ Saved to archive', { what: 'the finish saved' });
    expect.ok(typeof savesOf(p).at(-1).args.doc.match.ended_utc === 'string', 'the end time stored');

    // Back on the dashboard it is finished; Delete asks once, and cancelling keeps it.
    await p.close();
    run.pages.length = 0;
    p = await openTranscribe(run);
    page = p.page;
    const done = () => page.getByTestId('finished').locator('li');
    await eventually(async () => (await done().count()) === 1, { what: 'the finished transcription' });
    expect.equal(await page.getByTestId('in-progress').locator('li').count(), 0, 'none in progress');
    await done().getByRole('button', { name: 'Delete' }).click();
    const dialog = () => page.getByRole('dialog');
    await dialog().getByText('Delete this transcription?').waitFor();
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'the dialog closed' });
    expect.equal(p.commands.filter((c) => c.command === 'delete_match').length, 0, 'cancel deletes nothing');

    // Opened for review, its .mat export leaves the free edit out.
    await done().getByRole('button', { name: 'Open' }).click();
    await page.getByTestId('review-open').waitFor();
    await button(page, 'Export…').click();
    await page.locator('[data-format="mat"]').getByRole('button').click();
    await page.getByTestId('export-success').waitFor();
    const written = readFileSync(await page.getByTestId('export-success').innerText(), 'utf8');
    expect.equal(/edit/.test(written), false, 'no edit written');
    // gnubg takes the file as it stands: Top plays twice in a row, on the board from before the edit.
    const [read] = gnubgImport([written]);
    expect.deepEqual(
      read.map((g) => [g.turns.map((t) => `${t.player}:${t.action}:${t.dice.join('')}`), g.winner, g.pointsWon]),
      [[['0:move:41', '1:move:65', '1:move:31', '0:double:00', '1:drop:00'], 0, 1]],
      'what gnubg reads',
    );
    await p.close();
    run.pages.length = 0;
    p = await openTranscribe(run);
    page = p.page;
    await eventually(async () => (await done().count()) === 1, { what: 'the finished transcription again' });

    await done().getByRole('button', { name: 'Delete' }).click();
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await eventually(async () => (await done().count()) === 0, { what: 'the row gone' });
    expect.equal(p.commands.filter((c) => c.command === 'delete_match').length, 1, 'one delete');
  }));

/** A stored match copied under a new id, with `change` applied to its document. */
function storedCopy(args, change) {
  const doc = structuredClone(args.doc);
  const id = randomUUID();
  doc.match.id = id;
  for (const rows of Object.values(doc))
    if (Array.isArray(rows)) for (const r of rows) if (r && typeof r === 'object' && 'match_id' in r) r.match_id = id;
  change(doc);
  return { ...args, doc };
}

const spinners = (page) => page.getByLabel('Waiting for evaluation…').count();

test('a burst of turns is saved once; the export, finish and reopen; the dashboard lists transcriptions only', (binary) =>
  withTranscribeHost(binary, async (run) => {
    let p = await openTranscribe(run);
    let { page } = p;
    // The page's clock, so the 800 ms the saver waits can be stepped through.
    await page.clock.install();
    await page.reload();
    await page.getByTestId('transcription-dashboard').waitFor();
    await button(page, 'New transcription').click();
    await page.getByLabel('Match length').selectOption('3');
    await button(page, 'Start').click();
    await recordTurn(
      page,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    await eventually(async () => (await saveLine(page)) === '✓ Saved to archive' && (await spinners(page)) === 0, {
      what: 'the opening saved and graded',
    });

    // A turn, a double and its drop in one burst, their gradings landed: one save, 800 ms after the last.
    // A second ahead, so the pause is still to come on a busy machine; a save that the jump lets
    // through is answered before the count is taken.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await eventually(
      async () =>
        (await saveLine(page)) === '✓ Saved to archive' &&
        p.answered.filter((c) => c === 'save_match').length === savesOf(p).length,
      { what: 'no save in flight' },
    );
    const before = savesOf(p).length;
    await recordTurn(
      page,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
      () => page.clock.runFor(20),
    );
    await page.keyboard.press('d');
    await button(page, 'Drop').click();
    await eventually(async () => (await moveLog(page)).length === 4 && (await spinners(page)) === 0, {
      what: 'the burst recorded and graded',
    });
    await page.clock.runFor(700);
    expect.equal(savesOf(p).length, before, 'no save within 800 ms of the last change');
    await page.clock.runFor(200);
    await eventually(
      () => savesOf(p).length > before && p.answered.filter((c) => c === 'save_match').length === savesOf(p).length,
      { what: 'the burst saved' },
    );
    expect.equal(savesOf(p).length, before + 1, 'one save for the burst');
    const stored = savesOf(p).at(-1).args;
    expect.equal(stored.doc.turns.length, 4, 'the burst stored whole');
    await page.clock.resume();

    // Export… writes the transcribed match, which gnubg reads as we stored it.
    await button(page, 'Export…').click();
    await page.locator('[data-format="mat"]').getByRole('button').click();
    await page.getByTestId('export-success').waitFor();
    const written = readFileSync(await page.getByTestId('export-success').innerText(), 'utf8');
    const [read] = gnubgImport([written]);
    expect.equal(read.length, 1, 'one game');
    expect.deepEqual(
      read[0].turns.map((t) => [t.player, t.action, t.dice.join(''), t.positionId]),
      stored.doc.turns.map((t, i) => [
        t.player ? 1 : 0,
        ['move', 'move', 'double', 'drop'][i],
        `${t.die1 ?? 0}${t.die2 ?? 0}`,
        i === 3 ? null : t.gnubg_position_id,
      ]),
      'gnubg reads the stored turns',
    );
    expect.deepEqual(
      [read[0].winner, read[0].pointsWon],
      [stored.doc.games[0].winner ? 1 : 0, stored.doc.games[0].points_won],
      'and the stored result',
    );
    await page.keyboard.press('Escape');
    await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), {
      what: 'the export closed',
    });

    // Finish, reopen and finish again: each saves at once with the end time set or cleared.
    const ends = () => savesOf(p).map((c) => c.args.doc.match.ended_utc ?? null);
    await button(page, 'Finish transcription').click();
    await page.getByText('✓ Finished').waitFor();
    await eventually(() => typeof ends().at(-1) === 'string', { what: 'the finish saved' });
    await button(page, 'Reopen').click();
    await button(page, 'Finish transcription').waitFor();
    await eventually(() => ends().at(-1) === null, { what: 'the reopen saved' });
    await eventually(async () => (await saveLine(page)) === '✓ Saved to archive', { what: 'the reopen stored' });

    // Beside it, a played and an imported match and a transcription whose stored move no checker can make.
    const put = async (args) => {
      const answer = await callCommand(run.host, 'save_match', args);
      expect.equal(answer.error, undefined, 'a copy stored');
    };
    await put(storedCopy(stored, (d) => ((d.match.source = 'played'), (d.match.player_bottom = 'Played'))));
    await put(
      storedCopy(stored, (d) => {
        d.match.source = 'imported';
        d.match.player_bottom = 'Imported';
        d.match.ended_utc = new Date().toISOString();
      }),
    );
    await put(
      storedCopy(stored, (d) => {
        d.match.player_bottom = 'Broken';
        const move = d.turnMoves.find((m) => m.turn_no === 1 && m.move_no === 0);
        move.from_point = 4;
        move.to_point = 22;
      }),
    );
    expect.equal((await callCommand(run.host, 'list_matches')).result.length, 4, 'four matches stored');

    await p.close();
    run.pages.length = 0;
    p = await openTranscribe(run);
    page = p.page;
    const inProgress = () => page.getByTestId('in-progress').locator('li');
    const finished = () => page.getByTestId('finished').locator('li');
    const names = async (rows) => (await rows.locator('.names').allInnerTexts()).sort();
    await eventually(async () => (await inProgress().count()) === 2, { what: 'the transcriptions in progress' });
    expect.deepEqual(await names(inProgress()), ['Bottom vs Top', 'Broken vs Top'], 'transcriptions only');
    expect.equal(await finished().count(), 0, 'the imported match not listed');

    // The broken one fails its resume on the landing, with the replay's own words and no board.
    await inProgress().filter({ hasText: 'Broken' }).getByRole('button', { name: 'Resume' }).click();
    const alert = page.locator('.landing-error');
    await alert.waitFor();
    expect.match(
      await alert.innerText(),
      /^the stored match does not replay: game 1, turn 2: no checker of \w+ can move 4\/22$/,
      'the replay failure',
    );
    expect.ok(await page.getByTestId('transcription-dashboard').isVisible(), 'still on the dashboard');
    expect.equal(await page.getByRole('group', { name: 'Enter dice' }).count(), 0, 'no board to enter on');

    // The reopened one resumes and is finished again; then it lists under "Transcribed matches".
    await inProgress().filter({ hasText: 'Bottom vs Top' }).getByRole('button', { name: 'Resume' }).click();
    await button(page, 'Finish transcription').click();
    await page.getByText('✓ Finished').waitFor();
    await eventually(async () => (await saveLine(page)) === '✓ Saved to archive', { what: 'the second finish' });
    await p.close();
    run.pages.length = 0;
    p = await openTranscribe(run);
    page = p.page;
    await eventually(async () => (await finished().count()) === 1, { what: 'the finished transcription' });
    expect.deepEqual(await names(finished()), ['Bottom vs Top'], 'the finished row');
    expect.deepEqual(await names(inProgress()), ['Broken vs Top'], 'left in progress');

    // "Open" reaches the review route with its id.
    await finished().getByRole('button', { name: 'Open' }).click();
    await page.getByTestId('review-screen').waitFor();
    expect.equal(new URL(page.url()).pathname, '/app/review', 'the review route');
    const opened = page.getByTestId('review-open');
    await opened.waitFor();
    expect.equal(await opened.getAttribute('data-match'), stored.doc.match.id, 'the transcription opened');
  }));

/** The value of an identifier button ("gnubg ID" or "XGID") of the panel, as it would be copied. */
const identifier = async (page, label) =>
  (await page.getByTestId('identifier-panel').getByRole('button', { name: label }).getAttribute('title')).replace(
    /^Copy .* to the clipboard — /,
    '',
  );

test('a transcription under way: its identifiers of the shown board, its details kept on resume and exported, the export imported unfinished and opened', (binary) =>
  withTranscribeHost(binary, async (run) => {
    let p = await openTranscribe(run);
    let { page } = p;
    await button(page, 'New transcription').click();
    const details = [
      ['Event', 'Club night'],
      ['Location', 'Linz'],
      ['Round', 'Final'],
      ['Date', '2026-12-05'],
      ['Annotator', 'Eve'],
    ];
    const dialog = () => page.getByRole('dialog');
    await button(page, 'Edit…').click();
    for (const [label, value] of details) await dialog().getByLabel(label, { exact: true }).fill(value);
    await dialog().getByRole('button', { name: 'Done' }).click();
    await page.getByLabel('Match length').selectOption('3');
    await button(page, 'Start').click();
    await recordOpeningTurns(page);
    await eventually(
      async () =>
        (await saveLine(page)) === '✓ Saved to archive' &&
        savesOf(p).at(-1)?.args.doc.turns.length === 2 &&
        p.answered.filter((c) => c === 'save_match').length === savesOf(p).length,
      { what: 'both turns saved' },
    );
    const doc = savesOf(p).at(-1).args.doc;
    expect.deepEqual(
      ['event', 'venue', 'round', 'event_date', 'annotator'].map((k) => doc.match[k]),
      details.map(([, v]) => v),
      'the details saved with the match',
    );

    // The identifiers are of the board shown: Top's turn before it, then after it.
    await page.locator('[data-testid="move-log"] [data-turn]').nth(1).click();
    await page.getByText('Reviewing turn 2', { exact: true }).waitFor();
    const [top] = doc.turns.filter((t) => t.turn_no === 1);
    expect.equal(await identifier(page, 'gnubg ID'), `${top.gnubg_position_id}:${top.gnubg_match_id}`, 'before');
    const xgidBefore = await identifier(page, 'XGID');
    await page.getByRole('group', { name: 'Before or after' }).getByRole('button', { name: 'After' }).click();
    await eventually(async () => (await identifier(page, 'gnubg ID')).split(':')[0] === top.gnubg_position_id_after, {
      what: 'the gnubg ID of the position after the turn',
    });
    expect.ok((await identifier(page, 'XGID')) !== xgidBefore, 'the XGID follows');
    await page.keyboard.press('Escape');

    // Left and resumed, the details come back as typed.
    await p.close();
    run.pages.length = 0;
    p = await openTranscribe(run);
    page = p.page;
    await page.getByTestId('in-progress').getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('group', { name: 'Enter dice' }).waitFor();
    await button(page, 'Edit…').click();
    for (const [label, value] of details)
      expect.equal(await dialog().getByLabel(label, { exact: true }).inputValue(), value, `${label} resumed`);
    await dialog().getByRole('button', { name: 'Done' }).click();

    // The export carries them in its header; gnubg reads them and the game under way.
    await button(page, 'Export…').click();
    await page.locator('[data-format="mat"]').getByRole('button').click();
    await page.getByTestId('export-success').waitFor();
    const file = await page.getByTestId('export-success').innerText();
    const written = readFileSync(file, 'utf8');
    expect.deepEqual(
      written.split('\n').slice(0, 6),
      [
        '; [Event "Club night"]',
        '; [Site "Linz"]',
        '; [Round "Final"]',
        '; [EventDate "2026.12.05"]',
        '; [Transcriber "Eve"]',
        '',
      ],
      'the header',
    );
    const [read] = gnubgImportWhole([written]);
    expect.deepEqual(
      read.header,
      { event: 'Club night', place: 'Linz', round: 'Final', annotator: 'Eve', date: [5, 12, 2026] },
      'gnubg reads the header',
    );
    expect.deepEqual(
      read.games.map((g) => [g.turns.map((t) => t.positionId), g.winner]),
      [[doc.turns.map((t) => t.gnubg_position_id), null]],
      'and the game under way',
    );

    // Imported from the review, it opens as it stands, and the import says it is unfinished.
    const review = await openPage(run.host, '/app/review', { waitFor: '[data-testid="review-screen"]' });
    run.pages.push(review);
    await review.page.locator('input[type="file"]').setInputFiles(file);
    await review.page.getByTestId('review-open').waitFor();
    expect.equal(
      await review.page.getByTestId('save-note').innerText(),
      'The match text ends before game 1 has a result, so the match was imported unfinished.',
      'the note',
    );
    expect.equal(await review.page.getByTestId('review-open-error').count(), 0, 'no error');
    expect.equal(await moveLog(review.page).then((l) => l.length), 2, 'both turns opened');
  }));

test('the newest turn stays in view as a long game is logged', (binary) =>
  withTranscribeHost(binary, async (run) => {
    const { page } = await openTranscribe(run);
    // A short window, so the log overflows its pane after a few turns.
    await page.setViewportSize({ width: 1280, height: 520 });
    await button(page, 'New transcription').click();
    await button(page, 'Start').click();
    await page.getByRole('group', { name: 'Enter dice' }).waitFor();
    // The last row wholly inside the pane that scrolls it, and whether the pane overflows.
    const newest = () =>
      page.evaluate(() => {
        const row = [...document.querySelectorAll('[data-testid="move-log"] [data-turn]')].at(-1);
        let pane = row.parentElement;
        while (pane && getComputedStyle(pane).overflowY !== 'auto') pane = pane.parentElement;
        const r = row.getBoundingClientRect();
        const p = pane.getBoundingClientRect();
        return {
          shown: r.top >= p.top - 0.5 && r.bottom <= p.bottom + 0.5,
          overflows: pane.scrollHeight > pane.clientHeight,
        };
      });
    for (const [i, [a, b]] of FANNED_PAIRS.entries()) {
      await page.keyboard.press(String(a));
      await page.keyboard.press(String(b));
      await page.keyboard.press('f');
      await eventually(async () => (await moveLog(page)).length === i + 1, { what: `turn ${i + 1} recorded` });
      await eventually(async () => (await newest()).shown, { what: `turn ${i + 1} in view` });
    }
    expect.ok((await newest()).overflows, 'the log overflows its pane');
  }));

test('the board keeps its box through a turn, the die keys only hidden while a play is moved; the figures follow the graded turns', (binary) =>
  withTranscribeHost(binary, async (run) => {
    const { page } = await openTranscribe(run);
    await button(page, 'New transcription').click();
    await button(page, 'Start').click();
    const dieKeys = page.getByRole('group', { name: 'Enter dice' });
    await dieKeys.waitFor();
    const boardBox = () => page.getByTestId('review-board').boundingBox();
    const start = await boardBox();
    const scope = () => page.getByTestId('pr-panel').innerText();
    expect.ok(/Match · 0 decisions/.test(await scope()), `no decisions before a turn: ${await scope()}`);

    await page.keyboard.press('3');
    await page.keyboard.press('1');
    await drag(page, 8, 5);
    await drag(page, 6, 5);
    await page.evaluate(() => document.activeElement?.blur?.());
    await eventually(async () => (await dieKeys.count()) === 0, { what: 'the die keys hidden while moving' });
    expect.deepEqual(await boardBox(), start, 'the board keeps its box while a play is moved');

    await page.keyboard.press('Enter');
    await eventually(async () => (await moveLog(page)).length === 1, { what: 'the turn recorded' });
    await dieKeys.waitFor();
    expect.deepEqual(await boardBox(), start, 'the board keeps its box once the turn is logged');
    // The turn's grade lands in the figures, which follow the log a frame late.
    // The grading runs beside everything else the machine does: a deadline, not a measure.
    await eventually(async () => /Match · [1-9]\d* decisions?/.test(await scope()), {
      timeout: 120000,
      what: 'the graded turn counted in the figures',
    });
  }));
