// The move log's rows as they read, and how it keeps the chosen turn in view
// without asking where a row lies before the list is laid out.
import { cleanup, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, expect, test, vi } from 'vitest';
import { replayMatch } from '../model';
import type { GradedTurn } from './grading';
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

test('a log drawn with a chosen turn scrolls it in at the list’s first size report, not before; later steps at the report of the list watched anew', async () => {
  const reports: (() => void)[] = [];
  // Watching an element anew is what has the browser report it in the next frame.
  let watched = 0;
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(report: () => void) {
        reports.push(report);
      }
      observe = () => void watched++;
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
  const before = watched;
  await rerender({ selectedIndex: 1 });
  await tick();
  await new Promise((r) => setTimeout(r, 0));
  // Asked in the step, where the row lies would lay out the screen the step just changed.
  expect(scrolled).toEqual([String(last)]);
  expect(watched, 'the list watched anew').toBe(before + 1);
  for (const report of reports) report();
  expect(scrolled).toEqual([String(last), '1']);
});

test('a row the view just left is scrolled back in, though the browser has not yet reported it gone', async () => {
  // The browser's reports of which rows are in view, sent by hand.
  let report: (records: { target: Element; intersectionRatio: number }[]) => void = () => {};
  const observed: Element[] = [];
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: typeof report) {
        report = callback;
      }
      observe = (e: Element) => observed.push(e);
      unobserve = () => {};
      disconnect = () => {};
    },
  );
  const scrolled: (string | null)[] = [];
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this.getAttribute('data-turn'));
  };
  const step = async (selectedIndex: number) => {
    await rerender({ selectedIndex });
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  };
  const rowsInView = (...shown: number[]) =>
    report(observed.map((target, i) => ({ target, intersectionRatio: shown.includes(i) ? 1 : 0 })));
  const last = turns.length - 1;
  const { rerender } = render(MoveLog, { turns, selectedIndex: 0 });
  rowsInView(0, 1);
  await step(1);
  expect(scrolled, 'a row in view is left alone').toEqual([]);
  await step(last);
  expect(scrolled).toEqual([String(last)]);
  // Back to the first row before the browser has said the view moved.
  await step(0);
  expect(scrolled, 'the first row is brought back').toEqual([String(last), '0']);
  rowsInView(0, 1);
  await step(1);
  expect(scrolled, 'once reported, rows in view are trusted again').toEqual([String(last), '0']);
  // A scroll of the user's own also makes the last report old.
  document.dispatchEvent(new Event('scroll'));
  await step(0);
  expect(scrolled).toEqual([String(last), '0', '0']);
});

test.each([
  ['a pass of the live game, its notation empty', { notation: '' }, '(no play)'],
  ['a file’s roll without a play, no notation', { notation: undefined }, '(no play)'],
  ['a double without a notation', { action: 'double', notation: undefined, die1: undefined, die2: undefined }, ''],
  ['a play', {}, '8/5 6/5'],
] as const)('the play of %s reads %j', (_, change, play) => {
  const { container } = render(MoveLog, { turns: [{ ...turns[0], ...change } as GradedTurn], selectedIndex: -1 });
  expect(container.querySelector('[data-turn="0"] .play')!.textContent).toBe(play);
});

test.each([
  [
    'a checker play',
    { decision: 'checkerPlay', notation: '13/9 13/10', equityLost: 0.045 },
    'Reconsidered after the tutor — you first played 13/9 13/10, which cost -0.045',
    'err-bad',
  ],
  [
    'a cube decision',
    { decision: 'double', equityLost: 0.1 },
    'Reconsidered after the tutor — your first cube decision cost -0.100',
    'err-blunder',
  ],
] as const)(
  'a turn the tutor had reconsidered after %s shows the mark T, tinted, with its tooltip',
  (_, firstAttempt, tip, tint) => {
    const { container } = render(MoveLog, {
      turns: [{ ...turns[0], firstAttempt }, turns[1]] as GradedTurn[],
      selectedIndex: -1,
    });
    const marks = container.querySelectorAll('.tutor-mark');
    expect(marks.length).toBe(1);
    expect(marks[0].closest('[data-turn]')!.getAttribute('data-turn')).toBe('0');
    expect(marks[0].textContent!.trim()).toBe('T');
    expect(marks[0].getAttribute('title')).toBe(tip);
    expect(marks[0].classList.contains(tint)).toBe(true);
  },
);
