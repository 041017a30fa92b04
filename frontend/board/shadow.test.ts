import { describe, expect, test } from 'vitest';
import { blurredDiscCoverage, CHECKER_SHADOW, checkerShadowFade } from './shadow';

describe('blurred disc coverage', () => {
  test.each([
    // At the centre the coverage has a closed form: 1 - exp(-R²/2σ²).
    ['the centre of a disc as wide as the blur', 0, 1.5, 1.5, 1 - Math.exp(-0.5), 3],
    ['the centre of a disc twice the blur', 0, 3, 1.5, 1 - Math.exp(-2), 3],
    ['the centre of a disc far wider than the blur', 0, 20, 1.5, 1, 2],
    // The edge of a wide disc is about half covered, as the edge of a half-plane is.
    ['the edge of a wide disc', 20, 20, 1.5, 0.5, 1],
    ['three blurs outside a wide disc', 24.5, 20, 1.5, 0, 2],
  ])('%s', (_, r, radius, sigma, expected, digits) => {
    expect(blurredDiscCoverage(r, radius, sigma)).toBeCloseTo(expected, digits);
  });
});

describe('checker shadow fade', () => {
  test.each([[19.92], [14.94], [7]])(
    'checkers of radius %d: from full shadow at the centre to none at its reach',
    (r) => {
      const fade = checkerShadowFade(r);
      const { alpha, blur } = CHECKER_SHADOW;
      expect(fade.radius).toBe(r + 3 * blur);
      expect(fade.stops[0]).toEqual([0, alpha]);
      expect(fade.stops.at(-1)).toEqual([1, 0]);
      for (let i = 1; i < fade.stops.length; i++) {
        const [[o0, a0], [o1, a1]] = [fade.stops[i - 1]!, fade.stops[i]!];
        expect(o1).toBeGreaterThanOrEqual(o0);
        expect(a1).toBeLessThanOrEqual(a0 + 1e-9);
      }
      // Halfway down where the checker's own edge falls.
      const edge = fade.stops.find(([o]) => Math.abs(o * fade.radius - r) < 1e-9);
      expect(edge?.[1]).toBeCloseTo(alpha / 2, 1);
      expect(checkerShadowFade(r)).toBe(fade);
    },
  );
});
