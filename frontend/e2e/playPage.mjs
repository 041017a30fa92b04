// What the browser suites that play share: a host whose developer engine
// file names the deterministic test engine, and a turn entered on the drawn board.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { startHost } from './host.mjs';

/** The test engine sits beside the host in the build folder. */
export function testEngine(binary) {
  for (const rel of ['../../bin/bep-test-engine', '../bin/bep-test-engine', 'bep-test-engine'])
    if (existsSync(resolve(dirname(binary), rel))) return resolve(dirname(binary), rel);
  throw new Error(`no bep-test-engine near ${binary}`);
}

/**
 * Starts the host in a working folder whose engines.local.json names the test
 * engine with `args`; the host reads the developer file from its working folder.
 */
export async function withPlayHost(binary, args, fn) {
  const work = mkdtempSync(join(tmpdir(), 'br-play-'));
  // The database server runs under an account of its own: it must reach the app directory.
  chmodSync(work, 0o755);
  const root = join(work, 'host');
  mkdirSync(root, { mode: 0o755 });
  writeFileSync(
    join(work, 'engines.local.json'),
    JSON.stringify({ engines: [{ id: 'test', name: 'Test', command: testEngine(binary), args, instances: 2 }] }),
  );
  const host = await startHost(binary, { root, cwd: work });
  try {
    return await fn(host);
  } finally {
    await host.dispose();
    rmSync(work, { recursive: true, force: true });
  }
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
