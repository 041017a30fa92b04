#!/usr/bin/env node
// One mutual roll between two real hosts in preview, each with its page:
// from the Roll press on one board until both boards show the dice. Beside
// it, the anchor: the same press-and-watch on the "Auto-roll" box, which asks
// nothing of the other side: the instrument's own floor. It plays a 5-point match through the boards
// until `rolls` rolls were pressed; medians; it never fails on a number.
// Offers take the default port on every interface: run it inside a network
// namespace (cmake --build build --target bench-peer-roll).
//   node e2e/peer.bench.mjs <host-binary> [rolls]
import { resolve } from 'node:path';
import { closeBrowser } from './host.mjs';
import { agree, withTwoHosts } from './peer.hosts.mjs';
import { enabled, enterSomePlay, statusText } from './playPage.mjs';

const [binaryArg, rollsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/peer.bench.mjs <host-binary> [rolls]');
  process.exit(2);
}
const wanted = Number(rollsArg ?? 15);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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

try {
  await withTwoHosts(resolve(binaryArg), async ({ ann, ben, open }) => {
    const a = (await open(ann, '/app/play')).page;
    const b = (await open(ben, '/app/play')).page;
    await agree(a, b, 5);
    const ours = [];
    const anchor = [];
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
          if (seen) ours.push(performance.now() - t0);
          const box = me.getByLabel('Auto-roll');
          const t1 = performance.now();
          await box.click();
          await me.waitForFunction(() => [...document.querySelectorAll('.auto input')].some((i) => i.checked), null, {
            polling: 'raf',
          });
          anchor.push(performance.now() - t1);
          await box.click();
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
  });
} finally {
  await closeBrowser();
}
