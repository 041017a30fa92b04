// The transcription screen against the real host in preview mode, graded by
// the test engine: a game entered by keys and drags, a free edit and a double
// left waiting, the host killed and started again, the transcription resumed
// exactly where it stood, finished, and deleted from the dashboard.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { testEngine } from './playPage.mjs';

async function withTranscribeHost(binary, fn) {
  const work = mkdtempSync(join(tmpdir(), 'br-transcribe-'));
  chmodSync(work, 0o755);
  const root = join(work, 'host');
  mkdirSync(root, { mode: 0o755 });
  writeFileSync(
    join(work, 'engines.local.json'),
    JSON.stringify({ engines: [{ id: 'test', name: 'Test', args: [], instances: 2, command: testEngine(binary) }] }),
  );
  const run = { host: await startHost(binary, { root, cwd: work }), pages: [] };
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

/** Drags a checker between two points; a board in setup mode names its points by their boxes. */
async function drag(page, from, to, label = (n) => `Point ${n}`) {
  const centre = async (label) => {
    // A key that switches the board (setup mode after "i") redraws it a frame later.
    const target = page.locator(`[aria-label="${label}"]`).first();
    await target.waitFor({ state: 'visible' });
    const box = await target.boundingBox();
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
async function recordTurn(page, dice, steps) {
  const before = (await moveLog(page)).length;
  for (const d of dice) await page.keyboard.press(String(d));
  for (const [from, to] of steps) await drag(page, from, to);
  // A board zone the drag left focused would take Enter as its own click.
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press('Enter');
  await eventually(async () => (await moveLog(page)).length === before + 1, { what: `turn ${before + 1} recorded` });
}

test('a transcription entered by keys and drags is resumed after a crash where it stood, finished and deleted', (binary) =>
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
    const done = page.getByTestId('finished').locator('li');
    await eventually(async () => (await done.count()) === 1, { what: 'the finished transcription' });
    expect.equal(await page.getByTestId('in-progress').locator('li').count(), 0, 'none in progress');
    await done.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Delete this transcription?').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'the dialog closed' });
    expect.equal(p.commands.filter((c) => c.command === 'delete_match').length, 0, 'cancel deletes nothing');
    await done.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await eventually(async () => (await done.count()) === 0, { what: 'the row gone' });
    expect.equal(p.commands.filter((c) => c.command === 'delete_match').length, 1, 'one delete');
  }));
