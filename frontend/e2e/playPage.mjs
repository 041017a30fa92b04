// The play screen as the browser suites drive it: a host whose developer
// engine file names the test engine, and the steps a player takes on the page.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { eventually, openPage, startHost } from './host.mjs';
import { expect } from './harness.mjs';

/** The test engine sits beside the host in the build folder. */
export function testEngine(binary) {
  for (const rel of ['../../bin/bep-test-engine', '../bin/bep-test-engine', 'bep-test-engine'])
    if (existsSync(resolve(dirname(binary), rel))) return resolve(dirname(binary), rel);
  throw new Error(`no bep-test-engine near ${binary}`);
}

/**
 * Starts the host in a working folder whose engines.local.json names the
 * given entries of the test engine (`{ id, name, args, instances? }`, or
 * another engine's with `command`); the host reads the developer file from
 * its working folder.
 */
export async function withEngineHost(binary, entries, fn) {
  const work = mkdtempSync(join(tmpdir(), 'br-play-'));
  // The database server runs under an account of its own: it must reach the app directory.
  chmodSync(work, 0o755);
  const root = join(work, 'host');
  mkdirSync(root, { mode: 0o755 });
  const command = testEngine(binary);
  writeFileSync(
    join(work, 'engines.local.json'),
    JSON.stringify({ engines: entries.map((e) => ({ instances: 1, command, ...e })) }),
  );
  const host = await startHost(binary, { root, cwd: work });
  try {
    return await fn(host, work);
  } finally {
    await host.dispose();
    rmSync(work, { recursive: true, force: true });
  }
}

/** Bytes 2 and 0 are the faces 3 and 1: the local player (first die) opens with 3-1. */
export const FIXED_BYTES = () => {
  const bytes = [2, 0];
  let i = 0;
  crypto.getRandomValues = (buffer) => {
    for (let k = 0; k < buffer.length; k++, i++) buffer[k] = i < bytes.length ? bytes[i] : (i * 37) % 252;
    return buffer;
  };
};

/** The host with one entry of the test engine, "Test", run with `args`. */
export const withPlayHost = (binary, args, fn) =>
  withEngineHost(binary, [{ id: 'test', name: 'Test', args, instances: 2 }], fn);

export async function openPlay(host) {
  const p = await openPage(host, '/app/play', { waitFor: '[data-testid="play-screen"]' });
  const page = p.page;
  // The no-engine notice does not apply (an engine is listed), but close any dialog left open.
  await eventually(async () => (await page.locator('.picker select:not([aria-label="Match length"])').count()) > 0, {
    what: 'the bot select',
  });
  return p;
}

export async function setFastBot(page) {
  await page.getByTestId('play-screen').locator('button.settings').click();
  await page.getByRole('button', { name: 'Fast', exact: true }).click();
  await page.keyboard.press('Escape');
  await eventually(() => page.evaluate(() => !document.querySelector('dialog[open]')), {
    what: 'the settings to close',
  });
}

export async function startMatch(page, length) {
  if (length !== undefined) await page.getByLabel('Match length').selectOption(String(length));
  await page.getByRole('button', { name: 'Start game', exact: true }).click();
}

export const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());
// Read in one step: a button that goes between two separate reads would
// leave the second one waiting for it.
export const enabled = (locator) =>
  locator.evaluateAll((els) => {
    const el = els[0];
    if (!el || el.disabled || !el.checkVisibility({ visibilityProperty: true })) return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  });

/** The drawn checkers, to tell whether a click moved one. */
export const drawnCheckers = (page) =>
  page.locator('[data-checker]').evaluateAll((els) => els.map((e) => e.outerHTML).join());

/**
 * Resolves after two animation frames. The board draws a change on the frame
 * after it (redraws are coalesced to one per frame), so a read after these
 * sees what a click did.
 */
export const nextFrames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Moves one checker through the board: clicks the bar, then Bottom's points from the back, until one moves. */
export async function enterStep(page) {
  const zones = page.locator('[data-zone="bar"], [data-zone="point"]');
  const slots = await zones.evaluateAll((els) =>
    els.map((e) => [e.getAttribute('data-zone'), e.getAttribute('data-slot')]),
  );
  const order = slots.sort((a, b) => (a[0] === 'bar' ? -1 : b[0] === 'bar' ? 1 : Number(b[1]) - Number(a[1])));
  for (const [kind, slot] of order) {
    const zone = page.locator(`[data-zone="${kind}"][data-slot="${slot}"]`);
    if ((await zone.count()) === 0) return false;
    const before = await drawnCheckers(page);
    // The board redraws its zones after every step: a zone gone by now is skipped.
    await zone
      .first()
      .click({ force: true, timeout: 1000 })
      .catch(() => {});
    // A step the board has not drawn yet would pass for no step, and the next
    // zone's click would enter a second one.
    await nextFrames(page);
    if ((await drawnCheckers(page)) !== before) return true;
  }
  return false;
}

/** Enters any legal play through the board: steps until the turn is complete, swapping the dice when stuck. */
export async function enterSomePlay(page) {
  const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
  for (let pass = 0; pass < 12; pass++) {
    if (await enabled(finalize)) return true;
    const moved = await enterStep(page);
    if (await enabled(finalize)) return true;
    if (!moved && (await visible(page.locator('[data-zone="dice"]'))))
      await page
        .locator('[data-zone="dice"]')
        .first()
        .click({ force: true, timeout: 1000 })
        .catch(() => {});
    if ((await page.locator('[data-zone="point"]').count()) === 0) return false;
  }
  return false;
}

export const statusText = (page) => page.locator('[data-testid="status"]').innerText();

/**
 * Plays the local side of a match to its end. `wantDouble`, given the turns
 * logged so far, says whether to offer a double when one may be offered;
 * `greedy` ticks "Greedy bear-off" in every game.
 */
export async function playMatch(page, { wantDouble = () => false, timeout = 480000, greedy = false } = {}) {
  const greedyBox = page.getByLabel('Greedy bear-off');
  const end = Date.now() + timeout;
  const games = [];
  const retries = [];
  let doubled = 0;
  for (;;) {
    if (Date.now() > end) throw new Error(`the match did not end in time; status: ${await statusText(page)}`);
    const card = page.locator('[aria-label="Game result"]');
    if (await visible(card)) {
      const headline = await card.locator('.headline').innerText();
      const score = await card.locator('.score').innerText();
      const crawford = await page
        .locator('[data-testid="match-status"]')
        .innerText()
        .catch(() => '');
      const log = await moveLog(page);
      games.push({ headline, score, crawford: crawford.includes('Crawford'), log });
      if (await visible(card.getByRole('button', { name: 'New match', exact: true })))
        return { games, doubled, retries };
      await card.getByRole('button', { name: 'Next game →', exact: true }).click();
      continue;
    }
    // A race plays itself out: the bear-off needs no clicks.
    if (greedy && (await enabled(greedyBox)) && !(await greedyBox.isChecked())) await greedyBox.check();
    const again = page.getByRole('button', { name: 'Try again', exact: true });
    if (await enabled(again)) {
      retries.push(await page.locator('.error-line .error').innerText());
      await again.click();
      continue;
    }
    const take = page.getByRole('button', { name: 'Take', exact: true });
    if (await enabled(take)) {
      await take.click();
      continue;
    }
    const double = page.getByRole('button', { name: 'Double', exact: true });
    if ((await enabled(double)) && (await wantDouble([...games.flatMap((g) => g.log), ...(await moveLog(page))]))) {
      await double.click();
      await page.locator('dialog[open]').getByRole('button', { name: 'Double', exact: true }).click();
      doubled++;
      await page.waitForTimeout(100);
      continue;
    }
    const roll = page.getByRole('button', { name: 'Roll', exact: true });
    if (await enabled(roll)) {
      await roll.click();
      await page.waitForTimeout(50);
      continue;
    }
    if ((await page.locator('[data-zone="point"]').count()) > 0) {
      const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
      // A roll with no move is complete before any step: the screen passes it
      // by itself, and a click here would hide a pass that never comes.
      if ((await enabled(finalize)) && !(await enabled(page.getByRole('button', { name: 'Undo', exact: true })))) {
        const logged = (await moveLog(page)).length;
        await eventually(async () => (await moveLog(page)).length > logged || !(await enabled(finalize)), {
          what: 'the screen to pass a roll with no move',
        });
        continue;
      }
      await enterSomePlay(page);
      if (await enabled(finalize)) await finalize.click();
      continue;
    }
    await page.waitForTimeout(80);
  }
}

/**
 * The play screen's move log as lines of text: "<player>: <dice high die first> <play>" for a checker
 * turn ("You: 43 13/9 4/1"), "<player>: double", "<player>: take" or "<player>: drop" for the cube.
 */
/** A screen's move log rows (the play screen's unless another is named), one button per turn, in order. */
export const moveLogRows = (page, screen = 'play-screen') =>
  page.locator(`[data-testid="${screen}"] [data-testid="move-log"] li button`);

export const moveLog = (page, screen = 'play-screen') =>
  moveLogRows(page, screen).evaluateAll((rows) =>
    rows.map((row) => {
      const text = (sel) => row.querySelector(sel)?.textContent?.trim() ?? '';
      const cube = { Dbl: 'double', Take: 'take', Drop: 'drop' }[text('.cube-word')];
      return cube ? `${row.title}: ${cube}` : `${row.title}: ${text('.dice')} ${text('.play')}`.trimEnd();
    }),
  );

/** Each checker turn of a move list has its dice high die first ("You: 43 13/9 4/1" never "34 …"). */
export function expectHighDieFirst(log) {
  const dice = log.map((l) => /: (\d)(\d)(?: |$)/.exec(l)).filter(Boolean);
  expect.ok(dice.length > 0, `checker turns in ${JSON.stringify(log)}`);
  for (const m of dice) expect.ok(Number(m[1]) >= Number(m[2]), `high die first in ${JSON.stringify(m.input)}`);
}

/** Console errors of the page, but for those a test caused on purpose (`expected`, patterns). */
export const consoleErrors = (p, expected = []) =>
  p.console
    .filter((m) => m.type() === 'error')
    .map((m) => m.text())
    .filter((text) => !expected.some((re) => re.test(text)));

/** A folder of armed faults for the test engine's `--fail-next`: each file fails one request of its method. */
export function faultFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'br-faults-'));
  let n = 0;
  return {
    dir,
    arm: (method, times = 1) => {
      for (let i = 0; i < times; i++) writeFileSync(join(dir, `${method}.${++n}`), '');
    },
    dispose: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Waits until no turn of the move log waits for its grade. */
export const gradesSettled = (page) =>
  eventually(async () => (await page.locator('[data-testid="move-log"] .spinner').count()) === 0, {
    what: 'the grading to settle',
  });

export const scoreOf = (line) => {
  const m = /^You (\d+) — (\d+) .* · to (\d+)$/.exec(line.trim());
  if (!m) throw new Error(`unreadable score line ${JSON.stringify(line)}`);
  return { you: Number(m[1]), opp: Number(m[2]), length: Number(m[3]) };
};
