// The analysis panels on the play screen against the real host in preview
// mode, with entries of the deterministic test engine that agree, disagree,
// fail, lag or cannot describe themselves. The page's random bytes are fixed
// so that the local player opens with 3-1.
import { callCommand, eventually, openPage } from './host.mjs';
import { expect, test } from './harness.mjs';
import {
  FIXED_BYTES,
  enabled,
  enterSomePlay,
  moveLog,
  moveLogRows,
  openPlay,
  setFastBot,
  startMatch,
  visible,
  withEngineHost,
  withPlayHost,
} from './playPage.mjs';

const ENTRIES = [
  { id: 'a', name: 'Alpha', args: [] },
  { id: 'b', name: 'Beta', args: ['--family', 'gnubg'] },
  { id: 'c', name: 'Gamma', args: ['--contrary', '0.05'] },
  { id: 'd', name: 'Delta', args: ['--error', 'evaluateMoves'] },
  { id: 'e', name: 'Slow', args: ['--delay-ms', '4000'] },
  { id: 'f', name: 'Mute', args: ['--error', 'describe'] },
];

async function withPanels(binary, fn) {
  return withEngineHost(binary, ENTRIES, async (host) => {
    const p = await openPage(host, '/app/play', { shell: true, waitFor: '[data-testid="play-screen"]' });
    try {
      await p.context.addInitScript(FIXED_BYTES);
      await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.base });
      await p.page.reload();
      await p.page.waitForSelector('[data-testid="play-screen"]');
      return await fn(p, host);
    } finally {
      await p.close();
    }
  });
}

const drawer = (page) => page.getByTestId('bot-comparison');
const chip = (page, bot, level = '2-ply') =>
  drawer(page).locator('.bot', { hasText: bot }).getByRole('button', { name: level, exact: true });

/** Sets the chips of the drawer so that exactly these bots' 2-ply levels are chosen. */
async function choose(page, names) {
  for (const e of ENTRIES.slice(0, 5)) {
    const c = chip(page, e.name);
    const pressed = (await c.getAttribute('aria-pressed')) === 'true';
    if (pressed !== names.includes(e.name)) await c.click();
  }
}

async function run(page, count) {
  await drawer(page)
    .getByRole('button', { name: `Run · ${count} bot${count === 1 ? '' : 's'}` })
    .click();
}

const verdict = (page) => drawer(page).getByTestId('verdict').innerText();

test('the comparison drawer on the opening 3-1: agreement, disagreement, failures, a slow bot, top moves, identifiers', (binary) =>
  withPanels(binary, async (p, host) => {
    const { page } = p;
    await eventually(async () => (await page.getByRole('button', { name: 'Start game', exact: true }).count()) > 0, {
      timeout: 30000,
      what: 'the start button',
    });
    await page.getByRole('button', { name: 'Start game', exact: true }).click();
    const compare = page.getByRole('button', { name: 'Compare bots…' });
    await eventually(async () => (await compare.count()) > 0 && (await compare.isEnabled()), {
      timeout: 30000,
      what: '"Compare bots…"',
    });
    // An engine that cannot describe itself is left out of the chips, and its line is in the host log.
    await compare.click();
    await eventually(async () => (await drawer(page).count()) > 0, { what: 'the drawer' });
    const text = await drawer(page).innerText();
    expect.ok(text.includes('Bot comparison'), 'the title');
    expect.ok(text.includes('Move decision · 31 · Bottom on roll'), `the subtitle in ${text}`);
    const bots = await drawer(page).locator('.bot .name').allInnerTexts();
    expect.deepEqual(bots, ['Alpha', 'Beta', 'Gamma', 'Delta', 'Slow'], 'bots offered');
    await eventually(() => host.readLog().includes('engine "Mute" could not be listed for comparison'), {
      what: 'the log line of the engine without a description',
    });

    // A and B agree on A's best play.
    await choose(page, ['Alpha', 'Beta']);
    await run(page, 2);
    await eventually(async () => (await drawer(page).getByTestId('verdict').count()) > 0, { what: 'the verdict' });
    await eventually(async () => !(await drawer(page).getByRole('button', { name: 'Running…' }).count()), {
      what: 'the run to end',
    });
    const sent = p.commands.filter((c) => c.command === 'engine_request' && c.args.method === 'evaluateMoves');
    const alpha = (
      await callCommand(host, 'engine_request', { engineId: 'a', method: 'evaluateMoves', params: sent[0].args.params })
    ).result;
    expect.equal(await verdict(page), `✓ All 2 bots play ${alpha.Alternatives[0].MoveNotation}`, 'A and B');
    // The reference's plays show under the move list.
    const topMoves = await page.getByTestId('top-moves').textContent();
    expect.ok(topMoves.includes('Top moves (31) · Alpha 2-ply'), `the top-moves heading in ${topMoves}`);

    // A and C disagree; each cell is that engine's own reply.
    await choose(page, ['Alpha', 'Gamma']);
    await run(page, 2);
    await eventually(async () => (await verdict(page)).startsWith('⚠'), { what: 'the disagreement' });
    expect.equal(await verdict(page), '⚠ Bots disagree — 2 different best moves', 'A and C');
    expect.ok((await drawer(page).locator('tr[data-contested="true"]').count()) > 0, 'a contested row');
    const gamma = (
      await callCommand(host, 'engine_request', { engineId: 'c', method: 'evaluateMoves', params: sent[0].args.params })
    ).result;
    const cells = await drawer(page)
      .locator('tbody tr')
      .evaluateAll((rows) =>
        rows.map((r) => [
          r.querySelector('.move').textContent,
          [...r.querySelectorAll('td.cell')].map((td) => td.textContent.replace(/\s+/g, '')),
        ]),
      );
    let compared = 0;
    const sign = (v) => (v < 0 ? `-${Math.abs(v).toFixed(3)}` : `+${v.toFixed(3)}`);
    for (const [column, reply] of [
      [0, alpha],
      [1, gamma],
    ])
      for (const [move, row] of cells) {
        const alt = reply.Alternatives.find((a) => a.MoveNotation === move);
        if (!alt) continue;
        expect.ok(row[column].startsWith(`${alt.Rank}${sign(alt.Equity)}`), `${move}: ${row[column]}`);
        compared += 1;
      }
    expect.ok(compared >= 4, `cells compared with the engines' replies: ${compared}`);
    expect.match(await drawer(page).innerText(), /\d+ further candidates? not shown\./, 'the hidden-rows line');
    expect.ok((await drawer(page).getByRole('button', { name: 'Show every candidate' }).count()) === 1, 'show all');

    // A failing and a slow bot: the failure block, "Waiting on …" while the others are up,
    // and every request of the run out before the first answer.
    const order = [];
    page.on('request', (r) => r.url().endsWith('/engine_request') && order.push('sent'));
    page.on('response', (r) => r.url().endsWith('/engine_request') && order.push('answered'));
    await choose(page, ['Alpha', 'Gamma', 'Delta', 'Slow']);
    await run(page, 4);
    await eventually(
      async () =>
        (await drawer(page).innerText()).includes('Waiting on Slow 2ply — results appear as each lands.') &&
        (await drawer(page).getByTestId('comparison-failures').count()) > 0,
      {
        what: 'the waiting line beside the failure',
      },
    );
    expect.ok((await drawer(page).locator('thead th', { hasText: 'Alpha' }).count()) === 1, 'the columns already up');
    expect.equal(
      await drawer(page).getByTestId('comparison-failures').innerText(),
      'Delta 2ply: engine error: {"code":-32000,"message":"test engine refuses evaluateMoves"}',
      'the failure line',
    );
    await eventually(async () => !(await drawer(page).innerText()).includes('Waiting on'), {
      timeout: 30000,
      what: 'the slow bot',
    });
    expect.deepEqual(order.slice(0, 4), ['sent', 'sent', 'sent', 'sent'], `requests before answers: ${order}`);

    // The identifiers of the shown position reach the clipboard.
    await drawer(page).getByRole('button', { name: 'Close comparison' }).click();
    const gnubg = page.locator('.pane-head [data-testid="identifier-panel"]').getByRole('button', { name: /gnubg ID/ });
    await gnubg.click();
    await eventually(async () => (await gnubg.innerText()).includes('✓'), { what: 'the tick' });
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect.match(copied, /^[A-Za-z0-9+/]{14}:[A-Za-z0-9+/]{12}$/, 'the gnubg value');
    await page.locator('.pane-head [data-testid="identifier-panel"]').getByRole('button', { name: /XGID/ }).click();
    await eventually(async () => (await page.evaluate(() => navigator.clipboard.readText())).startsWith('XGID='), {
      what: 'the XGID on the clipboard',
    });
    await eventually(async () => !(await gnubg.innerText()).includes('✓'), { what: 'the tick to move' });

    // Before the next roll the bots compare the cube: their equity spread.
    expect.ok(await enterSomePlay(page), 'a play of the opening 3-1');
    await page.getByRole('button', { name: 'Finalize', exact: true }).click();
    await eventually(() => enabled(page.getByRole('button', { name: 'Roll', exact: true })), {
      timeout: 60000,
      what: 'the next roll',
    });
    await eventually(() => enabled(compare), { what: '"Compare bots…" before the roll' });
    await compare.click();
    await eventually(async () => (await drawer(page).count()) > 0, { what: 'the drawer' });
    for (const [bots, text] of [
      [['Alpha', 'Beta'], '✓ Bots agree — equity spread +0.000'],
      [['Alpha', 'Gamma'], '⚠ Bots diverge — equity spread +0.050'],
    ]) {
      await choose(page, bots);
      await run(page, 2);
      await eventually(
        async () => (await drawer(page).getByTestId('verdict').count()) > 0 && (await verdict(page)) === text,
        {
          what: `${text} for ${bots.join(' and ')}`,
        },
      );
    }
  }));

/** The rows of the cube panel inside `scope`: label, value, cost (null without the column), half opacity. */
const cubeRows = (scope) =>
  scope.locator('[data-testid="cube-panel"] tr[data-outcome]').evaluateAll((rows) =>
    rows.map((r) => ({
      label: r.dataset.outcome,
      value: r.querySelector('.value').textContent.trim(),
      cost: r.querySelector('.cost')?.textContent.trim() ?? null,
      faded: getComputedStyle(r).opacity === '0.5',
    })),
  );

/**
 * Plays the local side until it may double, then rolls instead: the cube
 * decision of that turn, with the panel the mode opens after it. Panels of
 * other decisions (a take) are continued through.
 */
async function rollInsteadOfDoubling(page) {
  const panel = page.getByTestId('decision-panel');
  const roll = page.getByRole('button', { name: 'Roll', exact: true });
  const double = page.getByRole('button', { name: 'Double', exact: true });
  const take = page.getByRole('button', { name: 'Take', exact: true });
  const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
  for (let step = 0; step < 200; step++) {
    if (await visible(panel)) {
      await panel.getByRole('button', { name: 'Continue', exact: true }).click();
      await eventually(async () => !(await visible(panel)), { what: 'the panel to close' });
    } else if (await enabled(take)) {
      await take.click();
    } else if ((await enabled(roll)) && (await enabled(double))) {
      await roll.click();
      await eventually(() => visible(panel), { timeout: 30000, what: 'the panel after the cube decision' });
      return panel;
    } else if (await enabled(roll)) {
      await roll.click();
    } else if ((await page.locator('[data-zone="point"]').count()) > 0 && (await enterSomePlay(page))) {
      await finalize.click();
    } else {
      await eventually(
        async () =>
          (await visible(panel)) ||
          (await enabled(roll)) ||
          (await enabled(take)) ||
          (await enabled(finalize)) ||
          (await page.locator('[data-zone="point"]').count()) > 0,
        { timeout: 30000, what: 'the local side to act' },
      );
    }
  }
  throw new Error('no cube decision came');
}

test('a cube decision in Teaching and Coaching, and that turn browsed under "Evaluation"', (binary) =>
  withPlayHost(binary, ['--cube', '0.4,0.55,1.0'], async (host) => {
    const p = await openPlay(host);
    const { page } = p;
    try {
      await setFastBot(page);
      await startMatch(page, 7);
      await eventually(async () => (await page.getByLabel('Mode').count()) > 0, { what: 'the mode picker' });
      const cases = [
        {
          mode: 'teaching',
          rows: [
            { label: 'No double', value: '+0.400', cost: '-0.150', faded: false },
            { label: 'Double, take', value: '+0.550', cost: '', faded: false },
            { label: 'Double, drop', value: '+1.000', cost: '+0.450', faded: true },
          ],
        },
        {
          mode: 'coaching',
          rows: [
            { label: 'No double', value: '-0.150', cost: null, faded: false },
            { label: 'Double, take', value: '0.000', cost: null, faded: false },
            { label: 'Double, drop', value: '+0.450', cost: null, faded: true },
          ],
        },
      ];
      for (const c of cases) {
        await page.getByLabel('Mode').selectOption(c.mode);
        const panel = await rollInsteadOfDoubling(page);
        await eventually(async () => (await panel.getByTestId('cube-panel').count()) > 0, { what: 'the cube panel' });
        expect.equal(await panel.locator('.right-action').innerText(), 'Double, take', `${c.mode}: the right action`);
        expect.deepEqual(await cubeRows(panel), c.rows, `${c.mode}: the outcomes`);
        await panel.getByRole('button', { name: 'Continue', exact: true }).click();
      }
      // That turn played and then browsed from the move list: its cube panel under "Evaluation".
      const turns = moveLogRows(page);
      const before = await turns.count();
      await eventually(() => enterSomePlay(page), { timeout: 30000, what: 'the play after the roll' });
      await page.getByRole('button', { name: 'Finalize', exact: true }).click();
      // Coaching shows what the play cost before it counts.
      const panel = page.getByTestId('decision-panel');
      await eventually(async () => (await visible(panel)) || (await turns.count()) > before, {
        what: 'the play to be taken',
      });
      if (await visible(panel)) await panel.getByRole('button', { name: 'Continue', exact: true }).click();
      await eventually(async () => (await turns.count()) > before, { what: 'the turn in the move list' });
      await turns.nth(before).click();
      const evaluation = page.locator('section.evaluation');
      await eventually(async () => (await evaluation.getByTestId('cube-panel').count()) > 0, {
        what: 'the cube panel under "Evaluation"',
      });
      expect.equal(await evaluation.locator('.right-action').innerText(), 'Double, take', 'the browsed right action');
    } finally {
      await p.close();
    }
  }));

/** The arrows and checkers the board draws. */
const drawing = (page) =>
  page.evaluate(() => ({
    arrows: [...document.querySelectorAll('[data-arrow]')].map((a) => a.getAttribute('data-arrow')).sort(),
    checkers: [...document.querySelectorAll('[data-checker]')].map((c) => c.outerHTML).join(),
  }));

test('browsing a played turn "After": a ranked row drawn with its arrows, a second click the played one', (binary) =>
  withPanels(binary, async (p) => {
    const { page } = p;
    await eventually(() => enabled(page.getByRole('button', { name: 'Start game', exact: true })), {
      timeout: 30000,
      what: 'the start button',
    });
    await page.getByRole('button', { name: 'Start game', exact: true }).click();
    await eventually(() => enterSomePlay(page), { timeout: 30000, what: 'a play of the opening 3-1' });
    await page.getByRole('button', { name: 'Finalize', exact: true }).click();
    const first = moveLogRows(page).first();
    await eventually(async () => (await first.count()) > 0, { what: 'the played turn' });
    const played = (await moveLog(page))[0].replace(/^You: 31 /, '').trim();
    await first.click();
    await page.getByRole('group', { name: 'Before or after' }).getByRole('button', { name: 'After' }).click();
    const rows = page.getByTestId('top-moves').locator('tbody tr');
    await eventually(async () => (await rows.count()) > 1, { timeout: 30000, what: 'the ranked plays of the turn' });
    const asPlayed = await eventually(
      async () => {
        const d = await drawing(page);
        return d.arrows.length > 0 ? d : null;
      },
      { what: 'the played turn drawn with its arrows' },
    );

    // A row other than the played one.
    const notations = await rows.locator('.move').allInnerTexts();
    const other = notations.findIndex((n) => n.trim() !== played);
    expect.ok(other >= 0, `a row other than the played ${played} in ${notations}`);
    await rows.nth(other).click();
    const previewed = await eventually(
      async () => {
        const d = await drawing(page);
        return d.checkers !== asPlayed.checkers ? d : null;
      },
      { what: 'the row drawn' },
    );
    expect.ok(previewed.arrows.length > 0, 'the preview has arrows');
    expect.ok(previewed.arrows.join() !== asPlayed.arrows.join(), `arrows of ${notations[other]}: ${previewed.arrows}`);

    await rows.nth(other).click();
    await eventually(
      async () => {
        const d = await drawing(page);
        return d.checkers === asPlayed.checkers && d.arrows.join() === asPlayed.arrows.join();
      },
      { what: 'the played turn drawn again' },
    );
  }));
