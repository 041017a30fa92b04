import { describe, expect, it } from 'vitest';
import { applyUiScale, clampUiScale } from './uiScale';

describe('interface scale', () => {
  it.each([
    [0.5, 0.8],
    [3, 2],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    ['1.3', 1],
    [undefined, 1],
    [1.15, 1.15],
    [0.8, 0.8],
    [2, 2],
  ])('clampUiScale(%s) is %s', (value, expected) => {
    expect(clampUiScale(value)).toBe(expected);
  });

  it('writes the clamped scale to the root element', () => {
    applyUiScale(1.3);
    expect(document.documentElement.style.getPropertyValue('--br-ui-scale')).toBe('1.3');
    applyUiScale(9);
    expect(document.documentElement.style.getPropertyValue('--br-ui-scale')).toBe('2');
  });
});
