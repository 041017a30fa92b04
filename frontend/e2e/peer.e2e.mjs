// Two real hosts play each other over the peer link, each through its own
// page with the shell bridge. Offers listen on every interface and on the
// default port, so these tests run only inside the network namespace that
// their CTest command makes (BR_PEER_VETH is set there).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { callCommand, eventually } from './host.mjs';
import { expect, test } from './harness.mjs';
import { agree, errorLine, withTwoHosts } from './peer.hosts.mjs';
import { enabled, enterSomePlay, statusText, visible } from './playPage.mjs';

const inNamespace = process.env.BR_PEER_VETH === '1';
const diceCheck = process.env.BR_DICE_CHECK;

/** Plays this page's side until the result card shows; a peer error fails at once. */
async function playSide(page, deadline) {
  for (;;) {
    if (Date.now() > deadline) throw new Error(`the match did not end in time; status: ${await statusText(page)}`);
    if (await visible(page.locator('[aria-label="Game result"]'))) return;
    const error = await errorLine(page);
    if (/could not|no longer connected/.test(error)) throw new Error(`the match broke off: ${error}`);
    const status = await statusText(page).catch(() => '');
    const roll = page.getByRole('button', { name: 'Roll', exact: true });
    // The roll may already be on its way (it starts by itself when there is no cube to turn).
    if (/On roll: You/.test(status) && (await enabled(roll))) await roll.click({ timeout: 1000 }).catch(() => {});
    else if (/On roll: You · \d-\d/.test(status)) {
      await enterSomePlay(page);
      const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
      if (await enabled(finalize)) await finalize.click();
    } else await page.waitForTimeout(50); // a poll interval while the other side plays
  }
}

const turnsOf = async (host, id) => {
  const doc = (await callCommand(host, 'load_match', { id })).result;
  return {
    doc,
    turns: (doc.turns ?? []).map((t) => [t.turn_no, t.player, t.die1, t.die2, t.notation, t.cube_action_id]),
  };
};

/** Opens the match in review and saves its dice record; gives the verdict and the saved file. */
async function reviewDice(open, host, id) {
  const p = await open(host, '/app/review');
  const row = p.page.locator(`[data-testid="archive-row"][data-match="${id}"]`);
  await eventually(async () => (await row.count()) === 1, { what: 'the peer match in the archive list' });
  await row.getByTitle('Review this match').click();
  const panel = p.page.getByTestId('dice-record');
  await eventually(async () => /checks out|do not check out|could not/.test(await panel.innerText().catch(() => '')), {
    what: 'the dice verdict',
  });
  const verdict = await panel.locator('.verdict').innerText();
  await panel.getByRole('button', { name: 'Save the dice record…' }).click();
  const status = await eventually(
    async () =>
      (await panel
        .getByRole('status')
        .innerText()
        .catch(() => '')) || null,
    {
      what: 'the save status',
    },
  );
  const path = /^Saved to (.+)$/.exec(status)?.[1];
  expect.ok(path?.endsWith('-dice.json'), `saved as <stem>-dice.json: ${status}`);
  return { verdict, path };
}

const runCheck = (...files) => {
  try {
    return { status: 0, out: execFileSync(diceCheck, files, { encoding: 'utf8', stdio: 'pipe' }) };
  } catch (e) {
    return { status: e.status, out: `${e.stdout}${e.stderr}` };
  }
};

if (inNamespace) {
  test('a match played through both boards on the same dice, archived once on each side and its dice verified', (binary) =>
    withTwoHosts(binary, async ({ ann, ben, open }) => {
      const a = await open(ann, '/app/play');
      const b = await open(ben, '/app/play');
      await agree(a.page, b.page, 1);
      const deadline = Date.now() + 600000;
      await Promise.all([playSide(a.page, deadline), playSide(b.page, deadline)]);

      const [mine, theirs] = [
        (await callCommand(ann, 'list_matches')).result,
        (await callCommand(ben, 'list_matches')).result,
      ];
      expect.equal(mine.length, 1, 'one match in Ann’s archive');
      expect.deepEqual(
        theirs.map((m) => m.id),
        [mine[0].id],
        'Ben’s archive holds it under the same id',
      );
      const id = mine[0].id;
      // Each side saves its last state once the result is in; wait until both carry every turn.
      const both = await eventually(
        async () => {
          const [x, y] = [await turnsOf(ann, id), await turnsOf(ben, id)];
          return x.turns.length > 0 && JSON.stringify(x.turns) === JSON.stringify(y.turns) ? [x, y] : null;
        },
        { timeout: 60000, what: 'both archives to hold the same turns' },
      );
      expect.ok(both[0].doc.diceRolls.length >= both[0].turns.length / 2, 'a dice record saved with the match');

      const [ra, rb] = [await reviewDice(open, ann, id), await reviewDice(open, ben, id)];
      for (const r of [ra, rb]) expect.ok(/^Every one of these \d+ rolls checks out\.$/.test(r.verdict), r.verdict);
      if (diceCheck) {
        for (const r of [ra, rb]) expect.equal(runCheck(r.path).status, 0, `dice-check passes ${r.path}`);
        const together = runCheck(ra.path, rb.path);
        expect.ok(together.out.includes('the two records agree roll by roll'), together.out);
        // One edited digit of the first roll's seat-one entropy.
        const record = JSON.parse(readFileSync(ra.path, 'utf8'));
        const first = record.rolls[0];
        first.entropy.one = (first.entropy.one[0] === '0' ? '1' : '0') + first.entropy.one.slice(1);
        writeFileSync(ra.path, JSON.stringify(record, null, 2));
        const edited = runCheck(ra.path);
        expect.equal(edited.status, 1, edited.out);
        expect.ok(edited.out.includes(`roll ${first.nonce}:`), `the edited roll named: ${edited.out}`);
      }
    }));

  test('a host stopped mid-match: the other side names the end, and the port is offered again at once', (binary) =>
    withTwoHosts(binary, async ({ ann, ben, open }) => {
      const a = await open(ann, '/app/play');
      const b = await open(ben, '/app/play');
      await agree(a.page, b.page, 3);
      for (const p of [a, b])
        await eventually(async () => /On roll:/.test(await statusText(p.page).catch(() => '')), {
          what: 'the opening roll',
        });
      await ben.stop();
      await eventually(
        async () =>
          (await errorLine(a.page)).includes('Ben is no longer connected: the other player closed the connection'),
        { what: 'the end of the link on the play screen' },
      );
      expect.equal((await callCommand(ann, 'peer_disconnect')).error, undefined, 'peer_disconnect');
      const again = await callCommand(ann, 'peer_host', { port: null });
      expect.equal(again.error, undefined, 'the port is free again');
      expect.equal(again.result.port, 47800);
    }));
}
