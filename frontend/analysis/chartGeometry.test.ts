// The charts' shared geometry: the scale, the places of items, the paths and the item under the pointer.
import { describe, expect, test } from 'vitest';
import {
  indexAtFraction,
  indexAtPointer,
  levelPath,
  linePath,
  scaleTop,
  valueScale,
  xAt,
  xPercent,
} from './chartGeometry';

describe('scale', () => {
  test.each([
    ['no values', [], 10],
    ['all below 8.7', [1, 6, 8.69], 10],
    ['a largest of 8.7', [8.7], 10.005],
    ['a largest of 20', [3, 20], 23],
    ['negatives count as 0', [-40], 10],
    ['missing values are passed over', [null, 30, undefined], 34.5],
  ] as const)('top: %s', (_name, values, top) => expect(scaleTop(values)).toBeCloseTo(top, 9));

  test('a value is placed from the bottom edge up and held inside the box', () => {
    const y = valueScale(10);
    expect([0, 6, 10, -3, 25].map((v) => Number(y(v).toFixed(9)))).toEqual([76, 30.4, 0, 76, 0]);
    expect(valueScale(10, 72)(5)).toBe(36);
  });
});

describe('places', () => {
  test('items spread across the width; a single one stands in the middle', () => {
    expect([0, 1, 2].map((i) => xAt(i, 3))).toEqual([0, 160, 320]);
    expect(xAt(0, 1)).toBe(160);
    expect([xPercent(0, 1), xPercent(0, 4), xPercent(3, 4)]).toEqual([50, 0, 100]);
  });

  test.each([
    [0.49, 3, 1],
    [0.76, 3, 2],
    [-0.2, 3, 0],
    [1.4, 3, 2],
    [0.9, 1, 0],
    [0.5, 0, null],
  ])('fraction %f of %i items: item %s', (fraction, n, index) => expect(indexAtFraction(fraction, n)).toBe(index));

  test('the pointer picks by its place over the element, nothing over an element without width', () => {
    const over = (left: number, width: number) => ({ getBoundingClientRect: () => ({ left, width }) }) as Element;
    expect(indexAtPointer({ clientX: 180 }, over(100, 200), 5)).toBe(2);
    expect(indexAtPointer({ clientX: 100 }, over(100, 0), 5)).toBeNull();
  });
});

describe('paths', () => {
  test('a line runs straight across missing values, its coordinates to one decimal', () => {
    const y = valueScale(10);
    expect(linePath([1.234, null, 3], y)).toBe('M0,66.6L320,53.2');
    expect(linePath([null, null], y)).toBeNull();
  });

  test('a level line spans the whole width', () => expect(levelPath(30.4444)).toBe('M0,30.4L320,30.4'));
});
