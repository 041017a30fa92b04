#!/usr/bin/env node
// Profiles the transcription screen's die key and finalised turn in headless
// Chromium, with gradings pending (the grader answers after `delay` ms): the
// functions with the most self time over `samples` presses of each, where the
// main thread spent them, and per press what it laid out, restyled and painted
// (how much of the page a press dirties). A look at where the time goes, not a test.
//   node e2e/transcribe.profile.mjs <host-binary> [samples] [delay] [top]
import { resolve } from 'node:path';
import { renderingWork, selfTimes, timelineTotals } from './cpuProfile.mjs';
import { closeBrowser } from './host.mjs';
import { timed } from './frames.mjs';
import { OPENING_TURNS, diceDrawn, loggedAfter, playAndTakeBack, withRecording } from './transcribe.page.mjs';

const [binaryArg, samplesArg, delayArg, topArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/transcribe.profile.mjs <host-binary> [samples] [delay] [top]');
  process.exit(2);
}
const samples = Number(samplesArg ?? 10);
const delay = Number(delayArg ?? 10000);
const top = Number(topArg ?? 30);

try {
  await withRecording(resolve(binaryArg), delay, async (page, p) => {
    const cdp = await p.context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    // Only the timed presses are profiled: the drags and takebacks between them are not.
    const profiles = { dieKey: [], finalise: [] };
    const traces = { dieKey: [], finalise: [] };
    const work = { dieKey: [], finalise: [] };
    const times = { dieKey: [], finalise: [] };
    const profiled = (what, ready) => async (press) => {
      const events = [];
      const collect = ({ value }) => events.push(...value);
      cdp.on('Tracing.dataCollected', collect);
      const traced = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
      await cdp.send('Tracing.start', {
        categories: 'devtools.timeline,disabled-by-default-devtools.timeline,__metadata',
        transferMode: 'ReportEvents',
      });
      await cdp.send('Profiler.start');
      times[what].push(await timed(page, 'keydown', press, ready));
      profiles[what].push((await cdp.send('Profiler.stop')).profile);
      await cdp.send('Tracing.end');
      await traced;
      cdp.off('Tracing.dataCollected', collect);
      traces[what].push(timelineTotals(events, { mainOnly: true }));
      work[what].push(renderingWork(events));
    };
    for (let i = 0; i < samples; i++)
      await playAndTakeBack(page, {
        onDie: profiled('dieKey', diceDrawn),
        onEnter: profiled('finalise', loggedAfter(OPENING_TURNS + 1)),
      });
    const fmt = (v) => v.toFixed(2).padStart(9);
    for (const what of ['dieKey', 'finalise']) {
      const sum = new Map();
      for (const profile of profiles[what]) for (const [k, v] of selfTimes(profile)) sum.set(k, (sum.get(k) ?? 0) + v);
      const ms = times[what].sort((a, b) => a - b);
      console.log(`${what}: median ${ms[Math.floor(ms.length / 2)].toFixed(1)} ms; self time per press (ms):`);
      for (const [k, v] of [...sum].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${fmt(v / samples)}  ${k}`);
      const main = new Map();
      for (const t of traces[what]) for (const [k, v] of t) main.set(k, (main.get(k) ?? 0) + v);
      console.log(`${what}: the main thread per press (ms):`);
      for (const [k, v] of [...main].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`${fmt(v / samples)}  ${k}`);
      console.log(`${what}: per press, layouts (dirty/total objects, p: partial), style recalcs (elements), paints:`);
      const took = (x) => `${x.ms.toFixed(2)} ms`;
      for (const { layouts, styles, paints } of work[what])
        console.log(
          `  layout ${layouts.map((l) => `${l.dirty}/${l.total}${l.partial ? 'p' : ''} ${took(l)}`).join(', ')}; ` +
            `style ${styles.map((r) => `${r.elements} ${took(r)}`).join(', ')}; ` +
            `paint ${paints.map((p) => `${p.width}x${p.height} ${took(p)}`).join(', ')}`,
        );
    }
  });
} finally {
  await closeBrowser();
}
