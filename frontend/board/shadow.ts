// A checker's drop shadow: its disc moved down and blurred. Blurring each of
// thirty checkers through a filter costs the rasteriser an offscreen pass per
// checker on every redraw, so the blurred disc is drawn instead as a circle
// filled with a radial fade whose stops follow the blur's own profile.
export const CHECKER_SHADOW = { dy: 1, blur: 1.5, alpha: 0.45 } as const;
const SHADOW_STOPS = 16;

/** Coverage at distance `r` from the centre of a disc of radius `radius` blurred by a Gaussian of `sigma`. */
export const blurredDiscCoverage = (r: number, radius: number, sigma: number): number => {
  const steps = 96;
  let sum = 0;
  for (let i = 0; i < steps; i++) {
    const theta = ((i + 0.5) * Math.PI) / steps;
    const c = Math.cos(theta);
    for (let j = 0; j < steps; j++) {
      const rho = ((j + 0.5) * radius) / steps;
      sum += rho * Math.exp(-(r * r + rho * rho - 2 * r * rho * c) / (2 * sigma * sigma));
    }
  }
  return (sum * (Math.PI / steps) * (radius / steps)) / (Math.PI * sigma * sigma);
};

export interface ShadowFade {
  readonly radius: number;
  readonly stops: readonly (readonly [offset: number, opacity: number])[];
}

const shadowFades = new Map<number, ShadowFade>();

/** The fade's reach and stops for checkers of radius `r`, computed once per size. */
export const checkerShadowFade = (r: number): ShadowFade => {
  const known = shadowFades.get(r);
  if (known) return known;
  const { blur, alpha } = CHECKER_SHADOW;
  const radius = r + 3 * blur;
  const inner = Math.max(0, r - 3 * blur);
  const stops: [number, number][] = [[0, alpha]];
  for (let i = 0; i <= SHADOW_STOPS; i++) {
    const at = inner + ((radius - inner) * i) / SHADOW_STOPS;
    stops.push([at / radius, i === SHADOW_STOPS ? 0 : alpha * blurredDiscCoverage(at, r, blur)]);
  }
  const fade = { radius, stops };
  shadowFades.set(r, fade);
  return fade;
};
