#!/usr/bin/env node
// One mutual roll between two real hosts in preview, each with its page:
// from the Roll press on one board until both boards show the dice. Beside
// it, the anchor: the same press-and-watch on the "Auto-roll" box, which asks
// nothing of the other side: the instrument's own floor. Both are timed twice:
// from the driver's click call (most of the anchor is the driver's own checks
// before it presses), and in the pages, on one clock, from the press itself.
// Last, one command's round trip from a page, beside a bare fetch of it: a
// roll is three messages one after the other (commitment, the answering
// commitment, the last reveal), each a command on one side and an event on
// the other; and, before the pages open, one line from host to host without
// them (sent by a command to one, read from the other's event stream), the
// hosts' own share of such a hop.
// It plays a 5-point match through the boards until `rolls` rolls were
// pressed; medians; it never fails on a number.
// Offers take the default port on every interface: run it inside a network
// namespace (scripts/bench peer-roll).
//   node e2e/peer.bench.mjs <host-binary> [rolls]
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { callCommand, closeBrowser, eventually } from './host.mjs';
import { agree, withTwoHosts } from './peer.hosts.mjs';
import { enabled, enterSomePlay, statusText } from './playPage.mjs';
import { median } from './frames.mjs';

const [binaryArg, rollsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/peer.bench.mjs <host-binary> [rolls]');
  process.exit(2);
}
const wanted = Number(rollsArg ?? 15);

// The dice each board draws, as their faces in order ('' before a roll).
const drawnDice = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-die][data-value]')].map((e) => e.getAttribute('data-value')).join(),
  );
// Each page watches its own board from the moment of the press: the other
// side's status line says who is on roll but not the dice, its board draws them.
const diceShown = (page, before) =>
  page.waitForFunction(
    (was) => {
      const now = [...document.querySelectorAll('[data-die][data-value]')].map((e) => e.getAttribute('data-value'));
      return now.length >= 2 && now.join() !== was;
    },
    before,
    { polling: 'raf', timeout: 10000 },
  );

// Stamps, in each page, the last press and the last change of the dice its
// board draws, on the clock both pages share.
const stamps = () => {
  const now = () => performance.timeOrigin + performance.now();
  window.__bench = { press: 0, dice: 0, checked: 0 };
  addEventListener('pointerdown', () => (window.__bench.press = now()), true);
  addEventListener('change', () => (window.__bench.checked = now()), true);
  const faces = () =>
    [...document.querySelectorAll('[data-die][data-value]')].map((e) => e.getAttribute('data-value')).join();
  let shown = faces();
  new MutationObserver(() => {
    const f = faces();
    if (f !== shown) [shown, window.__bench.dice] = [f, now()];
  }).observe(document, { subtree: true, childList: true, attributes: true });
};
const stamped = (page) => page.evaluate(() => ({ ...window.__bench }));
const roundTrip = (page) =>
  page.evaluate(async () => {
    const t0 = performance.now();
    await window.__BRINDLEMAR__.invoke('plugin:app|version', {});
    return performance.now() - t0;
  });
// Its anchor, beside it from the same page: the same request as a bare
// fetch, read to its end, without the bridge. The page is still busy with the
// box it just unticked, so the two take turns at going first.
const bareFetch = (page, token) =>
  page.evaluate(async (token) => {
    const t0 = performance.now();
    const reply = await fetch('/plugin:app|version', {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: '{}',
    });
    if (!reply.ok) throw new Error(`plugin:app|version: HTTP ${reply.status}`);
    await reply.text();
    return performance.now() - t0;
  }, token);

// Lines sent through `from`'s link, each timed until `to`'s event stream
// carries it; the link is closed again, so the pages find the port free.
async function hostToHost(from, to, lines) {
  const events = await fetch(`${to.base}/events?token=${encodeURIComponent(to.token)}`);
  const reader = events.body.getReader();
  const arrived = [];
  let told = () => {};
  const next = () => new Promise((r) => (told = r));
  const reading = (async () => {
    const text = new TextDecoder();
    let held = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      held += text.decode(value, { stream: true });
      for (let end; (end = held.indexOf('\n\n')) >= 0; held = held.slice(end + 2))
        if (held.slice(0, end).includes('"peer:message"')) {
          arrived.push(performance.now());
          told();
        }
    }
  })();
  const times = [];
  try {
    await callCommand(from, 'peer_host', {});
    await callCommand(to, 'peer_join', { address: '127.0.0.1:47800' });
    // The joining side's line may go out once the offering side holds the connection.
    await eventually(async () => !(await callCommand(from, 'peer_send', { line: '{}' })).error, { what: 'the link' });
    await eventually(async () => arrived.length > 0, { what: 'the first line' });
    for (let i = 0; i < lines; i++) {
      const before = arrived.length;
      const came = next();
      const t0 = performance.now();
      await callCommand(from, 'peer_send', { line: `{"n":${i}}` });
      if (arrived.length === before) await came;
      times.push(arrived[before] - t0);
    }
  } finally {
    for (const h of [from, to]) await callCommand(h, 'peer_disconnect', {}).catch(() => {});
    await reader.cancel().catch(() => {});
    await reading.catch(() => {});
  }
  return times;
}

try {
  await withTwoHosts(resolve(binaryArg), async ({ ann, ben, open }) => {
    const hop = await hostToHost(ann, ben, wanted);
    const a = (await open(ann, '/app/play')).page;
    const b = (await open(ben, '/app/play')).page;
    for (const p of [a, b]) await p.evaluate(stamps);
    const tokens = new Map([
      [a, ann.token],
      [b, ben.token],
    ]);
    await agree(a, b, 5);
    const ours = [];
    const anchor = [];
    const oursInPage = [];
    // Each board apart: the roller's has the dice on the answer to its
    // commitment, the other board only on the roller's reveal after that.
    const rollerInPage = [];
    const otherInPage = [];
    const anchorInPage = [];
    const trips = [];
    const bare = [];
    const deadline = Date.now() + 600000;
    while (ours.length < wanted && Date.now() < deadline) {
      for (const [me, other] of [
        [a, b],
        [b, a],
      ]) {
        const status = await statusText(me).catch(() => '');
        const roll = me.getByRole('button', { name: 'Roll', exact: true });
        if (/On roll: You$/.test(status.trim()) && (await enabled(roll))) {
          const before = [await drawnDice(me), await drawnDice(other)];
          const t0 = performance.now();
          // A board still showing the last dice, equal to the new ones, never changes: that press is not counted.
          const seen = await Promise.all([roll.click(), diceShown(me, before[0]), diceShown(other, before[1])]).then(
            () => true,
            () => false,
          );
          if (seen) {
            ours.push(performance.now() - t0);
            const [mine, theirs] = [await stamped(me), await stamped(other)];
            oursInPage.push(Math.max(mine.dice, theirs.dice) - mine.press);
            rollerInPage.push(mine.dice - mine.press);
            otherInPage.push(theirs.dice - mine.press);
          }
          const box = me.getByLabel('Auto-roll');
          const t1 = performance.now();
          await box.click();
          await me.waitForFunction(() => [...document.querySelectorAll('.auto input')].some((i) => i.checked), null, {
            polling: 'raf',
          });
          anchor.push(performance.now() - t1);
          const box0 = await stamped(me);
          anchorInPage.push(box0.checked - box0.press);
          await box.click();
          if (trips.length % 2 === 0) {
            trips.push(await roundTrip(me));
            bare.push(await bareFetch(me, tokens.get(me)));
          } else {
            bare.push(await bareFetch(me, tokens.get(me)));
            trips.push(await roundTrip(me));
          }
        } else if (/On roll: You · \d-\d/.test(status)) {
          await enterSomePlay(me);
          const finalize = me.getByRole('button', { name: 'Finalize', exact: true });
          if (await enabled(finalize)) await finalize.click();
        }
      }
      await a.waitForTimeout(20);
    }
    console.log(`one mutual roll, press to both boards' dice: ${median(ours).toFixed(1)} ms median of ${ours.length}`);
    console.log(`anchor, a press on this board's Auto-roll box seen: ${median(anchor).toFixed(1)} ms`);
    console.log(
      `in the pages, from the press: the roll to both boards' dice ${median(oursInPage).toFixed(1)} ms, ` +
        `the box ${median(anchorInPage).toFixed(1)} ms`,
    );
    console.log(
      `  each board apart: the roller's ${median(rollerInPage).toFixed(1)} ms, ` +
        `the other's ${median(otherInPage).toFixed(1)} ms`,
    );
    console.log(
      `one command's round trip from a page: ${median(trips).toFixed(1)} ms median of ${trips.length} ` +
        `(anchor, the same request as a bare fetch from that page, the two in turn: ${median(bare).toFixed(1)} ms)`,
    );
    console.log(`one line from host to host, no pages: ${median(hop).toFixed(1)} ms median of ${hop.length}`);
    benchFigure('peer.mutual_roll_seen', median(ours), 'ms', { anchor: median(anchor) });
    benchFigure('peer.command_round_trip', median(trips), 'ms', { anchor: median(bare) });
  });
} finally {
  await closeBrowser();
}
