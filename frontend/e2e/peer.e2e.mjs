// Two real hosts play each other over the peer link, each through its own
// page with the shell bridge. Offers listen on every interface and on the
// default port, so these tests run only inside the network namespace that
// their CTest command makes (BR_PEER_VETH is set there).
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { callCommand, eventually } from './host.mjs';
import { expect, test } from './harness.mjs';
import { PROTOCOL, freshEntropy, joinAsFake, offerAsFake } from './fakePeer.mjs';
import { agree, errorLine, withTwoHosts } from './peer.hosts.mjs';
import { drawnCheckers, enabled, enterSomePlay, scoreOf, statusText, visible } from './playPage.mjs';

const inNamespace = process.env.BR_PEER_VETH === '1';
const diceCheck = process.env.BR_DICE_CHECK;

const matchStatus = (page) =>
  page
    .getByTestId('match-status')
    .innerText()
    .catch(() => '');

/**
 * Presses a cube button and, when it asks, its confirmation (`confirm` names
 * the dialog's button), until the button is gone: a press while the status
 * line redraws may land on a button already replaced. Gives whether the press
 * went through: a confirmation may close by itself when the position moves
 * on, and then nothing was offered.
 */
const press = async (page, button, confirm) => {
  let pressed = false;
  const done = () => (pressed = true);
  await eventually(
    async () => {
      const dialog = page.locator('dialog[open]');
      const yes = dialog.getByRole('button', { name: confirm ?? '', exact: true });
      if (confirm && (await enabled(yes))) await yes.click({ timeout: 1000 }).then(done, () => {});
      else if (await enabled(button)) await button.click({ timeout: 1000 }).then(confirm ? null : done, () => {});
      return !(await enabled(button)) && (await dialog.count()) === 0;
    },
    { what: `the ${confirm ?? 'answer'} to go through` },
  );
  return pressed;
};

/**
 * Plays this page's side of the match to its end, game after game; a peer
 * error fails at once. `policy.double()` says whether to offer a double the
 * cube allows, `policy.answer` whether to 'take' or 'drop' one offered. Gives
 * each game's result card (its score line, and whether it was the Crawford
 * game) and whether a Double was ever offered to press in a Crawford game.
 */
async function playSide(page, deadline, policy = { double: () => false, answer: 'take' }) {
  const games = [];
  let doubleInCrawford = false;
  for (;;) {
    if (Date.now() > deadline) throw new Error(`the match did not end in time; status: ${await statusText(page)}`);
    const card = page.locator('[aria-label="Game result"]');
    if (await visible(card)) {
      games.push({
        score: (await card.locator('.score').innerText()).trim(),
        crawford: /Crawford/.test(await matchStatus(page)),
      });
      const next = card.getByRole('button', { name: 'Next game →', exact: true });
      if (!(await visible(next))) return { games, doubleInCrawford };
      await next.click();
      await eventually(async () => !(await visible(card)), { what: 'the next game to start' });
      continue;
    }
    const error = await errorLine(page);
    if (/could not|no longer connected/.test(error)) throw new Error(`the match broke off: ${error}`);
    const answer = page.getByRole('button', { name: policy.answer === 'take' ? 'Take' : 'Drop', exact: true });
    if (await enabled(answer)) {
      if (await press(page, answer, policy.answer === 'drop' ? 'Drop' : null)) policy.answered?.();
      continue;
    }
    const double = page.getByRole('button', { name: 'Double', exact: true });
    if (await enabled(double)) {
      if (/Crawford/.test(await matchStatus(page))) doubleInCrawford = true;
      else if (policy.double()) {
        if (await press(page, double, 'Double')) policy.doubled?.();
        continue;
      }
    }
    const status = await statusText(page).catch(() => '');
    const roll = page.getByRole('button', { name: 'Roll', exact: true });
    // The roll may already be on its way (it starts by itself when there is no cube to turn).
    if (/On roll: You/.test(status) && (await enabled(roll))) await roll.click({ timeout: 1000 }).catch(() => {});
    else if (/On roll: You · \d-\d/.test(status)) {
      await enterSomePlay(page);
      const finalize = page.getByRole('button', { name: 'Finalize', exact: true });
      // The play may be taken back or the board redrawn between the check and the click.
      if (await enabled(finalize)) await finalize.click({ timeout: 1000 }).catch(() => {});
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

/** Saves the panel's dice record through the save dialog; gives the status line. */
async function saveDice(panel) {
  await panel.getByRole('button', { name: 'Save the dice record…' }).click();
  return eventually(
    async () =>
      (await panel
        .getByRole('status')
        .innerText()
        .catch(() => '')) || null,
    { what: 'the save status' },
  );
}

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
  const status = await saveDice(panel);
  const path = /^Saved to (.+)$/.exec(status)?.[1];
  expect.ok(path?.endsWith('/Ann-Ben-dice.json'), `saved as <players>-dice.json: ${status}`);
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
  // A scripted peer on the other side of the handshake: a refusal shows its
  // whole text on the page that refuses, and the peer is told why with its
  // goodbye. The page offers (the peer joins) or joins (the peer offers).
  const OTHER = 'brindlemar.peer.v0';
  const HANDSHAKES = [
    {
      name: 'a guest on another protocol',
      pageOffers: true,
      script: (f) => f.acceptOffer({ protocol: OTHER }),
      shows: `could not offer a match: They are running a different version of peer play (${OTHER}, this is ${PROTOCOL}).`,
      bye: 'we are running different versions of peer play',
    },
    {
      name: 'a guest accepting another match',
      pageOffers: true,
      script: (f) => f.acceptOffer({ matchId: 'another-match' }),
      shows: 'could not offer a match: They accepted a different match (another-match).',
      bye: 'we are not talking about the same match',
    },
    {
      name: 'a host on another protocol',
      pageOffers: false,
      script: (f) => f.agree({ protocol: OTHER }).catch(() => {}),
      shows: `They are running a different version of peer play (${OTHER}, this is ${PROTOCOL}).`,
      bye: 'we are running different versions of peer play',
    },
    {
      name: 'a host offering a match id this machine cannot keep',
      pageOffers: false,
      script: (f) => f.agree({ matchId: 'NOT-A-UUID' }).catch(() => {}),
      shows: 'They offered a match id this machine cannot keep (NOT-A-UUID).',
      bye: 'that match id cannot be used here',
    },
    {
      name: 'a guest whose accept follows a junk line',
      pageOffers: true,
      script: async (f) => {
        f.sendRaw('x\n');
        await f.acceptOffer();
      },
      agreed: true,
    },
  ];

  test('a scripted peer in the handshake: each refusal shows its whole text, and junk before an accept stops nothing', (binary) =>
    withTwoHosts(binary, async ({ ann, open }) => {
      for (const c of HANDSHAKES) {
        const played = await open(ann, '/app/play');
        const { page } = played;
        await page.getByRole('tab', { name: 'A friend' }).click();
        await page.getByLabel('Your name').fill('Ann');
        let f;
        let fake;
        if (c.pageOffers) {
          await page.getByRole('button', { name: 'Offer a match', exact: true }).click();
          await page.getByText('127.0.0.1:47800', { exact: true }).waitFor();
          f = await joinAsFake('127.0.0.1:47800');
        } else {
          fake = await offerAsFake();
          await page.getByLabel('Address').fill(fake.address);
          await page.getByRole('button', { name: 'Join', exact: true }).click();
          f = await fake.joined();
        }
        await c.script(f);
        if (c.agreed) {
          await page.getByText('Playing Mallory', { exact: true }).waitFor();
          await eventually(async () => /On roll:|Rolling/.test(await page.innerText('body')), {
            what: `${c.name}: the match under way`,
          });
        } else {
          const panel = page.locator('.peer-panel');
          await eventually(async () => (await panel.innerText().catch(() => '')).includes(c.shows), {
            what: `${c.name}: ${c.shows}`,
          }).catch(async (e) => {
            throw new Error(`${e.message}; shown: ${await panel.innerText().catch(() => '')}`);
          });
          const bye = await f.next('bye');
          expect.equal(bye.reason, c.bye, `${c.name}: the goodbye`);
          // Back on the first screen, ready for another try.
          await page.getByRole('button', { name: 'Offer a match', exact: true }).waitFor();
        }
        await f.end();
        fake?.close();
        await eventually(async () => f.socket.destroyed, { what: `${c.name}: the link closed` });
        await played.close();
        // The next case offers on the same port: this page's link must be gone from the host.
        await eventually(async () => (await callCommand(ann, 'peer_disconnect')).error === undefined, {
          what: 'the link let go',
        });
      }
    }));

  // Whatever the dice, the cube makes the score: Ann doubles at her first
  // chance and Ben takes; Ben redoubles at once and Ann drops, so Ben leads
  // 2–0 and the next game is the Crawford game (a drop scores the cube, so no
  // gammon can skip it). After it Ann doubles whenever the cube lets her and
  // Ben takes, and the match ends within two more games.
  test('a 3-point match with a double, a take and the Crawford game through both boards, archived alike and its dice verified', (binary) =>
    withTwoHosts(binary, async ({ ann, ben, open }) => {
      const a = await open(ann, '/app/play');
      const b = await open(ben, '/app/play');
      await agree(a.page, b.page, 3);
      const deadline = Date.now() + 1200000;
      let benTook = false;
      let benRedoubled = false;
      const annPolicy = { double: () => true, answer: 'drop' };
      const benPolicy = {
        double: () => benTook && !benRedoubled,
        doubled: () => (benRedoubled = true),
        answer: 'take',
        answered: () => (benTook = true),
      };
      const [seenA, seenB] = await Promise.all([
        playSide(a.page, deadline, annPolicy),
        playSide(b.page, deadline, benPolicy),
      ]);
      for (const seen of [seenA, seenB])
        expect.equal(seen.doubleInCrawford, false, 'no double offered in the Crawford game');
      // Each board reads the score from its own seat: the same cards, mirrored.
      const cards = (seen, mine) =>
        seen.games.map((g) => {
          const { you, opp } = scoreOf(g.score);
          return [mine ? you : opp, mine ? opp : you, g.crawford];
        });
      expect.deepEqual(cards(seenA, true), cards(seenB, false), 'the same result cards on both boards');
      const annCards = cards(seenA, true);
      expect.deepEqual(annCards[0], [0, 2, false], `Ben 2–0 after the first game: ${JSON.stringify(seenA.games)}`);
      expect.deepEqual(
        annCards.map((c) => c[2]),
        annCards.map((_, i) => i === 1),
        `the second game, and only it, the Crawford game: ${JSON.stringify(seenA.games)}`,
      );
      expect.ok(Math.max(...annCards.at(-1).slice(0, 2)) >= 3, `played to 3: ${JSON.stringify(seenA.games)}`);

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
      // Both archives: the first game's cube, the Crawford game and the score before each game.
      const gamesOf = (doc) =>
        doc.games.map((g) => [g.score_bottom_before, g.score_top_before, g.is_crawford, g.winner, g.points_won]);
      expect.deepEqual(gamesOf(both[1].doc), gamesOf(both[0].doc), 'the same games on both sides');
      for (const [side, { doc }] of [
        ['Ann', both[0]],
        ['Ben', both[1]],
      ]) {
        const cubeOf = (game) =>
          doc.turns
            .filter((t) => t.game_id === doc.games[game].game_id && t.cube_action_id > 0)
            .map((t) => [t.player, t.cube_action_id, t.cube_value_after]);
        const annTop = cubeOf(0)[0]?.[0];
        // Ann doubles to 2, Ben takes, Ben redoubles to 4, Ann drops: Ben scores the 2 on the cube.
        expect.deepEqual(
          cubeOf(0),
          [
            [annTop, 1, 2],
            [!annTop, 2, 2],
            [!annTop, 1, 4],
            [annTop, 3, 2],
          ],
          `${side}: the first game's cube`,
        );
        const games = gamesOf(doc);
        const ben = (g) => (annTop ? g[0] : g[1]);
        const annScore = (g) => (annTop ? g[1] : g[0]);
        expect.deepEqual(games[0], [0, 0, false, !annTop, 2], `${side}: the first game`);
        expect.deepEqual([annScore(games[1]), ben(games[1]), games[1][2]], [0, 2, true], `${side}: the Crawford game`);
        expect.deepEqual(cubeOf(1), [], `${side}: no cube in the Crawford game`);
        expect.deepEqual(
          games.map((g) => g[2]),
          games.map((_, i) => i === 1),
          `${side}: only the second game Crawford: ${JSON.stringify(games)}`,
        );
        const [bottom, top, , topWon, points] = games.at(-1);
        expect.ok((topWon ? top : bottom) + points >= 3, `${side}: played to 3: ${JSON.stringify(games)}`);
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
  // the opening roll or of its first turn. `shows` is the text the play
  // screen shows; the link ends with it unless `linkStays`.
  const HOSTILE = [
    {
      name: 'a commitment under the wrong seat',
      script: (f) => f.commitTo(0, freshEntropy(), 'two'),
      shows: 'Mallory is no longer connected: Roll 0: expected seat one, got two.',
    },
    {
      name: 'a reveal that does not open the commitment',
      script: async (f) => {
        f.commitTo(0, freshEntropy());
        await f.next('roll-commit');
        f.reveal(0, freshEntropy());
      },
      shows:
        'Mallory is no longer connected: Seat one opened roll 0 with entropy that does not match their commitment.',
    },
    {
      name: 'a replayed commitment',
      script: (f) => {
        const e = freshEntropy();
        f.commitTo(0, e);
        f.commitTo(0, e);
      },
      shows: 'Mallory is no longer connected: Seat one has already committed to roll 0.',
    },
    {
      name: 'a reveal before its commitment',
      script: (f) => {
        const e = freshEntropy();
        f.reveal(0, e);
        f.commitTo(0, e);
      },
      shows: 'Mallory is no longer connected: Seat one revealed roll 0 without committing to it.',
    },
    {
      name: 'a line of 65537 bytes',
      script: (f) => f.sendRaw(`${'x'.repeat(65536)}\n`),
      shows: 'Mallory is no longer connected: the other player sent a line longer than 65536 bytes',
    },
    {
      name: 'an unreadable line, which ends nothing',
      script: async (f, page) => {
        // Once the play screen runs the match, so it is the one told.
        await page.getByText('Playing Mallory', { exact: true }).waitFor();
        f.sendRaw('{\n');
      },
      shows: 'The other machine sent something we could not read: Not JSON:',
      linkStays: true,
    },
    {
      name: 'a play no roll allows',
      script: async (f, page) => {
        const opening = await f.openingRoll();
        let [roll, dice] = [opening.nonce, opening.dice];
        let accepted = 0;
        if (opening.first === 'two') {
          // Ben plays the opening; then it is Mallory's roll.
          await eventually(
            async () => {
              if (!/On roll: You · \d-\d/.test(await statusText(page).catch(() => ''))) return false;
              await enterSomePlay(page);
              return enabled(page.getByRole('button', { name: 'Finalize', exact: true }));
            },
            { what: 'Ben’s opening play entered' },
          );
          await page.getByRole('button', { name: 'Finalize', exact: true }).click();
          await f.next('play');
          accepted = 1;
          roll += 1;
          dice = await f.roll(roll);
        }
        await eventually(async () => /On roll: Mallory/.test(await statusText(page).catch(() => '')), {
          what: 'Mallory on roll with dice',
        });
        const before = await drawnCheckers(page);
        const die = dice[0];
        // Point 22 holds none of Mallory's checkers before her first play.
        f.send({ kind: 'play', nonce: roll, seat: 'one', moves: [{ from: 22, to: 22 - die, die }] });
        return { before, accepted };
      },
      shows: 'Mallory could not play: Mallory sent a play we cannot accept — those checkers cannot move like that.',
      linkStays: true,
      // The game cannot go on past a refused play: the player ends the match.
      endsHere: true,
    },
    {
      name: 'a disconnect after committing',
      script: async (f) => {
        f.commitTo(0, freshEntropy());
        await f.next('roll-reveal');
        await f.end();
      },
      shows: 'Mallory is no longer connected: the other player closed the connection',
      abandoned: true,
    },
  ];

  test('a cheating peer: each fault shows its text, and the match is kept with its dice record', (binary) =>
    withTwoHosts(binary, async ({ ben, open }) => {
      for (const c of HOSTILE) {
        // A page of its own for each case: nothing of the last link is on it.
        const played = await open(ben, '/app/play');
        const { page, console: pageConsole } = played;
        const fake = await offerAsFake();
        await page.getByRole('tab', { name: 'A friend' }).click();
        await page.getByLabel('Your name').fill('Ben');
        await page.getByLabel('Address').fill(fake.address);
        await page.getByRole('button', { name: 'Join', exact: true }).click();
        const f = await fake.joined();
        // The page's own account, should the offer go unanswered.
        await f.agree().catch(async (e) => {
          const logged = pageConsole.map((m) => m.text()).join('\n');
          throw new Error(`${c.name}: ${e.message}; shown: ${await errorLine(page)}; console: ${logged}`);
        });
        const seen = (await c.script(f, page)) ?? {};
        const shown = await eventually(
          async () => ((await errorLine(page)).includes(c.shows) ? errorLine(page) : null),
          { what: `${c.name}: ${c.shows}` },
        ).catch(async (e) => {
          throw new Error(`${e.message}; shown: ${await errorLine(page)}`);
        });
        if (c.linkStays) {
          expect.ok(!/no longer connected/.test(shown), `${c.name}: the link stays up: ${shown}`);
          if (seen.before !== undefined)
            expect.equal(await drawnCheckers(page), seen.before, `${c.name}: the board unchanged`);
          if (c.endsHere) {
            await page.getByRole('button', { name: 'End match', exact: true }).click();
            const bye = await f.next('bye');
            expect.equal(bye.reason, c.shows, `${c.name}: the other player told why`);
            await page.getByRole('button', { name: 'New match', exact: true }).first().waitFor();
          } else await f.end();
          await eventually(async () => (await errorLine(page)).includes('Mallory is no longer connected'), {
            what: `${c.name}: the end once the link is gone`,
          });
        }
        // Kept at once, under the offer's id, with its dice record and every accepted turn.
        const kept = await eventually(
          async () =>
            (await callCommand(ben, 'list_matches')).result.find((m) => m.id === f.matchId && m.diceRecord) ?? null,
          { what: `${c.name}: the match saved with its dice record` },
        ).catch(async (e) => {
          const listed = (await callCommand(ben, 'list_matches')).result;
          const logged = pageConsole.map((m) => m.text()).join('\n');
          throw new Error(`${e.message}; listed: ${JSON.stringify(listed)}; console: ${logged}`);
        });
        expect.ok([kept.player1, kept.player2].includes('Mallory'), `${c.name}: ${JSON.stringify(kept)}`);
        if (seen.accepted !== undefined) {
          const doc = (await callCommand(ben, 'load_match', { id: f.matchId })).result;
          const played = doc.turns.filter((t) => t.cube_action_id === 0);
          expect.equal(played.length, seen.accepted, `${c.name}: the accepted turns kept`);
        }
        if (c.abandoned) {
          const p = await open(ben, '/app/review');
          const row = p.page.locator(`[data-testid="archive-row"][data-match="${f.matchId}"]`);
          await eventually(async () => (await row.count()) === 1, { what: 'the abandoned match in the archive list' });
          await row.getByTitle('Review this match').click();
          const panel = p.page.getByTestId('dice-record');
          await eventually(async () => /sealed the last roll/.test(await panel.innerText().catch(() => '')), {
            what: 'the abandoned-roll note',
          });
          const text = await panel.innerText();
          expect.ok(/Mallory sealed the last roll and never opened it/.test(text), text);
          // The file is named for the players, Bottom first.
          const saved = await saveDice(panel);
          expect.ok(saved.endsWith('/Mallory-Ben-dice.json'), saved);
          await p.close();
        }
        // The page ends the link itself, its bye and then peer_disconnect a few
        // commands after the text shows; closed before that, it leaves the link
        // up, and the next case's join, replacing it, ends its own new client
        // with "joining another game". So the page stays until the link is gone.
        await eventually(async () => f.socket.destroyed, { what: `${c.name}: the link closed from Ben's side` });
        fake.close();
        await played.close();
      }
    }));

  test('a host stopped mid-match: the other side names the end, offers a new match, and the port is free again at once', (binary) =>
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
      // The same page offers a new match, a friend's among them.
      await a.page.getByRole('button', { name: 'New match', exact: true }).click();
      await a.page.getByRole('tab', { name: 'A friend' }).click();
      await a.page.getByRole('button', { name: 'Offer a match', exact: true }).waitFor();
      expect.equal((await callCommand(ann, 'peer_disconnect')).error, undefined, 'peer_disconnect');
      const again = await callCommand(ann, 'peer_host', { port: null });
      expect.equal(again.error, undefined, 'the port is free again');
      expect.equal(again.result.port, 47800);
    }));
}
