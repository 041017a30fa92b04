// Two real hosts play each other over the peer link, each through its own
// page with the shell bridge. Offers listen on every interface and on the
// default port, so these tests run only inside the network namespace that
// their CTest command makes (BR_PEER_VETH is set there).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { callCommand, eventually } from './host.mjs';
import { agree, errorLine, withTwoHosts } from './peer.hosts.mjs';
import { freshEntropy, offerAsFake } from './fakePeer.mjs';
import { expect, test } from './harness.mjs';
import { drawnCheckers, enabled, enterSomePlay, scoreOf, statusText, visible } from './playPage.mjs';

const inNamespace = process.env.BR_PEER_VETH === '1';
const diceCheck = process.env.BR_DICE_CHECK;

/** How many checkers each side has borne off, as the board draws its trays. */
const borneOffCounts = (page) =>
  page.evaluate(() => ['bottom', 'top'].map((side) => document.querySelectorAll(`[data-off="${side}"]`).length));

/**
 * Plays this page's side of the match to its end, game after game; a peer
 * error fails at once. `cube.doubled` is shared by both sides: the first side
 * on roll with the cube free once both sides have borne a checker off (so the
 * game can no longer be a gammon) doubles, once in the match, and the other
 * side takes. Gives what each game's result card said and whether a Double
 * was ever offered in the Crawford game.
 */
async function playSide(page, deadline, cube = { doubled: true }) {
  const games = [];
  let doubledInCrawford = false;
  for (;;) {
    if (Date.now() > deadline) throw new Error(`the match did not end in time; status: ${await statusText(page)}`);
    const card = page.locator('[aria-label="Game result"]');
    if (await visible(card)) {
      const crawford = (await page.getByTestId('match-status').innerText().catch(() => '')).includes('Crawford');
      games.push({ score: (await card.locator('.score').innerText()).trim(), crawford });
      const next = card.getByRole('button', { name: 'Next game →', exact: true });
      if (!(await visible(next))) return { games, doubledInCrawford };
      await next.click();
      await eventually(async () => !(await visible(card)), { what: 'the next game to start' });
      continue;
    }
    const error = await errorLine(page);
    if (/could not|no longer connected/.test(error)) throw new Error(`the match broke off: ${error}`);
    const status = await statusText(page).catch(() => '');
    const take = page.getByRole('button', { name: 'Take', exact: true });
    if (await enabled(take)) {
      await take.click();
      continue;
    }
    const double = page.getByRole('button', { name: 'Double', exact: true });
    const crawfordGame = (await page.getByTestId('match-status').innerText().catch(() => '')).includes('Crawford');
    if (await enabled(double)) {
      if (crawfordGame) doubledInCrawford = true;
      else if (!cube.doubled && (await borneOffCounts(page)).every((n) => n > 0)) {
        cube.doubled = true;
        await double.click();
        await page.locator('dialog[open]').getByRole('button', { name: 'Double', exact: true }).click();
        continue;
      }
    }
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
  test('a 3-point match with a double, a take and the Crawford game through both boards, archived alike and its dice verified', (binary) =>
    withTwoHosts(binary, async ({ ann, ben, open }) => {
      const a = await open(ann, '/app/play');
      const b = await open(ben, '/app/play');
      await agree(a.page, b.page, 3);
      const deadline = Date.now() + 1200000;
      const cube = { doubled: false };
      const [seenA, seenB] = await Promise.all([playSide(a.page, deadline, cube), playSide(b.page, deadline, cube)]);
      for (const seen of [seenA, seenB]) expect.equal(seen.doubledInCrawford, false, 'no double offered in the Crawford game');
      // Each side's result cards read the same score from its own seat, and mark the same game Crawford.
      const cards = (seen, mine) =>
        seen.games.map((g) => {
          const { you, opp } = scoreOf(g.score);
          return [mine ? you : opp, mine ? opp : you, g.crawford];
        });
      expect.deepEqual(cards(seenA, true), cards(seenB, false), 'the same result cards on both boards');
      expect.ok(
        cards(seenA, true).some((g) => g[2]),
        `a Crawford game was played: ${JSON.stringify(seenA.games)}`,
      );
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
      for (const [side, { doc }] of [['Ann', both[0]], ['Ben', both[1]]]) {
        const games = doc.games.map((g) => [g.score_bottom_before, g.score_top_before, g.is_crawford, g.points_won]);
        expect.deepEqual(games, both[0].doc.games.map((g) => [g.score_bottom_before, g.score_top_before, g.is_crawford, g.points_won]), `${side}: the same games`);
        const actions = doc.turns.map((t) => t.cube_action_id).filter((c) => c > 0);
        expect.deepEqual(actions, [1, 2], `${side}: one double and its take: ${JSON.stringify(games)}`);
        expect.ok(doc.turns.some((t) => t.cube_value_after === 2), `${side}: the cube at 2 after the take`);
        // The Crawford game is the one that starts with a side one point from the match, and only that one.
        const firstAt2 = games.findIndex(([x, y]) => x === 2 || y === 2);
        expect.ok(firstAt2 > 0, `${side}: a side reached 2 before the last game: ${JSON.stringify(games)}`);
        expect.deepEqual(games.map((g) => g[2]), games.map((_, i) => i === firstAt2), `${side}: the Crawford game flagged`);
        const [x, y] = games.at(-1);
        expect.ok(Math.max(x, y) + games.at(-1)[3] >= 3, `${side}: the match played to 3: ${JSON.stringify(games)}`);
      }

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

  // Each case: Ben's host joins a scripted peer, which cheats at one step of
  // the opening roll or of its first turn. `expect` is the text the play
  // screen shows; `ends` whether the link ends with it.
  const HOSTILE = [
    {
      name: 'a commitment under the wrong seat',
      script: (f) => f.commitTo(0, freshEntropy(), 'two'),
      expect: 'Mallory is no longer connected: Roll 0: expected seat one, got two.',
    },
    {
      name: 'a reveal that does not open the commitment',
      script: async (f) => {
        f.commitTo(0, freshEntropy());
        await f.next('roll-commit');
        f.reveal(0, freshEntropy());
      },
      expect: 'Mallory is no longer connected: Seat one opened roll 0 with entropy that does not match their commitment.',
    },
    {
      name: 'a replayed commitment',
      script: async (f) => {
        const e = freshEntropy();
        f.commitTo(0, e);
        f.commitTo(0, e);
      },
      expect: 'Mallory is no longer connected: Seat one has already committed to roll 0.',
    },
    {
      name: 'a reveal before its commitment',
      script: async (f) => {
        const e = freshEntropy();
        f.reveal(0, e);
        f.commitTo(0, e);
      },
      expect: 'Mallory is no longer connected: Seat one revealed roll 0 without committing to it.',
    },
    {
      name: 'a line of 65537 bytes',
      script: (f) => f.sendRaw(`${'x'.repeat(65536)}\n`),
      expect: 'Mallory is no longer connected: the other player sent a line longer than 65536 bytes',
    },
    {
      name: 'an unreadable line, which ends nothing',
      script: async (f, page) => {
        // Once the play screen runs the match, so it is the one told.
        await page.getByText('Playing Mallory', { exact: true }).waitFor();
        f.sendRaw('{\n');
      },
      expect: 'The other machine sent something we could not read: Not JSON:',
      ends: false,
    },
    {
      name: 'a play no roll allows',
      script: async (f, page) => {
        const opening = await f.openingRoll();
        let [roll, dice] = [opening.nonce, opening.dice];
        if (opening.first === 'two') {
          // Ben plays the opening; then it is Mallory's roll.
          await eventually(async () => /On roll: You · \d-\d/.test(await statusText(page).catch(() => '')), {
            what: 'Ben on roll',
          });
          await enterSomePlay(page);
          await page.getByRole('button', { name: 'Finalize', exact: true }).click();
          await f.next('play');
          roll += 1;
          dice = await f.roll(roll);
        }
        await eventually(async () => /On roll: Mallory/.test(await statusText(page).catch(() => '')), {
          what: 'Mallory on roll with dice',
        });
        const before = await drawnCheckers(page);
        const die = dice[0];
        // Point 22 holds none of Mallory's checkers in the first turns.
        f.send({ kind: 'play', nonce: roll, seat: 'one', moves: [{ from: 22, to: 22 - die, die }] });
        return { before, accepted: opening.first === 'two' ? 1 : 0 };
      },
      expect: 'Mallory could not play: Mallory sent a play we cannot accept — those checkers cannot move like that.',
      ends: false,
      boardKept: true,
    },
    {
      name: 'a disconnect after committing',
      script: async (f) => {
        f.commitTo(0, freshEntropy());
        await f.next('roll-reveal');
        await f.end();
      },
      expect: 'Mallory is no longer connected: the other player closed the connection',
      abandoned: true,
    },
  ];

  test('a cheating peer: each fault shows its text, and the match is kept with its dice record', (binary) =>
    withTwoHosts(binary, async ({ ben, open }) => {
      const { page } = await open(ben, '/app/play');
      for (const c of HOSTILE) {
        const fake = await offerAsFake();
        await page.getByRole('tab', { name: 'A friend' }).click();
        await page.getByLabel('Your name').fill('Ben');
        await page.getByLabel('Address').fill(fake.address);
        await page.getByRole('button', { name: 'Join', exact: true }).click();
        const f = await fake.joined();
        await f.agree();
        const seen = (await c.script(f, page)) ?? {};
        const shown = await eventually(
          async () => ((await errorLine(page)).includes(c.expect) ? await errorLine(page) : null),
          { what: `${c.name}: ${c.expect}; shown: ${await errorLine(page)}` },
        );
        if (c.ends === false) {
          expect.ok(!/no longer connected/.test(shown), `${c.name}: the link stays up: ${shown}`);
          if (c.boardKept) expect.equal(await drawnCheckers(page), seen.before, `${c.name}: the board unchanged`);
          await f.end();
          await eventually(async () => (await errorLine(page)).includes('Mallory is no longer connected'), {
            what: `${c.name}: the end once the peer leaves`,
          });
        }
        // Kept at once, under the offer's id, with its dice record and every accepted turn.
        const kept = await eventually(
          async () =>
            (await callCommand(ben, 'list_matches')).result.find((m) => m.id === f.matchId && m.diceRecord) ?? null,
          { what: `${c.name}: the match saved with its dice record` },
        );
        expect.equal(kept.player1 === 'Mallory' || kept.player2 === 'Mallory', true, `${c.name}: ${JSON.stringify(kept)}`);
        if (seen.accepted !== undefined) {
          const doc = (await callCommand(ben, 'load_match', { id: f.matchId })).result;
          expect.equal(doc.turns.length, seen.accepted, `${c.name}: the accepted turns kept`);
        }
        if (c.abandoned) {
          const p = await open(ben, '/app/review');
          const row = p.page.locator(`[data-testid="archive-row"][data-match="${f.matchId}"]`);
          await eventually(async () => (await row.count()) === 1, { what: 'the abandoned match in the archive list' });
          await row.getByTitle('Review this match').click();
          const panel = p.page.getByTestId('dice-record');
          await eventually(async () => /sealed the last roll and never opened it/.test(await panel.innerText()), {
            what: 'the abandoned-roll note',
          });
          const text = await panel.innerText();
          expect.ok(/Mallory sealed the last roll/.test(text), text);
          expect.ok(/Every one of these \d+ rolls checks out\./.test(text), text);
        }
        fake.close();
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
