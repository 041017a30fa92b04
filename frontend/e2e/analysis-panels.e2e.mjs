// The analysis panels on the play screen against the real host in preview
// mode, with entries of the deterministic test engine that agree, disagree,
// fail, lag or cannot describe themselves. The page's random bytes are fixed
// so that the local player opens with 3-1.
import { callCommand, eventually, openPage } from './host.mjs';
import { expect, test } from './harness.mjs';
import { FIXED_BYTES, enabled, enterSomePlay, withEngineHost } from './playPage.mjs';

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
