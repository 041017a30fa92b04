// A stored match as the archive's list shows it, and where it came from.
import type { MatchListRow } from '../host';

export const MatchSource = { Played: 'played', Transcribed: 'transcribed', Imported: 'imported' } as const;
export type MatchSource = (typeof MatchSource)[keyof typeof MatchSource];

export const toMatchSource = (text: unknown): MatchSource | null =>
  text === 'played' || text === 'transcribed' || text === 'imported' ? text : null;

/** One row of the archive's list, newest saved first: the host's row with its source read. */
export interface MatchSummary extends Omit<MatchListRow, 'source'> {
  readonly source: MatchSource | null;
}
