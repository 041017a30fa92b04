// Sums of a CDP CPU profile and of a timeline trace, for the profiling scripts
// beside the benchmarks.

/**
 * Self time per function, in ms, largest first. A sample stands for the time
 * until the next one.
 */
export const selfTimes = (profile) => {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const hits = new Map();
  profile.samples.forEach((id, i) => {
    const cf = byId.get(id).callFrame;
    const file = cf.url.split('/').pop();
    const key = `${cf.functionName || '(anonymous)'} ${file}:${cf.lineNumber + 1}:${cf.columnNumber + 1}`;
    hits.set(key, (hits.get(key) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  });
  return [...hits].sort((a, b) => b[1] - a[1]);
};

/**
 * Total duration per timeline event name, in ms, largest first: complete
 * events and begin/end pairs, of every thread or, with `mainOnly`, of the
 * renderer's main thread (the trace must then carry its `__metadata`).
 */
export const timelineTotals = (events, { mainOnly = false } = {}) => {
  const main = mainOnly ? events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain') : null;
  const open = new Map();
  const totals = new Map();
  const add = (name, us) => totals.set(name, (totals.get(name) ?? 0) + us / 1000);
  for (const e of events) {
    if (main && (e.pid !== main.pid || e.tid !== main.tid)) continue;
    if (e.ph === 'X' && e.dur) add(e.name, e.dur);
    else if (e.ph === 'B') open.set(`${e.tid}:${e.name}`, e.ts);
    else if (e.ph === 'E') {
      const k = `${e.tid}:${e.name}`;
      if (open.has(k)) add(e.name, e.ts - open.get(k));
      open.delete(k);
    }
  }
  return [...totals].sort((a, b) => b[1] - a[1]);
};

/**
 * What the renderer's main thread laid out, restyled and painted in a trace
 * (with its `__metadata`): each layout with its dirty and total objects
 * (partial when a relayout boundary kept it to part of the page), each style
 * recalculation with the elements it styled, and each painted area.
 */
export const renderingWork = (events) => {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = events.filter((e) => e.ph === 'X' && (!main || (e.pid === main.pid && e.tid === main.tid)));
  const ms = (e) => (e.dur ?? 0) / 1000;
  return {
    layouts: mine
      .filter((e) => e.name === 'Layout')
      .map((e) => {
        const d = e.args?.beginData ?? {};
        return { ms: ms(e), dirty: d.dirtyObjects, total: d.totalObjects, partial: d.partialLayout === true };
      }),
    styles: mine
      .filter((e) => e.name === 'UpdateLayoutTree')
      .map((e) => ({ ms: ms(e), elements: e.args?.elementCount })),
    // A layer with no clip of its own (a spinner turning on the compositor) reports one of millions of pixels: left out.
    paints: mine
      .filter((e) => e.name === 'Paint' && Array.isArray(e.args?.data?.clip))
      .map((e) => {
        const [x1, y1, , , x3, y3] = e.args.data.clip;
        return { ms: ms(e), width: x3 - x1, height: y3 - y1 };
      })
      .filter((p) => p.width < 1e5 && p.height < 1e5),
  };
};
