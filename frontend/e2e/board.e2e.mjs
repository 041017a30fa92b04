// The board against the real host in preview mode: checkers moved by click,
// drag and keyboard under each interaction scheme, a whole turn entered,
// undone and confirmed, a cancelled drag, a preset edited and saved that is
// still active after a reload, and the board as drawn on screen.
import { readFileSync, existsSync } from 'node:fs';
import { eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';
import { openBoardPage } from './boardPage.mjs';

async function withHost(binary, fn) {
  const host = await startHost(binary);
  try {
    return await fn(host);
  } finally {
    await host.dispose();
  }
}

const turn = async (page) => JSON.parse(await page.getByTestId('turn').textContent());
const zone = (page, label) => page.locator(`[aria-label="${label}"]`);

async function middle(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
const centre = (page, label) => middle(zone(page, label));

async function drag(page, fromLabel, toLabel) {
  const a = await centre(page, fromLabel);
  const b = await centre(page, toLabel);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y + 10, { steps: 2 });
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.up();
}

async function openTurnPage(host, query = 'dice=61') {
  const p = await openBoardPage(host, query);
  await p.page.getByTestId('turn-page').waitFor();
  return p;
}

async function usePreset(page, id) {
  await page.getByRole('button', { name: `Use ${id}` }).click();
  await eventually(async () => (await page.getByTestId('preset').textContent()) === id, { what: `preset ${id}` });
}

const settingsOf = (host) => (existsSync(host.settingsFile) ? JSON.parse(readFileSync(host.settingsFile, 'utf8')) : {});

const SCHEMES = [
  ['vossel', 'Vossel'],
  ['xg', 'XG'],
  ['gnubg', 'GNUBG'],
];

test('in each scheme a checker moves by click, by drag and by keyboard', (binary) =>
  withHost(binary, async (host) => {
    const p = await openTurnPage(host);
    try {
      for (const [id, scheme] of SCHEMES) {
        await usePreset(p.page, id);
        await p.page.getByRole('button', { name: 'New turn' }).click();
        expect.equal((await turn(p.page)).scheme, scheme, 'scheme of the preset');

        // A left click on 13 plays the 6 (the first die, and the left die).
        await zone(p.page, 'Point 13').click();
        expect.equal((await turn(p.page)).notation, '13/7', `${scheme} click`);
        await p.page.keyboard.press('z');
        expect.equal((await turn(p.page)).notation, '', `${scheme} undo key`);

        await drag(p.page, 'Point 8', 'Point 7');
        expect.equal((await turn(p.page)).notation, '8/7', `${scheme} drag`);

        // Enter on the focused point presses it: the 6 from 24.
        await zone(p.page, 'Point 24').focus();
        await p.page.keyboard.press('Enter');
        const t = await turn(p.page);
        expect.equal(t.notation, '24/18 8/7', `${scheme} keyboard`);
        expect.equal(t.complete, true, `${scheme} turn complete`);
      }
      expect.deepEqual(p.errors.map(String), [], 'page errors');
    } finally {
      await p.close();
    }
  }));

test('a full turn is entered, undone whole, entered again and confirmed as the legal play', (binary) =>
  withHost(binary, async (host) => {
    const p = await openTurnPage(host);
    try {
      await zone(p.page, 'Point 13').click();
      await drag(p.page, 'Point 8', 'Point 7');
      let t = await turn(p.page);
      expect.equal(t.notation, '13/7 8/7', 'made the 7-point');
      expect.equal(t.complete, true, 'complete');
      // The page shows the turn as it draws it, a frame after the input: each
      // read waits for the input to have shown, on a busy machine too.
      await p.page.keyboard.press('Control+z');
      await eventually(async () => (await turn(p.page)).notation === '', { what: 'the undo to show' });
      t = await turn(p.page);
      expect.deepEqual([t.notation, t.dice, t.complete], ['', [6, 1], false], 'after undo all');
      // Vossel: a double click on the empty 7-point makes it with both dice.
      await zone(p.page, 'Point 7').dblclick();
      await eventually(async () => (await turn(p.page)).notation !== '', { what: 'the double click to show' });
      t = await turn(p.page);
      expect.equal(t.notation, '13/7 8/7', 'made again by a double click');
      await p.page.keyboard.press('Enter');
      await eventually(async () => (await turn(p.page)).confirmed != null, { what: 'the play to be confirmed' });
      t = await turn(p.page);
      expect.deepEqual(
        JSON.parse(t.confirmed),
        [
          { from: 13, to: 7, die: 6 },
          { from: 8, to: 7, die: 1 },
        ],
        'the confirmed play',
      );
    } finally {
      await p.close();
    }
  }));

test('a cancelled drag moves nothing', (binary) =>
  withHost(binary, async (host) => {
    const p = await openTurnPage(host);
    try {
      const a = await centre(p.page, 'Point 13');
      const b = await centre(p.page, 'Point 7');
      await p.page.mouse.move(a.x, a.y);
      await p.page.mouse.down();
      await p.page.mouse.move(b.x, b.y, { steps: 5 });
      expect.ok(await p.page.locator('[data-dragged]').count(), 'a checker is lifted');
      await p.page.evaluate(
        ({ x, y }) =>
          document
            .querySelector('svg.backgammon-board-svg')
            .dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1, clientX: x, clientY: y })),
        b,
      );
      await p.page.mouse.up();
      // The board redraws on the next frame: wait for it, then look.
      await eventually(async () => (await p.page.locator('[data-dragged]').count()) === 0, {
        what: 'the lifted checker to be put back',
      });
      const t = await turn(p.page);
      expect.equal(t.notation, '', 'no move after the cancel');
    } finally {
      await p.close();
    }
  }));

test('an edited preset is saved by the host and still active after a reload', (binary) =>
  withHost(binary, async (host) => {
    const p = await openTurnPage(host);
    try {
      await usePreset(p.page, 'xg');
      await p.page.getByRole('button', { name: 'Undo on U' }).click();
      await eventually(async () => (await p.page.getByTestId('preset').textContent()) === 'user-1', {
        what: 'the copied preset active',
      });
      await eventually(() => settingsOf(host).bindings?.activeId === 'user-1', { what: 'settings.json to hold it' });
      const stored = settingsOf(host).bindings.custom[0];
      expect.equal(stored.name, 'XG (yours)', 'copy name');
      const undo = stored.bindings['turn.undo'];
      expect.deepEqual([undo.kind, undo.key], ['key', 'u'], 'stored binding');

      await p.page.reload();
      await p.page.getByTestId('turn-page').waitFor();
      expect.equal(await p.page.getByTestId('preset').textContent(), 'user-1', 'active after reload');
      expect.equal((await turn(p.page)).scheme, 'XG', 'scheme after reload');
      // XG: a right click on an own point swaps the dice, so the left die is the 1.
      await zone(p.page, 'Point 13').click({ button: 'right' });
      await zone(p.page, 'Point 8').click();
      expect.equal((await turn(p.page)).notation, '8/7', 'left die after the swap');
      await p.page.keyboard.press('z');
      expect.equal((await turn(p.page)).notation, '8/7', 'z no longer undoes');
      await p.page.keyboard.press('u');
      expect.equal((await turn(p.page)).notation, '', 'u undoes');
    } finally {
      await p.close();
    }
  }));

/** The colours (red, green, blue) at page points of a screenshot of the page. */
async function pixels(page, points) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ({ png, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = Object.assign(document.createElement('canvas'), { width: image.width, height: image.height });
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      return points.map(({ x, y }) => [...g.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
    },
    { png, points },
  );
}
const colourDistance = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0);

test("a checker's shadow is drawn as the drop-shadow filter would blur it", (binary) =>
  withHost(binary, async (host) => {
    const p = await openBoardPage(host, 'view=opening');
    try {
      await p.page.setViewportSize({ width: 900, height: 1400 });
      await p.page.locator('svg.backgammon-board-svg [data-checker]').first().waitFor();
      // A copy of the board below it, its checkers shadowed by the blur filter
      // itself in place of the drawn fades.
      const { r, at, below } = await p.page.evaluate(() => {
        const svg = document.querySelector('svg.backgammon-board-svg');
        const copy = svg.cloneNode(true);
        copy.querySelectorAll('[data-shadow]').forEach((c) => c.remove());
        const filter = svg.querySelector('filter[id$="-checker-shadow"]').id;
        copy.querySelectorAll('[data-checker]').forEach((c) => c.setAttribute('filter', `url(#${filter})`));
        const box = svg.getBoundingClientRect();
        const below = 700;
        Object.assign(copy.style, {
          position: 'absolute',
          left: `${box.left + scrollX}px`,
          top: `${box.top + scrollY + below}px`,
          width: `${box.width}px`,
        });
        document.body.append(copy);
        // The end of a stack in the upper row: its shadow falls on the bare point.
        const rects = [...svg.querySelectorAll('[data-checker]')].map((c) => c.getBoundingClientRect());
        const upper = rects.filter((a) => a.bottom < box.top + box.height / 2);
        const c = upper.find((a) => !upper.some((b) => b.left === a.left && b.top > a.top));
        return { r: c.width / 2, at: { x: c.left + c.width / 2, y: c.top + c.height / 2 }, below };
      });
      // Below the checker, where its shadow falls, and to each side.
      const ring = [1, 1.5, 2.5, 3.5, 5].flatMap((d) => [
        { x: at.x, y: at.y + r + d },
        { x: at.x - r - d, y: at.y + 1 },
        { x: at.x + r + d, y: at.y + 1 },
      ]);
      const drawn = await pixels(p.page, ring);
      const blurred = await pixels(
        p.page,
        ring.map(({ x, y }) => ({ x, y: y + below })),
      );
      ring.forEach((pt, i) =>
        expect.ok(
          colourDistance(drawn[i], blurred[i]) <= 12,
          `at ${pt.x.toFixed(1)},${pt.y.toFixed(1)} the drawn shadow ${drawn[i]} matches the blurred ${blurred[i]}`,
        ),
      );
    } finally {
      await p.close();
    }
  }));

test('the opening position, a doubled cube and setup mode are drawn', (binary) =>
  withHost(binary, async (host) => {
    for (const view of ['opening', 'cube']) {
      const p = await openBoardPage(host, `view=${view}`);
      try {
        await p.page.locator('svg.backgammon-board-svg').waitFor();
        const drawn = (selector) => p.page.locator(`svg.backgammon-board-svg ${selector}`);
        expect.deepEqual(
          [await drawn('[data-checker="top"]').count(), await drawn('[data-checker="bottom"]').count()],
          [15, 15],
          `${view}: checkers of each side`,
        );
        // On screen, the two sides' checkers and an empty point are told apart.
        const [top, bottom, empty] = await pixels(p.page, [
          await middle(drawn('[data-checker="top"]').first()),
          await middle(drawn('[data-checker="bottom"]').first()),
          await middle(drawn('[data-point="3"]')),
        ]);
        expect.ok(colourDistance(top, bottom) > 60, `${view}: checker colours ${top} and ${bottom} differ`);
        expect.ok(
          Math.min(colourDistance(top, empty), colourDistance(bottom, empty)) > 60,
          `${view}: checkers ${top}, ${bottom} stand out from the empty point ${empty}`,
        );
        if (view === 'cube')
          expect.equal(await p.page.locator('[data-cube]').getAttribute('data-cube'), '2', 'the cube reads 2');
      } finally {
        await p.close();
      }
    }
    const s = await openPage(host, '/app/setup', { waitFor: '[data-testid="position-library"]' });
    try {
      // A host with no engine shows its notice once the screen has asked for
      // the engines, which may be after the screen itself is drawn.
      await s.page.getByRole('button', { name: 'Not now' }).click({ timeout: 60000 });
      await eventually(() => s.page.evaluate(() => !document.querySelector('dialog[open]')), { what: 'no dialog' });
      await s.page.getByRole('button', { name: 'New position' }).click();
      await s.page.getByRole('button', { name: 'Standard start' }).click();
      await s.page.locator('[aria-label="Clear point 6"]').click();
      await s.page.locator('[aria-label="Set 3 on point 4"]').click();
      await eventually(async () => (await s.page.locator('[data-checker]').count()) === 28, {
        what: 'three checkers on 4',
      });
    } finally {
      await s.close();
    }
  }));
