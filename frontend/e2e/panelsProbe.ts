// Loaded into a page served by the real host: the bot comparison's matrix of
// 4 bots × 400 candidates, its rows and verdict and its drawing timed in the
// page, each beside an anchor made in the same page (the candidates read as
// plain ranked rows; a plain table of the same rows and columns). A drawing is
// timed from the mount to the layout of its document forced once.
import { flushSync, mount, unmount } from 'svelte';
import BotComparisonMatrix from '../analysis/BotComparisonMatrix.svelte';
import { compareMoves } from '../analysis/comparison';
import { comparisonFixture } from '../analysis/comparisonFixture';
import { toMoveRows } from '../analysis/engineClient';

const f = comparisonFixture(4, 400);

const timed = (work: () => void): number => {
  const t = performance.now();
  work();
  return performance.now() - t;
};

const rowsAndVerdict = () =>
  timed(() => compareMoves({ analyses: f.analyses, points: f.points, side: f.side, dice: f.dice }));

const anchorRows = () =>
  timed(() => {
    for (const a of f.analyses) toMoveRows(a.moves!.Alternatives, f.points, f.side);
  });

/** The matrix drawn with the top candidates or every one; the rows and cells it drew. */
const matrixDrawn = (showAll: boolean) => {
  const target = document.createElement('div');
  document.body.append(target);
  let component: ReturnType<typeof mount> | null = null;
  const ms = timed(() => {
    component = mount(BotComparisonMatrix, {
      target,
      props: { analyses: f.analyses, wantMoves: true, points: f.points, side: f.side, dice: f.dice, showAll },
    });
    flushSync();
    void target.getBoundingClientRect().height;
  });
  const rows = target.querySelectorAll('tbody tr').length;
  const cells = target.querySelectorAll('tbody td').length;
  unmount(component!);
  target.remove();
  return { ms, rows, cells };
};

/** The anchor: a plain table of as many rows and cells, set as HTML and laid out. */
const plainTable = (rows: number, cells: number) => {
  const target = document.createElement('div');
  document.body.append(target);
  const perRow = Math.max(1, Math.round(cells / Math.max(1, rows)));
  const row = `<tr>${'<td>1 +0.500</td>'.repeat(perRow)}</tr>`;
  const ms = timed(() => {
    target.innerHTML = `<table><tbody>${row.repeat(rows)}</tbody></table>`;
    void target.getBoundingClientRect().height;
  });
  target.remove();
  return ms;
};

const probe = { rowsAndVerdict, anchorRows, matrixDrawn, plainTable };
(window as unknown as { __panels: typeof probe }).__panels = probe;
