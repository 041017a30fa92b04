// The store's match document, sections of rows keyed by the store's column
// names, and the match records the frontend maps it to and from. The store
// keeps positions only as identifiers, so loading rebuilds every position by
// replaying the stored moves and cube actions from each game's scores.
import type { SideStats } from '../analysis';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import { matchHeader, type MatchHeader, type ReplayGame, type ReplayMatch } from '../model';
import type { DiceRecord, DiceRollRow, DiceTranscriptRow } from '../shared/diceRecord';
import type { MatchSource } from '../shared/matchSummary';
import { text } from './documentNumbers';

export { MatchSource, toMatchSource } from '../shared/matchSummary';

/** One row of a document section, keyed by column name. */
export type Row = Record<string, unknown>;

export interface SeatRow {
  readonly name: string;
  readonly engine_id: number | null;
  readonly sort_order: number;
}

export interface MatchDocument {
  readonly match: Row;
  readonly seats?: readonly SeatRow[];
  readonly games?: readonly Row[];
  readonly turns?: readonly Row[];
  readonly turnMoves?: readonly Row[];
  readonly turnEvals?: readonly Row[];
  readonly gameEvals?: readonly Row[];
  readonly matchEvals?: readonly Row[];
  readonly moveHints?: readonly Row[];
  readonly cubeDecisions?: readonly Row[];
  readonly positionEvaluations?: readonly Row[];
  readonly diceTranscript?: DiceTranscriptRow | null;
  readonly diceRolls?: readonly DiceRollRow[];
}

export interface ArchivedGame extends Omit<ReplayGame, 'turns'> {
  readonly turns: readonly GradedTurn[];
}

/** A review whose turns may carry the tutor's first attempt. */
export interface ArchivedMatch extends Omit<ReplayMatch, 'games'> {
  readonly games: readonly ArchivedGame[];
}

export type GameEvals = readonly (TurnEvaluation | null | undefined)[];

export interface LoadedMatch {
  readonly id: string;
  readonly review: ArchivedMatch;
  readonly evals: (TurnEvaluation | null)[][];
  readonly stats: { readonly bottom: SideStats; readonly top: SideStats };
  readonly engineLabel: string;
  readonly seats: SeatRow[];
  readonly source: MatchSource | null;
  /** When the match ended as stored; a save that leaves it out makes a finished match resumable. */
  readonly endedUtc: string | null;
  readonly diceTranscript: DiceRecord | null;
  readonly diceTranscriptError: string | null;
}

// A match's header and the columns of the match row that keep it. Every save
// writes all five, so a detail cleared before a save is cleared in the store.
const HEADER_COLUMNS = [
  ['event', 'event'],
  ['site', 'venue'],
  ['round', 'round'],
  ['eventDate', 'event_date'],
  ['annotator', 'annotator'],
] as const satisfies readonly (readonly [keyof MatchHeader, string])[];

export const headerColumns = (review: MatchHeader): Row => {
  const header = matchHeader(review);
  return Object.fromEntries(HEADER_COLUMNS.map(([field, column]) => [column, header[field] ?? null]));
};

export const storedHeader = (match: Row): MatchHeader =>
  matchHeader(Object.fromEntries(HEADER_COLUMNS.map(([field, column]) => [field, text(match[column])])));
export const positionKey = (positionId: unknown, matchId: unknown): string =>
  `${String(positionId)}|${String(matchId)}`;
