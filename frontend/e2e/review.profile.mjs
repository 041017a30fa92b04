// Profiles a stretch of the review benchmark in the page: a CPU profile through
// the DevTools protocol, the page's own script, style and layout times over the
// same stretch, and a summary of the functions that took the most time, so a
// slow figure can be traced to the code behind it.
//   REVIEW_PROFILE=<dir> [REVIEW_TRACE=1] node e2e/review.bench.mjs <host-binary>
// writes <dir>/<name>.cpuprofile for each measured stretch and prints its summary;
// with REVIEW_TRACE=1 also a trace (<name>.trace.json) and the page's main-thread CPU time by
// kind, =2 also what caused each layout.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const METRICS = ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'];

/** Starts profiling `page`; the returned function stops, saves and summarises under `name`. */
export async function profile(page, dir) {
  if (!dir) return async () => {};
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  // Tracing what invalidated each layout slows the page down many times: only when asked for.
  const tracing = ['1', '2'].includes(process.env.REVIEW_TRACE ?? '');
  if (tracing)
    await cdp.send('Tracing.start', {
      categories: `toplevel,devtools.timeline${process.env.REVIEW_TRACE === '2' ? ',disabled-by-default-devtools.timeline.invalidationTracking' : ''}`,
      transferMode: 'ReportEvents',
    });
  await cdp.send('Profiler.start');
  return async (name, count = 1) => {
    const { profile: taken } = await cdp.send('Profiler.stop');
    if (tracing) {
      await cdp.send('Tracing.end');
      await traced;
    }
    const after = await metrics();
    await cdp.detach();
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `${name}.cpuprofile`), JSON.stringify(taken));
    if (tracing) writeFileSync(join(dir, `${name}.trace.json`), JSON.stringify({ traceEvents: events }));
    const per = (key) => `${(((after[key] - before[key]) * 1000) / count).toFixed(2)} ms`;
    console.log(`profile ${name}, per step over ${count}: ${METRICS.map((k) => `${k} ${per(k)}`).join(', ')}`);
    if (tracing) for (const line of layouts(events, count)) console.log(`  ${line}`);
    for (const line of summary(taken, count)) console.log(`  ${line}`);
  };
}

/** How much each layout did, and which elements made the most of them necessary. */
export function layouts(events, count = 1) {
  const done = events.filter((e) => e.name === 'Layout' && e.ph === 'X');
  const sum = (f) => done.reduce((n, e) => n + (f(e) ?? 0), 0);
  const causes = new Map();
  for (const e of events.filter((x) => x.name === 'LayoutInvalidationTracking')) {
    const d = e.args?.data ?? {};
    const key = `${d.nodeName ?? '?'} (${d.reason ?? '?'})`;
    causes.set(key, (causes.get(key) ?? 0) + 1);
  }
  // Time of the measured page's main thread (the one that laid out), by the kind of work: thread
  // time where the trace has it, else wall time.
  const pid = done[0]?.pid;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && e.pid === pid);
  const cpu = new Map();
  for (const e of events)
    if (e.ph === 'X' && main && e.tid === main.tid && e.pid === pid)
      cpu.set(e.name, (cpu.get(e.name) ?? 0) + (e.tdur ?? e.dur ?? 0));
  const kinds = [
    'EventDispatch',
    'FunctionCall',
    'FireAnimationFrame',
    'UpdateLayoutTree',
    'Layout',
    'PrePaint',
    'Paint',
    'ParseHTML',
  ];
  return [
    `main thread per step: ${kinds.map((k) => `${k} ${((cpu.get(k) ?? 0) / 1000 / count).toFixed(2)} ms`).join(', ')}`,
    `layouts: ${(done.length / count).toFixed(1)} per step, ${(sum((e) => e.dur) / 1000 / count).toFixed(2)} ms, ` +
      `${(sum((e) => e.args?.beginData?.dirtyObjects) / count).toFixed(0)} dirty of ` +
      `${(sum((e) => e.args?.beginData?.totalObjects) / count).toFixed(0)} objects per step`,
    'invalidated by:',
    ...[...causes.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 12)
      .map(([k, v]) => `  ${(v / count).toFixed(1)}  ${k}`),
  ];
}

/** The functions with the most time of their own, and with the most time under them, per step. */
export function summary(taken, count = 1, top = 18) {
  const byId = new Map(taken.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (let i = 0; i < taken.samples.length; i++) {
    const id = taken.samples[i];
    self.set(id, (self.get(id) ?? 0) + (taken.timeDeltas[i] ?? 0));
  }
  const label = (n) => {
    const f = n.callFrame;
    const file = f.url.split('/').pop() ?? '';
    return `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}`;
  };
  const selfBy = new Map();
  const totalBy = new Map();
  // A function's total counts each sample once, however often it recurs on the stack.
  const walk = (id, onStack) => {
    const n = byId.get(id);
    const key = label(n);
    const s = self.get(id) ?? 0;
    selfBy.set(key, (selfBy.get(key) ?? 0) + s);
    const fresh = !onStack.has(key);
    if (fresh) onStack.add(key);
    let sum = s;
    for (const c of n.children ?? []) sum += walk(c, onStack);
    if (fresh) {
      totalBy.set(key, (totalBy.get(key) ?? 0) + sum);
      onStack.delete(key);
    }
    return sum;
  };
  walk(taken.nodes[0].id, new Set());
  const ms = (us) => `${(us / 1000 / count).toFixed(2)} ms`;
  const ranked = (m) =>
    [...m.entries()]
      .filter(([k]) => !/^\((root|idle)\)/.test(k))
      .sort((a, b) => b[1] - a[1])
      .slice(0, top);
  return [
    'self:',
    ...ranked(selfBy).map(([k, v]) => `  ${ms(v)}  ${k}`),
    'total:',
    ...ranked(totalBy).map(([k, v]) => `  ${ms(v)}  ${k}`),
  ];
}
