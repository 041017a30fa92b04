// The play screen as a player meets it, against the real host with the test
// engine: a confirmation that outlives an auto-save, the way to a friend from
// home, the board kept in view in a small window, a long bot name beside its
// row's status, the identifiers of the shown position, and a pass the screen
// makes by itself.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { probeScript } from './probeScript.mjs';
import {
  enabled,
  enterSomePlay,
  moveLog,
  moveLogRows,
  nextFrames,
  openPlay,
  setFastBot,
  startMatch,
  statusText,
  visible,
  withEngineHost,
  withPlayHost,
} from './playPage.mjs';

const SHOTS = '/tmp/shots-play';

/** Plays the local side until `done()` holds, calling `onTurn` each time the move log grows. */
async function playUntil(page, done, onTurn = async () => {}) {
  let rows = 0;
  const deadline = Date.now() + 300000;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error(`the turns did not come; status: ${await statusText(page)}`);
    const now = (await moveLog(page)).length;
    if (now !== rows) {
      rows = now;
      await onTurn(rows);
    }
    const take = page.getByRole('button', { name: 'Take', exact: true });
    if (await enabled(take)) await take.click();
    else if (await enabled(page.getByRole('button', { name: 'Roll', exact: true })))
      await page.getByRole('button', { name: 'Roll', exact: true }).click();
    else if ((await page.locator('[data-zone="point"]').count()) > 0 && (await enterSomePlay(page))) {
      const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
      if (await enabled(finalize)) await finalize.click();
    }
    await nextFrames(page);
  }
}

/** The turns of the last save the page sent, or -1 before any. */
const lastSavedTurns = (p) => {
  const saves = p.commands.filter((c) => c.command === 'save_match');
  return saves.length === 0 ? -1 : (saves.at(-1).args.doc.turns?.length ?? 0);
};

test.skip = 1;
test('a Double confirmation stays open while the turn just played is saved', (binary) =>
  // The test engine's cube: the bot never doubles, and takes.
  withPlayHost(binary, ['--cube', '0.9,0.5,1.0'], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    try {
      await setFastBot(page);
      await startMatch(page, 5);
      const dialog = page.locator('dialog[open]');
      const double = page.getByRole('button', { name: 'Double', exact: true });
      let proved = false;
      // At each chance to double: open the confirmation; when the turn on the
      // board is not saved yet, its save goes out while the dialog is open.
      await playUntil(
        page,
        async () => {
          if (proved || !(await enabled(double))) return proved;
          await double.click();
          await eventually(async () => (await dialog.count()) > 0, { what: 'the confirmation' });
          const answered = p.answered.filter((c) => c === 'save_match').length;
          const logged = (await moveLog(page)).length;
          if (lastSavedTurns(p) >= logged) {
            await dialog.getByRole('button', { name: 'Cancel', exact: true }).click();
            await eventually(async () => (await dialog.count()) === 0, { what: 'the confirmation to close' });
            return false;
          }
          await eventually(
            () => p.answered.filter((c) => c === 'save_match').length > answered && lastSavedTurns(p) >= logged,
            { what: 'the turn to be saved while the confirmation is open' },
          );
          await eventually(async () => /Saved/.test(await page.getByTestId('save-status').innerText()), {
            what: 'the save status',
          });
          expect.equal(await dialog.count(), 1, 'the confirmation after the save');
          expect.match(await dialog.innerText(), /Double to 2\?/, 'the confirmation still asks');
          await dialog.getByRole('button', { name: 'Double', exact: true }).click();
          proved = true;
          return true;
        },
        async () => {},
      );
      await eventually(async () => (await moveLog(page)).some((l) => /: take$/.test(l)), {
        what: 'the bot to take the double',
      });
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('"Play a friend" is one click from home with no engine configured', async (binary) => {
  const host = await startHost(binary);
  const p = await openPage(host, '/app/', { waitFor: '[data-testid="home-screen"]' });
  try {
    const page = p.page;
    // A host without engines says so first.
    const notice = page.locator('dialog[open]');
    await eventually(async () => (await notice.count()) > 0, { what: 'the no-engine notice' });
    await notice.getByRole('button', { name: 'Not now', exact: true }).click();
    await eventually(async () => (await notice.count()) === 0, { what: 'the notice to close' });
    await page.getByTestId('home-screen').getByRole('button', { name: 'Play a friend', exact: true }).click();
    const playScreen = page.getByTestId('play-screen');
    await playScreen.getByText('Play a friend', { exact: true }).waitFor();
    expect.equal(
      await playScreen.getByRole('tab', { name: 'A friend', exact: true }).getAttribute('aria-selected'),
      'true',
      'the friend tab chosen',
    );
    expect.ok(await visible(playScreen.getByRole('button', { name: 'Offer a match', exact: true })), 'offer a match');
    expect.deepEqual(p.errors.map(String), [], 'page errors');
  } finally {
    await p.close();
    await host.dispose();
  }
});

/** The boxes that say whether the board is in view, and whether a bot's long name keeps off its status. */
const boardBoxes = (page) =>
  page.evaluate(() => {
    const screen = document.querySelector('[data-testid="play-screen"]').getBoundingClientRect();
    const svg = document.querySelector('[data-testid="play-screen"] svg.backgammon-board-svg').getBoundingClientRect();
    const rows = [...document.querySelectorAll('[data-testid="play-screen"] [data-player-row]')].map((row) => {
      const box = (sel) => row.querySelector(sel)?.getBoundingClientRect();
      const name = row.querySelector('[data-info="name"]');
      return {
        name: name.firstChild?.textContent ?? '',
        tip: name.querySelector('title')?.textContent ?? null,
        nameRight: box('[data-info="name"]').right,
        status: row.querySelector('[data-info="status"]').textContent,
        statusLeft: box('[data-info="status"]').left,
      };
    });
    return {
      top: svg.top,
      bottom: svg.bottom,
      screenTop: screen.top,
      height: window.innerHeight,
      width: window.innerWidth,
      scrollWidth: document.documentElement.scrollWidth,
      rows,
    };
  });

const expectBoardInView = (b, what) => {
  expect.ok(b.top >= b.screenTop - 1, `${what}: the board's top ${b.top} under the screen's top ${b.screenTop}`);
  expect.ok(b.bottom <= b.height + 1, `${what}: the board's bottom ${b.bottom} inside the window ${b.height}`);
  expect.ok(b.scrollWidth <= b.width, `${what}: nothing cut off sideways (${b.scrollWidth} > ${b.width})`);
};

const expectNamesBesideStatus = (b, what) => {
  for (const row of b.rows)
    if (row.status !== '')
      expect.ok(
        row.nameRight <= row.statusLeft,
        `${what}: "${row.name}" ends at ${row.nameRight}, before "${row.status}" at ${row.statusLeft}`,
      );
};

test('in an 800×600 window the board stays in view turn after turn and on resume; a long bot name keeps off its status', (binary) =>
  withEngineHost(binary, [{ id: 'gnubg-w2', name: 'GNU Backgammon (W2 package)', args: [] }], async (host) => {
    mkdirSync(SHOTS, { recursive: true });
    const p = await openPlay(host);
    const page = p.page;
    try {
      await page.setViewportSize({ width: 800, height: 600 });
      await setFastBot(page);
      await startMatch(page, 5);
      let checked = 0;
      await playUntil(
        page,
        async () => checked >= 8,
        async (rows) => {
          // The board is drawn once the log's newest row is in; the view settles after it.
          await eventually(async () => (await moveLogRows(page).count()) >= rows, { what: 'the new row' });
          const b = await boardBoxes(page);
          expectBoardInView(b, `after turn ${rows}`);
          expectNamesBesideStatus(b, `after turn ${rows}`);
          checked++;
        },
      );
      const bot = await page
        .locator('[data-testid="play-screen"] [data-player-row="upper"] [data-info="name"] title')
        .textContent();
      expect.match(bot, /^GNU Backgammon \(W2 package\) \d-ply$/, 'the whole bot name as the tooltip');
      for (const [width, height] of [
        [800, 600],
        [1100, 800],
        [1366, 800],
        [1920, 1080],
      ]) {
        await page.setViewportSize({ width, height });
        await eventually(() => page.evaluate((w) => window.innerWidth === w, width), { what: `${width} wide` });
        const b = await boardBoxes(page);
        expectBoardInView(b, `${width}×${height}`);
        expectNamesBesideStatus(b, `${width}×${height}`);
        await page.screenshot({ path: join(SHOTS, `play-${width}x${height}.png`) });
      }
      // Resumed from home in the small window: the log fills at once, and the board stays where it is.
      await page.setViewportSize({ width: 800, height: 600 });
      const turns = (await moveLog(page)).length;
      await page.locator('.topbar button[title="Play"]').click();
      await page.locator('[data-testid="continue-row"]').first().getByRole('button', { name: 'Resume' }).click();
      await eventually(async () => (await moveLog(page)).length >= turns, { what: 'the resumed turns' });
      // Any settled state: the bot may have doubled, or be thinking, as the match was left.
      await eventually(async () => /On roll|thinking|doubles? to|considering|Next game/.test(await statusText(page)), {
        what: 'the resumed turn',
      });
      expectBoardInView(await boardBoxes(page), 'after resuming');
      await page.screenshot({ path: join(SHOTS, 'play-800x600-resumed.png') });
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

/** The XGID of the identifier panel, split into its fields. */
const shownXgid = async (page) => {
  const title = await page
    .getByTestId('play-screen')
    .getByTestId('identifier-panel')
    .getByRole('button', { name: /XGID/ })
    .getAttribute('title');
  const m = /(XGID=\S+)$/.exec(title);
  if (!m) throw new Error(`no XGID in ${JSON.stringify(title)}`);
  return m[1].slice('XGID='.length).split(':');
};

test('with After chosen the identifiers are of the position after the turn', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPlay(host);
    const page = p.page;
    try {
      await setFastBot(page);
      await startMatch(page, 5);
      await playUntil(page, async () => (await moveLog(page)).length >= 3);
      const log = await moveLog(page);
      const pane = page.getByTestId('review-pane');
      await moveLogRows(page).nth(0).click();
      await eventually(async () => /Reviewing turn 1/.test(await statusText(page)), { what: 'turn 1 browsed' });
      const before = await shownXgid(page);
      await pane.getByRole('button', { name: 'After', exact: true }).click();
      await eventually(async () => (await shownXgid(page))[0] !== before[0], {
        what: 'the identifiers to follow After',
      });
      const after = await shownXgid(page);
      await moveLogRows(page).nth(1).click();
      await eventually(async () => /Reviewing turn 2/.test(await statusText(page)), { what: 'turn 2 browsed' });
      const next = await shownXgid(page);
      // The board after the first turn is the board the second one starts from; the dice are the first turn's.
      expect.equal(after[0], next[0], 'the checkers after turn 1 are those before turn 2');
      // The log writes the high die first, the identifier in the order rolled.
      const [, dice] = /: (\d\d)/.exec(log[0]);
      expect.equal([...after[4]].sort().join(''), [...dice].sort().join(''), "the first turn's dice");
      expect.ok(after[0] !== before[0], 'the checkers moved in turn 1');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('a roll that cannot enter from the bar is passed by the screen with no click', (binary) =>
  withPlayHost(binary, [], async (host) => {
    const p = await openPage(host, '/app/', { waitFor: '[data-testid="home-screen"]' });
    const page = p.page;
    try {
      await page.addScriptTag({ content: await probeScript('playProbe.ts', 'playProbe') });
      await page.waitForFunction(() => !!window.__play);
      const id = await page.evaluate(() => window.__play.saveBothHit());
      // From now on every die is a 6: your two checkers on the bar face Top's point.
      await p.context.addInitScript(() => {
        crypto.getRandomValues = (buffer) => buffer.fill(5);
      });
      // The probe's own archive client tells the page nothing: home reads the list afresh.
      await page.reload();
      const row = page.locator(`[data-testid="continue-row"][data-match="${id}"]`);
      await eventually(async () => (await row.count()) > 0, { what: 'the match under Continue' });
      await row.getByRole('button', { name: 'Resume', exact: true }).click();
      await page.getByTestId('play-screen').waitFor();
      // The Crawford game: no cube decision, so the screen rolls for you, and
      // the roll has no move; the empty turn is finalized by itself.
      await eventually(async () => (await moveLog(page)).length === 3, { what: 'the pass' });
      const log = await moveLog(page);
      expect.match(log[2], /^You: 66 \(no play\)$/, `the passed turn in ${JSON.stringify(log)}`);
      expect.match(await statusText(page), /On roll: Top/, 'the turn handed over');
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));
