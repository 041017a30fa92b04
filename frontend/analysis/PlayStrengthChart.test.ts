// The play-strength chart as drawn: markers, lines, axis, legend and the readout under the pointer.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import PlayStrengthChart from './PlayStrengthChart.svelte';

const at = (day: number) => `2026-03-0${day}T12:00:00Z`;

// The drawing's code comes after the frame: a chart with points is awaited until drawn.
async function draw(prs: readonly number[], savedAt: (i: number) => string = (i) => at(i + 1)) {
  const { container } = render(PlayStrengthChart, {
    props: { points: prs.map((pr, i) => ({ pr, savedAt: savedAt(i) })), heading: 'PR per match' },
  });
  const q = (selector: string) => container.querySelector(selector);
  if (prs.length > 0) await waitFor(() => expect(q('.plot')).not.toBeNull());
  return {
    container,
    markers: () =>
      [...container.querySelectorAll<HTMLElement>('.marker')].map((m) => [m.style.left, m.style.top].join(' ')),
    trend: () => q('path.trend')?.getAttribute('d') ?? null,
    average: () => q('path.average')?.getAttribute('d') ?? null,
    axis: () => q('.axis-top')?.textContent,
    legend: () => [q('.latest')?.textContent?.trim(), q('.mean')?.textContent?.trim()],
    plot: q('.plot') as HTMLElement,
  };
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

test('without points only the empty text shows; points that come later are drawn, and the text goes', async () => {
  const { container, rerender } = render(PlayStrengthChart, { props: { points: [], heading: 'PR per match' } });
  expect(screen.getByText('No graded games yet.')).toBeTruthy();
  expect(container.querySelector('svg')).toBeNull();
  // As on home: the stored matches are read after the chart is on the page.
  await rerender({ points: [{ pr: 6, savedAt: at(1) }], heading: 'PR per match' });
  await waitFor(() => expect(container.querySelectorAll('.marker')).toHaveLength(1));
  expect(screen.queryByText('No graded games yet.')).toBeNull();
  await rerender({ points: [], heading: 'PR per match' });
  expect(screen.getByText('No graded games yet.')).toBeTruthy();
  expect(container.querySelector('svg')).toBeNull();
});

test('one point stands in the middle without a line, the average at its height', async () => {
  const c = await draw([6]);
  expect(c.markers()).toEqual(['50% 30.4px']);
  expect(c.trend()).toBeNull();
  expect(c.average()).toBe('M0,30.4L320,30.4');
  expect(c.axis()).toBe('10');
  expect(c.legend()).toEqual(['Latest 6.00 · Expert', 'Average 6.00']);
  expect(screen.getByRole('img', { name: 'PR per match — PR per match, 0 at bottom; lower is better' })).toBeTruthy();
});

test('points are drawn in the order given, a negative PR on the baseline', async () => {
  // Dates out of order: the chart does not sort.
  const c = await draw([4, 20, -2], (i) => at(3 - i));
  expect(c.axis()).toBe('23');
  expect(c.markers().map((m) => m.split(' ')[0])).toEqual(['0%', '50%', '100%']);
  expect(c.markers()[2]).toBe('100% 76px');
  expect(c.trend()).toBe('M0,62.8L160,9.9L320,76');
  expect(c.legend()).toEqual(['Latest -2.00 · Wow!', 'Average 7.33']);
});

test('the pointer shows the nearest point with its date; an unreadable date as stored, logged', async () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  const c = await draw([3, 5.5, 8], (i) => (i === 2 ? 'garbage' : at(i + 1)));
  c.plot.getBoundingClientRect = () => ({ left: 100, width: 200 }) as DOMRect;
  const readout = () => c.container.querySelector('.readout');

  fireEvent.pointerMove(c.plot, { clientX: 190 });
  expect(readout()?.querySelector('strong')?.textContent).toBe('5.50');
  expect(readout()?.textContent).toContain(new Date(at(2)).toLocaleDateString());
  expect((readout() as HTMLElement).style.left).toBe('50%');

  fireEvent.pointerMove(c.plot, { clientX: 400 });
  expect(readout()?.textContent).toContain('garbage');
  expect(logged.mock.calls.flat().join(' ')).toContain('stored match has an unreadable timestamp');

  fireEvent.pointerLeave(c.plot);
  expect(readout()).toBeNull();
});
