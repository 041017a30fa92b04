// A stored match as the archive's list shows it, and where it came from.

export const MatchSource = { Played: 'played', Transcribed: 'transcribed', Imported: 'imported' } as const;
export type MatchSource = (typeof MatchSource)[keyof typeof MatchSource];

/** One row of the archive's list, newest saved first. */
export interface MatchSummary {
  readonly id: string;
  readonly savedAt: string;
  readonly player1: string | null;
  readonly player2: string | null;
  readonly matchLength: number;
  readonly games: number;
  readonly engineLabel: string | null;
  readonly prBottom: number | null;
  readonly prTop: number | null;
  readonly scoreBottom: number | null;
  readonly scoreTop: number | null;
  readonly finished: boolean;
  readonly source: MatchSource | null;
  /** The match was rolled with another player and keeps that dice record. */
  readonly diceRecord: boolean;
}
