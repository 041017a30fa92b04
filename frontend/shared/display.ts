// Small texts the archive's screens share: dice, dates, ratings, sizes and scores.
import { logger } from '../app/logger';
import type { TurnAction } from '../model';

export const cubeErrorLabel = (action: TurnAction | string): string =>
  action === 'double'
    ? 'Wrong double'
    : action === 'take'
      ? 'Wrong take'
      : action === 'drop'
        ? 'Wrong drop'
        : 'Missed double';

/** The higher die first, digits run together: 6 and 5 read "65". */
export const dicePairText = (die1: number, die2: number): string => `${Math.max(die1, die2)}${Math.min(die1, die2)}`;

// One formatter for the page, built when the first date is shown:
// toLocaleDateString builds a new one per call, which a list of a few hundred
// dates feels, and the page's first Intl object loads the locale's data,
// which takes tens of milliseconds that a page with no date to show spares.
let localDates: Intl.DateTimeFormat | undefined;

const storedDates = (): Intl.DateTimeFormat => (localDates ??= new Intl.DateTimeFormat());

/** The calendar date of a stored time in the user's locale; an unreadable text is returned as it is. */
export const formatStoredDate = (iso: string): string => {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) {
    logger.error('stored match has an unreadable timestamp', iso);
    return iso;
  }
  return storedDates().format(t);
};

export const formatPr = (pr: number | null | undefined): string => (pr == null ? '—' : pr.toFixed(2));

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

export const formatByteSize = (bytes: number): string => {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${BYTE_UNITS[unit]}`;
};

export interface ScoredRow {
  readonly scoreBottom?: number | null;
  readonly scoreTop?: number | null;
  /** Points of the match; 0 (or none) for money play. */
  readonly matchLength?: number | null;
}

/**
 * Both sides' match scores, as a match file writes them: a match's winner
 * reaches its length and no further, however many points the last game was
 * worth (a lost 5-point match reads 1–5, not 1–7); money play counts on.
 */
export const scoreText = (row: ScoredRow, fallback = '—'): string => {
  if (row.scoreBottom == null || row.scoreTop == null) return fallback;
  const length = row.matchLength ?? 0;
  const capped = (score: number) => (length > 0 ? Math.min(score, length) : score);
  return `${capped(row.scoreBottom)}–${capped(row.scoreTop)}`;
};
