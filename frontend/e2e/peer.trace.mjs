#!/usr/bin/env node
// Where one mutual roll's time goes: both pages stamp, on one clock, the Roll
// press, every command they post (sent and answered), every event frame that
// reaches them and every change of the dice their boards draw; it prints a
// few rolls as timelines. A look for a person, never a test. Inside a network
// namespace (as peer.bench.mjs):
//   node e2e/peer.trace.mjs <host-binary> [rolls]
import { resolve } from 'node:path';
import { selfTimes } from './cpuProfile.mjs';
import { closeBrowser } from './host.mjs';
import { agree, withTwoHosts } from './peer.hosts.mjs';
import { enabled, enterSomePlay, statusText } from './playPage.mjs';

const [binaryArg, rollsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/peer.trace.mjs <host-binary> [rolls]');
  process.exit(2);
}
const wanted = Number(rollsArg ?? 3);

// Installed before the page's own script: the shell shim calls the global
// fetch and EventSource, so wrapping them sees every command and frame.
const stamps = () => {
  const log = [];
  window.__trace = log;
  const now = () => performance.timeOrigin + performance.now();
  const kindOf = (text) => /"kind":"([a-z-]+)"/.exec(text ?? '')?.[1] ?? '';
  const fetch0 = window.fetch;
  window.fetch = async (url, init) => {
    const cmd = String(url).replace(/^.*\//, '');
    const what = `${cmd} ${kindOf(init?.body)}`.trim();
    log.push({ t: now(), what: `post> ${what}` });
    const reply = await fetch0(url, init);
    log.push({ t: now(), what: `post< ${what}` });
    return reply;
  };
  const Source = window.EventSource;
  window.EventSource = class extends Source {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (m) =>
        log.push({ t: now(), what: `event ${kindOf(JSON.parse(m.data).payload?.line)}` }),
      );
    }
  };
  const subtle = crypto.subtle;
  for (const name of ['digest', 'importKey', 'sign']) {
    const f = subtle[name].bind(subtle);
    subtle[name] = async (...a) => {
      log.push({ t: now(), what: `${name}>` });
      const r = await f(...a);
      log.push({ t: now(), what: `${name}<` });
      return r;
    };
  }
  addEventListener('pointerdown', () => log.push({ t: now(), what: 'press' }), true);
  let shown = '';
  const look = () => {
    const dice = [...document.querySelectorAll('[data-die][data-value]')]
      .map((e) => e.getAttribute('data-value'))
      .join();
    if (dice !== shown) log.push({ t: now(), what: `dice [${(shown = dice)}]` });
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true });
  const frame = () => {
    log.push({ t: now(), what: 'frame' });
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};

const rows = (log, from, to) => log.filter((r) => r.t >= from && r.t <= to && r.what !== 'frame');

try {
  await withTwoHosts(resolve(binaryArg), async ({ ann, ben, open }) => {
    const pages = [];
    for (const host of [ann, ben]) {
      const { page } = await open(host, '/app/play');
      await page.context().addInitScript(stamps);
      await page.reload();
      await page.locator('[data-testid="play-screen"]').waitFor();
      const notice = page.locator('dialog[open]');
      await notice
        .first()
        .waitFor({ timeout: 5000 })
        .catch(() => {});
      for (let i = 0; i < 5 && (await notice.count()) > 0; i++) await page.keyboard.press('Escape');
      pages.push(page);
    }
    const [a, b] = pages;
    await agree(a, b, 5);
    let traced = 0;
    const deadline = Date.now() + 300000;
    while (traced < wanted && Date.now() < deadline) {
      for (const [me, other, name] of [
        [a, b, 'Ann'],
        [b, a, 'Ben'],
      ]) {
        const status = await statusText(me).catch(() => '');
        const roll = me.getByRole('button', { name: 'Roll', exact: true });
        if (/On roll: You$/.test(status.trim()) && (await enabled(roll))) {
          const cdp = await Promise.all([me, other].map((p) => p.context().newCDPSession(p)));
          for (const c of cdp) {
            await c.send('Profiler.enable');
            await c.send('Profiler.setSamplingInterval', { interval: 100 });
            await c.send('Profiler.start');
          }
          const t0 = await me.evaluate(() => performance.timeOrigin + performance.now());
          await roll.click();
          await me.waitForTimeout(1500);
          for (const [i, c] of cdp.entries()) {
            const { profile } = await c.send('Profiler.stop');
            console.log(`  ${i === 0 ? 'roller' : 'other'}'s page, self time over 1 ms:`);
            for (const [what, ms] of selfTimes(profile).filter(([k, t]) => t >= 1 && !k.startsWith('(idle)')))
              console.log(`    ${ms.toFixed(1).padStart(6)} ms  ${what}`);
            await c.detach();
          }
          const t1 = t0 + 1500;
          const both = [
            ...rows(await me.evaluate(() => window.__trace), t0, t1).map((r) => ({ ...r, who: name })),
            ...rows(await other.evaluate(() => window.__trace), t0, t1).map((r) => ({
              ...r,
              who: name === 'Ann' ? 'Ben' : 'Ann',
            })),
          ].sort((x, y) => x.t - y.t);
          const frames = (await me.evaluate(() => window.__trace)).filter((r) => r.what === 'frame' && r.t >= t0);
          console.log(
            `roll by ${name} (frames on the roller's page at ${frames
              .slice(0, 4)
              .map((f) => (f.t - t0).toFixed(1))
              .join(', ')} ms)`,
          );
          for (const r of both) console.log(`  ${(r.t - t0).toFixed(1).padStart(7)} ms  ${r.who}  ${r.what}`);
          traced++;
        } else if (/On roll: You · \d-\d/.test(status)) {
          await enterSomePlay(me);
          const finalize = me.getByRole('button', { name: 'Finalize', exact: true });
          if (await enabled(finalize)) await finalize.click();
        }
      }
      await a.waitForTimeout(20);
    }
  });
} finally {
  await closeBrowser();
}
