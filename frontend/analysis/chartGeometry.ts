// The one geometry of the small line charts: the index of an item on x in a
// box 320 units wide, its value on a clamped linear y, straight lines between
// the points. The box is stretched to its place, so markers and readouts are
// placed in percent of its width and in pixels from its top.
import { scaleLinear } from 'd3-scale';
import { line } from 'd3-shape';
import { PR_CHART_HEIGHT } from './chartHeights';

export { PR_CHART_HEIGHT };
export const CHART_WIDTH = 320;

/** The smallest top a rating scale has, and the room left above the largest value. */
const MIN_TOP = 10;
const HEADROOM = 1.15;

/** The top of a rating scale: 10, or 1.15 times the largest value when that is more; values below 0 count as 0. */
export const scaleTop = (values: readonly (number | null | undefined)[]): number => {
  let largest = 0;
  for (const v of values) if (v != null && Number.isFinite(v) && v > largest) largest = v;
  return Math.max(MIN_TOP, HEADROOM * largest);
};

/** A value's y, 0 at the bottom edge and `top` at the top edge, held inside the box. */
export const valueScale = (top: number, height = PR_CHART_HEIGHT) =>
  scaleLinear().domain([0, top]).range([height, 0]).clamp(true);

/** Item i of n on x: evenly from the left edge to the right one, a single item in the middle. */
export const xAt = (i: number, n: number, width = CHART_WIDTH): number => (n > 1 ? (i / (n - 1)) * width : width / 2);

/** The same place as a percentage of the width, for what is laid over the box. */
export const xPercent = (i: number, n: number): number => xAt(i, n, 100);

/**
 * The path through the items that have a value, each at its own index; an
 * item without one is passed over and the line runs straight across it.
 * Nothing when no item has a value.
 */
export const linePath = (
  values: readonly (number | null | undefined)[],
  y: (value: number) => number,
  width = CHART_WIDTH,
): string | null => {
  const n = values.length;
  const points: [number, number][] = [];
  values.forEach((v, i) => {
    if (v != null && Number.isFinite(v)) points.push([xAt(i, n, width), y(v)]);
  });
  return points.length === 0 ? null : line().digits(1)(points);
};

/** A horizontal line across the whole box at height y. */
export const levelPath = (y: number, width = CHART_WIDTH): string =>
  line().digits(1)([
    [0, y],
    [width, y],
  ]) ?? '';

/** The item nearest to a horizontal fraction of the width, within 0 … n − 1; nothing without items. */
export const indexAtFraction = (fraction: number, n: number): number | null => {
  if (n <= 0 || !Number.isFinite(fraction)) return null;
  return Math.min(n - 1, Math.max(0, Math.round(fraction * (n - 1))));
};

/** The item under the pointer over an element; nothing while the element has no width. */
export const indexAtPointer = (event: { clientX: number }, element: Element, n: number): number | null => {
  const box = element.getBoundingClientRect();
  if (box.width <= 0) return null;
  return indexAtFraction((event.clientX - box.left) / box.width, n);
};
