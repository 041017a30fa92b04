// The move log keeps the chosen turn in view without asking where a row lies before the list is laid out.
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, expect, test, vi } from 'vitest';
import { replayMatch } from '../model';
import { doubledGameTurns } from './matFixture';
import MoveLog from './MoveLog.svelte';

const turns = replayMatch({
  matchLength: 0,
  games: [{ gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns() }],
}).games[0].turns;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
});

test('a log drawn with a chosen turn scrolls it in at the list’s first size report, not before; later steps at once', async () => {
  const reports: (() => void)[] = [];
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(report: () => void) {
        reports.push(report);
      }
      observe = () => {};
      unobserve = () => {};
      disconnect = () => {};
    },
  );
  const scrolled: (string | null)[] = [];
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this.getAttribute('data-turn'));
  };
  const last = turns.length - 1;
  const { rerender } = render(MoveLog, { turns, selectedIndex: last });
  await tick();
  await new Promise((r) => setTimeout(r, 0));
  // Asked before the list is laid out, where the row lies would lay out the whole screen at once.
  expect(scrolled).toEqual([]);
  for (const report of reports) report();
  expect(scrolled).toEqual([String(last)]);
  await rerender({ selectedIndex: 1 });
  await tick();
  await new Promise((r) => setTimeout(r, 0));
  expect(scrolled).toEqual([String(last), '1']);
});
