// The transcription dashboard's texts for the stored transcriptions.
import type { MatchSummary } from './client';
import { formatPr, formatStoredDate, scoreText } from '../shared/display';

const gamesText = (games: number): string => `${games} ${games === 1 ? 'game' : 'games'}`;

export const rowNames = (row: Pick<MatchSummary, 'player1' | 'player2'>): string =>
  `${row.player1 ?? ''} vs ${row.player2 ?? ''}`;

/** The row's line of facts: the date saved, the length, and the score when both sides' are known. */
export const rowFacts = (row: MatchSummary): string =>
  [
    formatStoredDate(row.savedAt),
    row.matchLength > 0 ? `to ${row.matchLength}` : 'money',
    ...(row.scoreBottom != null && row.scoreTop != null ? [scoreText(row)] : []),
  ].join(' · ');

export const inProgressLine = (row: MatchSummary): string => `${rowFacts(row)} · ${gamesText(row.games)}`;
export const finishedLine = (row: MatchSummary): string =>
  `${rowFacts(row)} · PR ${formatPr(row.prBottom)} / ${formatPr(row.prTop)}`;

export const deleteBody = (row: MatchSummary): string =>
  `The transcription of ${rowNames(row)} (${gamesText(row.games)}) will be removed from your archive, ` +
  'with every move recorded in it. This cannot be undone.';

/** The archive's transcriptions, split into those in progress and the finished ones. */
export const transcriptionRows = (rows: readonly MatchSummary[]) => {
  const mine = rows.filter((r) => r.source === 'transcribed');
  return { inProgress: mine.filter((r) => !r.finished), finished: mine.filter((r) => r.finished) };
};
