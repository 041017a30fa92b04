// The user's own matches in progress, as the home screen offers them to resume.
import type { MatchSummary } from './client';
import { formatStoredDate } from './display';

/** Played here (or of unknown source) and not over; transcribed and imported matches are never offered. */
export const matchesInProgress = (rows: readonly MatchSummary[]): MatchSummary[] =>
  rows.filter((m) => (m.source === 'played' || m.source === null) && !m.finished);

export const matchNames = (m: MatchSummary): string => `${m.player1 ?? ''} vs ${m.player2 ?? ''}`;

/** The date, the length or "money", and the score when both are known, joined by " · ". */
export const matchMetaLine = (m: MatchSummary): string =>
  [
    formatStoredDate(m.savedAt),
    m.matchLength > 0 ? `to ${m.matchLength}` : 'money',
    ...(m.scoreBottom != null && m.scoreTop != null ? [`${m.scoreBottom}–${m.scoreTop}`] : []),
  ].join(' · ');
