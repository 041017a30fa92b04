#!/usr/bin/env node
// One mutual roll between the two preview hosts, from `roll` to both sides'
// dice: the page's own match client and roll exchange (bundled from
// peer/matchClient.ts and run in each host's page, over the shell bridge),
// with no board and no press. Each side's dice are stamped when its `roll` or
// `observe` resolves, on the clock both pages share; the side that does not
// roll observes first, as the play session does while the other is due to
// roll. Beside it, the anchor: the three lines a roll takes, sent one after
// the other from page to page through the same hosts without the exchange's
// digests (each page answers the line it is told of at once): the transport's
// share of a roll.
// Medians; it never fails on a number. Offers take the default port on every
// interface: run it inside a network namespace
// (scripts/bench peer-rolls).
//   node e2e/peer.rolls.bench.mjs <host-binary> [rolls]
import { randomUUID } from 'node:crypto';
import { benchFigure } from './figures.mjs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { callCommand, closeBrowser, eventually } from './host.mjs';
import { withTwoHosts } from './peer.hosts.mjs';
import { median } from './frames.mjs';

const [binaryArg, rollsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/peer.rolls.bench.mjs <host-binary> [rolls]');
  process.exit(2);
}
const wanted = Number(rollsArg ?? 40);
const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The match client as one script that leaves its exports on `window.__peerBench`.
const bundled = await build({
  configFile: false,
  root: frontend,
  logLevel: 'silent',
  build: {
    write: false,
    minify: false,
    lib: { entry: resolve(frontend, 'peer/matchClient.ts'), formats: ['iife'], name: '__peerBench' },
  },
});
const script = [bundled].flat()[0].output[0].code;

const now = () => performance.timeOrigin + performance.now();

try {
  await withTwoHosts(resolve(binaryArg), async ({ ann, ben, open }) => {
    const a = (await open(ann, '/')).page;
    const b = (await open(ben, '/')).page;
    for (const p of [a, b]) {
      await p.evaluate(script);
      await p.evaluate(`window.__now = ${now.toString()};`);
    }
    // The anchor first, on a link of its own, before any match client listens
    // to the link (a client would take the anchor's lines for messages it
    // cannot read, and log them): three lines in turn, page to page, each
    // answered on arrival.
    await callCommand(ann, 'peer_host', {});
    await callCommand(ben, 'peer_join', { address: '127.0.0.1:47800' });
    await eventually(async () => !(await callCommand(ann, 'peer_send', { line: '{}' })).error, { what: 'the link' });
    for (const p of [a, b])
      await p.evaluate(() => {
        window.__pong = (line) => {
          const m = JSON.parse(line);
          if (m.hop < 3) void window.__BRINDLEMAR__.invoke('peer_send', { line: JSON.stringify({ hop: m.hop + 1 }) });
          else window.__lastHop?.(window.__now());
        };
        void window.__BRINDLEMAR__.listen('peer:message', (e) => {
          if (e.payload.line.includes('"hop"')) window.__pong(e.payload.line);
        });
      });
    const hops = [];
    for (let i = 0; i < wanted; i++) {
      const [from, to] = i % 2 === 0 ? [a, b] : [b, a];
      // The third line lands on the side that did not start, as a roll's last reveal does.
      const landed = to.evaluate(() => new Promise((r) => (window.__lastHop = r)));
      const start = await from.evaluate(() => {
        const start = window.__now();
        void window.__BRINDLEMAR__.invoke('peer_send', { line: JSON.stringify({ hop: 1 }) });
        return start;
      });
      hops.push((await landed) - start);
      await from.waitForTimeout(Math.random() * 17);
    }
    for (const h of [ann, ben]) await callCommand(h, 'peer_disconnect', {});
    await eventually(async () => !(await callCommand(ann, 'peer_host', {})).error, { what: 'the port free again' });
    await callCommand(ann, 'peer_disconnect', {});

    const matchId = randomUUID();
    await a.evaluate(async (matchId) => {
      const client = new window.__peerBench.PeerMatchClient({ localName: 'Ann' });
      window.__client = client;
      await client.offer();
      window.__agreed = client.awaitGuest(matchId, 5);
    }, matchId);
    await b.evaluate(async () => {
      const client = new window.__peerBench.PeerMatchClient({ localName: 'Ben' });
      window.__client = client;
      await client.join('127.0.0.1:47800');
    });
    await a.evaluate(() => window.__agreed);

    const observe = (page, nonce) =>
      page.evaluate((nonce) => {
        window.__observed = window.__client.rolls.observe(nonce).then((dice) => ({ dice, at: window.__now() }));
      }, nonce);
    const roll = (page, nonce) =>
      page.evaluate(async (nonce) => {
        const start = window.__now();
        const dice = await window.__client.rolls.roll(nonce);
        return { start, dice, at: window.__now() };
      }, nonce);
    const observed = (page) => page.evaluate(() => window.__observed);

    const both = [];
    const rollerOwn = [];
    const otherOwn = [];
    for (let nonce = 0; nonce < wanted; nonce++) {
      const [roller, other] = nonce % 2 === 0 ? [a, b] : [b, a];
      await observe(other, nonce);
      const r = await roll(roller, nonce);
      const o = await observed(other);
      if (r.dice.join() !== o.dice.join()) throw new Error(`roll ${nonce}: the sides got ${r.dice} and ${o.dice}`);
      both.push(Math.max(r.at, o.at) - r.start);
      rollerOwn.push(r.at - r.start);
      otherOwn.push(o.at - r.start);
      await roller.waitForTimeout(Math.random() * 17);
    }

    console.log(
      `one mutual roll between the two preview hosts, roll to both sides' dice: ${median(both).toFixed(1)} ms median of ${both.length}`,
    );
    console.log(
      `  each side apart: the roller's ${median(rollerOwn).toFixed(1)} ms, the other's ${median(otherOwn).toFixed(1)} ms`,
    );
    console.log(
      `anchor, three lines page to page in turn through the same hosts: ${median(hops).toFixed(1)} ms median`,
    );
    benchFigure('peer.mutual_roll_two_hosts', median(both), 'ms', { anchor: median(hops) });
  });
} finally {
  await closeBrowser();
}
