// The interface scale: one number that enlarges the whole page through the
// root font size (see app.css).

export const minUiScale = 0.8;
export const maxUiScale = 2;

export const uiScaleSteps = [
  { scale: 1, label: 'Normal' },
  { scale: 1.15, label: 'Large' },
  { scale: 1.3, label: 'Larger' },
  { scale: 1.5, label: 'Largest' },
] as const;

export function clampUiScale(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return Math.min(maxUiScale, Math.max(minUiScale, value));
}

export function applyUiScale(value: unknown): void {
  document.documentElement.style.setProperty('--br-ui-scale', String(clampUiScale(value)));
}
