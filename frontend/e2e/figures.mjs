// One JSON line per figure, beside the bench's own lines for people:
// scripts/bench gathers these lines into its table and holds them against
// the baseline. `anchor` is the measuring stick's figure taken in the same
// run, where the bench has one; `target` the figure we aim at.
export function benchFigure(name, value, unit, { anchor = null, target = null } = {}) {
  const round = (v) => (v == null || !Number.isFinite(v) ? null : Number(v.toPrecision(6)));
  const ratio = anchor ? round(value / anchor) : null;
  console.log(JSON.stringify({ name, value: round(value), unit, anchor: round(anchor), ratio, target }));
}
