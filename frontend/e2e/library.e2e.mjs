// The position library, the editor, the exports and the .mat import in
// Chromium against the real host in preview mode, with the stand-in save
// dialog writing into a folder of the test's own.
import { existsSync, mkdirSync, readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { callCommand, eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { gnubgImport } from '../model/fixtures/gnubgImport.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const fixture = (name) => readFileSync(join(frontend, 'model/fixtures/mat', name), 'utf8');
const sample = readFileSync(join(frontend, 'public/sample.mat'), 'utf8');

async function withHost(binary, fn) {
  const chosen = mkdtempSync(join(tmpdir(), 'br-chosen-'));
  const host = await startHost(binary, { args: ['--save-dialog-dir', chosen] });
  try {
    await fn(host, chosen);
  } finally {
    await host.dispose();
    rmSync(chosen, { recursive: true, force: true });
  }
}

// These hosts have no engine, so the frame's notice always opens once, as soon
// as the engine list is read: wait for it and close it, so that it never
// opens over a later click.
async function dismissNotice(p) {
  await p.page.getByRole('button', { name: 'Not now' }).click({ timeout: 60000 });
  await eventually(() => p.page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'no dialog' });
}

async function open(host, path, waitFor) {
  const p = await openPage(host, path, { waitFor });
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.base });
  await dismissNotice(p);
  return p;
}

async function centre(page, label) {
  const box = await page.locator(`[aria-label="${label}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function drag(page, fromLabel, toLabel) {
  const a = await centre(page, fromLabel);
  const b = await centre(page, toLabel);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y - 10, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

// The checkers drawn within a point's column, by their place on the screen.
const checkersOn = (page, point) =>
  page.evaluate((label) => {
    const column = document.querySelector(`[aria-label="${label}"]`).getBoundingClientRect();
    return [...document.querySelectorAll('[data-checker]')].filter((c) => {
      const r = c.getBoundingClientRect();
      const x = r.x + r.width / 2;
      return x > column.left && x < column.right;
    }).length;
  }, `Set 1 on point ${point}`);

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const pressed = (page, group, name) =>
  page
    .locator(`[role="group"][aria-label="${group}"] button[aria-pressed="true"]`)
    .innerText()
    .then((t) => t === name);

test('the editor builds a position, saves it once by name and reopens it with the same identifiers', (binary) =>
  withHost(binary, async (host) => {
    const s = await open(host, '/app/setup', '[data-testid="position-library"]');
    const { page } = s;
    try {
      await page.getByText('Nothing saved yet.', { exact: false }).waitFor();
      await page.getByRole('button', { name: 'New position' }).click();
      // Checkers by clicks.
      await page.locator('[aria-label="Set 3 on point 6"]').click();
      await page.locator('[aria-label="Set 2 on point 8"]').click();
      await page.locator('[aria-label="Set 2 on point 19"]').click({ button: 'right' });
      await eventually(async () => (await page.locator('[data-checker]').count()) === 7, { what: 'seven checkers' });
      // And a checker dragged, through real pointer events, from the 8 to the 7.
      await drag(page, 'Set 1 on point 8', 'Set 1 on point 7');
      await eventually(async () => (await checkersOn(page, 7)) === 1 && (await checkersOn(page, 8)) === 1, {
        what: 'one checker moved from the 8 to the 7',
      });
      expect.equal(await page.locator('[data-checker]').count(), 7, 'the drag moved a checker and made none');
      // Dice stepped: 1-1 → 3 (up twice) and 6 (down once).
      await page.getByTestId('editor-die-1').click();
      await page.getByTestId('editor-die-1').click();
      await page.getByTestId('editor-die-2').click({ button: 'right' });
      expect.equal(await page.getByTestId('editor-die-1').innerText(), '3', 'die 1');
      expect.equal(await page.getByTestId('editor-die-2').innerText(), '6', 'die 2');
      // Cube clicks on the board: a click is for the placing side (Bottom),
      // a right-click for the other one.
      const cube = page.locator('[aria-label="Cycle the cube toward a player"]');
      const clickHalf = (top) => cube.click(top ? { button: 'right' } : {});
      await clickHalf(true);
      await clickHalf(true);
      await clickHalf(true);
      expect.ok(await pressed(page, 'Owner', 'Top'), 'Top owns the cube');
      expect.ok(await pressed(page, 'Value', '8'), 'at 8');
      await clickHalf(false);
      expect.ok(await pressed(page, 'Value', '4'), 'a Bottom click halves it to 4');
      await page.locator('[role="group"][aria-label="Value"]').getByRole('button', { name: '2', exact: true }).click();
      await clickHalf(false);
      expect.ok(await pressed(page, 'Owner', 'Center'), 'Top 2 and a Bottom click centre it');
      expect.ok(await pressed(page, 'Value', '1'), 'at 1');
      // 3 points at 2–1 with Crawford.
      await page.getByRole('combobox').selectOption('3');
      await page.getByRole('group', { name: 'Score' }).getByRole('spinbutton').first().fill('2');
      await page.getByRole('group', { name: 'Score' }).getByRole('spinbutton').first().blur();
      await page.getByRole('group', { name: 'Score' }).getByRole('spinbutton').nth(1).fill('1');
      await page.getByRole('group', { name: 'Score' }).getByRole('spinbutton').nth(1).blur();
      await page.getByLabel('Crawford game').check();
      // Copy from the editor: exactly the pair text and the XGID.
      await page.getByRole('button', { name: 'gnubg ID' }).click();
      await page.getByRole('button', { name: '✓ gnubg ID' }).waitFor();
      const pair = await clipboard(page);
      expect.match(pair, /^[A-Za-z0-9+/]{14}:[A-Za-z0-9+/]{12}$/, 'the pair');
      await page.getByRole('button', { name: 'XGID' }).click();
      await page.getByRole('button', { name: '✓ XGID' }).waitFor();
      const xgid = await clipboard(page);
      expect.match(xgid, /^XGID=/, 'the XGID');

      await page.getByPlaceholder('Name this position').fill('Crawford test');
      await page.getByRole('button', { name: 'Save to library' }).click();
      await page.getByRole('button', { name: 'Save', exact: true }).waitFor();
      let rows = (await callCommand(host, 'list_positions')).result;
      expect.equal(rows.length, 1, 'one entry');
      expect.equal(`${rows[0].positionId}:${rows[0].matchId}`, pair, 'the stored pair is the copied one');
      // A second save, after an edit, keeps the one entry.
      await page.locator('[aria-label="Set 4 on point 6"]').click();
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await eventually(
        async () => (await callCommand(host, 'list_positions')).result[0].positionId !== rows[0].positionId,
        {
          what: 'the edit saved',
        },
      );
      rows = (await callCommand(host, 'list_positions')).result;
      expect.equal(rows.length, 1, 'still one entry');

      await page.getByRole('button', { name: '← Library' }).click();
      const card = page.getByTestId('library-card');
      await eventually(async () => (await card.count()) === 1, { what: 'one card' });
      expect.match(
        await card.getByTestId('library-detail').innerText(),
        /^2–1 to 3 · cube centred · Bottom on roll · 3-6$/,
        'card',
      );
      await card.getByRole('button', { name: 'Open', exact: true }).click();
      await page.getByRole('button', { name: 'gnubg ID' }).click();
      await page.getByRole('button', { name: '✓ gnubg ID' }).waitFor();
      expect.equal(await clipboard(page), `${rows[0].positionId}:${rows[0].matchId}`, 'reopened, the same identifiers');

      // A cube decision reads back needing a roll.
      await page.getByRole('group', { name: 'Decision' }).getByRole('button', { name: 'Cube' }).click();
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await eventually(async () => (await callCommand(host, 'list_positions')).result[0].matchId !== rows[0].matchId, {
        what: 'the cube decision saved',
      });
      await page.getByRole('button', { name: '← Library' }).click();
      await eventually(
        async () =>
          /2–1 to 3 · cube centred · Bottom on roll$/.test(await card.getByTestId('library-detail').innerText()),
        {
          what: 'no dice on the card',
        },
      );

      // An entry with unreadable ids, stored straight through the host.
      const bad = await callCommand(host, 'save_position', {
        id: '0c4a3b7e-1f2d-4e5a-9b8c-7d6e5f4a3b2c',
        name: 'Broken',
        positionId: '______________',
        matchId: '____________',
        notes: null,
        now: new Date().toISOString(),
      });
      expect.equal(bad.error, undefined, 'stored');
      await page.reload();
      await page.waitForSelector('[data-testid="position-library"]');
      await dismissNotice(s);
      const broken = page.getByTestId('library-card').filter({ hasText: 'Broken' });
      await broken.getByText('Unreadable').waitFor();
      await broken.getByRole('button', { name: 'Open', exact: true }).click();
      await page.getByText('That position could not be opened:', { exact: false }).waitFor();
      // Delete asks first.
      await broken.getByRole('button', { name: 'Delete' }).click();
      await page.getByText('Broken will be removed from your library.', { exact: false }).waitFor();
      expect.equal((await callCommand(host, 'list_positions')).result.length, 2, 'nothing deleted before the answer');
      await page.locator('dialog[open]').getByRole('button', { name: 'Delete' }).click();
      await eventually(async () => (await callCommand(host, 'list_positions')).result.length === 1, {
        what: 'deleted',
      });
      expect.equal(s.errors.length, 0, 'no page errors');
    } finally {
      await s.close();
    }
  }));

test('imported matches export as .mat that our reader and gnubg read as the source; the position file and copies', (binary) =>
  withHost(binary, async (host, chosen) => {
    const s = await open(host, '/app/review', '[data-testid="review-screen"]');
    const { page } = s;
    try {
      const exportMat = async (file) => {
        await page.getByRole('button', { name: 'Export…' }).click();
        await page.locator('[data-format="mat"]').getByRole('button').click();
        await page.getByTestId('export-success').waitFor();
        expect.equal(await page.getByTestId('export-success').innerText(), join(chosen, file), 'the chosen path');
        return readFileSync(join(chosen, file), 'utf8');
      };
      const closeDialog = () => page.keyboard.press('Escape');

      // A bad file: the strict reader's text, nothing saved, the input emptied.
      const bad = join(chosen, 'bad.mat');
      writeFileSync(bad, fixture('five-point.mat').replace('41: 24/23 8/4*', '41: 24/19'));
      const input = page.locator('input[type="file"]');
      await input.setInputFiles(bad);
      await page.getByTestId('archive-import-error').waitFor();
      expect.match(
        await page.getByTestId('archive-import-error').innerText(),
        /^game 1, line \d+: "24\/19" is not a legal play/,
        'error',
      );
      expect.equal(await input.evaluate((i) => i.value), '', 'the input is emptied');
      expect.equal((await callCommand(host, 'list_matches')).result.length, 0, 'nothing saved');

      const source = join(chosen, 'source.mat');
      writeFileSync(source, fixture('five-point.mat'));
      await input.setInputFiles(source);
      await page.getByTestId('review-open').waitFor();
      const five = await exportMat('Model-vs-GnuBG_2ply.mat');
      await closeDialog();
      await page.getByRole('button', { name: 'Back to the list' }).click();
      await page.getByRole('button', { name: 'Import sample' }).click();
      await eventually(async () => (await page.getByTestId('review-open').count()) === 1, { what: 'the sample open' });
      writeFileSync(join(chosen, '.cancel-next'), '');
      await page.getByRole('button', { name: 'Export…' }).click();
      await page.locator('[data-format="mat"]').getByRole('button').click();
      await eventually(() => !existsSync(join(chosen, '.cancel-next')), { what: 'the cancelled dialog' });
      await eventually(async () => (await page.locator('[data-format="mat"] button').innerText()) === '.mat', {
        what: 'done',
      });
      expect.equal(await page.getByTestId('export-success').count(), 0, 'a cancel shows nothing');
      expect.equal(await page.getByTestId('export-error').count(), 0, 'and no error');
      await closeDialog();
      const sampleOut = await exportMat('Model-vs-GnuBG_2ply.mat');

      // Our reader: the exports are the sources, their header tags kept with the match.
      expect.equal(five, fixture('five-point.mat'), 'five-point.mat read back');
      expect.equal(sampleOut, sample, 'the sample read back');
      // gnubg: the same records as its import of the sources.
      const [ours5, oursSample, src5, srcSample] = gnubgImport([five, sampleOut, fixture('five-point.mat'), sample]);
      expect.equal(JSON.stringify(ours5), JSON.stringify(src5), 'gnubg reads five-point.mat as the source');
      expect.equal(JSON.stringify(oursSample), JSON.stringify(srcSample), 'gnubg reads the sample as the source');

      // The position file: two CR LF lines, equal to the copies.
      await page.locator('[data-format="position"]').getByRole('button').click();
      await page.getByTestId('export-success').waitFor();
      const text = readFileSync(join(chosen, 'Model-vs-GnuBG_2ply-position.txt'), 'utf8');
      const lines = text.split('\r\n');
      expect.equal(lines.length, 3, 'two CR LF lines');
      expect.equal(lines[2], '', 'ending with CR LF');
      await page.getByTestId('copy-row').getByRole('button', { name: 'gnubg ID' }).click();
      await page.getByText('GNU Backgammon ID copied.').waitFor();
      expect.equal(`GNU Backgammon ID: ${await clipboard(page)}`, lines[0], 'the pair text');
      await page.getByTestId('copy-row').getByRole('button', { name: 'XGID' }).click();
      await page.getByText('XGID copied.').waitFor();
      expect.equal(await clipboard(page), lines[1], 'the XGID');
      expect.equal(await page.locator('[data-format="xg"] button').isDisabled(), true, 'xg is never offered');
    } finally {
      await s.close();
    }
  }));

test('write_text_export writes only where the save dialog answered, once', (binary) =>
  withHost(binary, async (host, chosen) => {
    mkdirSync(join(chosen, 'folder.mat'));
    const outside = join(host.root, 'outside.mat');
    expect.equal(
      (await callCommand(host, 'write_text_export', { path: outside, contents: 'x' })).error,
      `could not write ${outside}: the path was not chosen in the save dialog`,
      'a path the dialog did not answer',
    );
    expect.ok(!existsSync(outside), 'nothing written');
    expect.equal(
      (await callCommand(host, 'write_text_export', { path: '  ', contents: 'x' })).error,
      'no file was chosen',
      'blank',
    );
    const folder = (await callCommand(host, 'plugin:dialog|save', { options: { defaultPath: 'folder.mat' } })).result;
    expect.match(
      (await callCommand(host, 'write_text_export', { path: folder, contents: 'x' })).error,
      /^could not write .*folder\.mat: Is a directory/,
      'a folder',
    );
    const file = join(chosen, 'old.mat');
    writeFileSync(file, 'a much longer text that was there before');
    const path = (await callCommand(host, 'plugin:dialog|save', { options: { defaultPath: 'old.mat' } })).result;
    expect.equal(path, file, 'the stand-in answers the name in its folder');
    expect.equal((await callCommand(host, 'write_text_export', { path, contents: 'new' })).result, null, 'written');
    expect.equal(readFileSync(file, 'utf8'), 'new', 'replaced whole');
    expect.match(
      (await callCommand(host, 'write_text_export', { path, contents: 'again' })).error,
      /not chosen in the save dialog$/,
      'once',
    );
  }));
