// The archive's client: whole matches saved, loaded and deleted, and the
// identifiers of new matches, beside the store commands, the list and its
// change announcements (kept apart for the screens that only list).
import { matchHeader, type GameResult, type MatchHeader } from '../model';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import type { DiceRecord } from '../shared/diceRecord';
import type { MatchSource } from '../shared/matchSummary';
import { fromMatchDocument, stagedMatchDocument, type StagedMatch } from './fromDocument';
import { ArchiveChangeKind, announce, matchCommands } from './listing';
import { toMatchDocument } from './toDocument';
import type { ArchivedMatch, GameEvals, LoadedMatch, SeatRow } from './document';

export { ArchiveChangeKind, listMatches, matchCommands, onArchiveChange, type ArchiveChange } from './listing';
export type { MatchSummary } from '../shared/matchSummary';

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/**
 * A new match identifier: a version-4 UUID. The store keys matches by UUID,
 * so a page whose Web Crypto lacks `randomUUID` (an insecure origin) makes
 * one from the same secure random source.
 */
export const newMatchId = (): string => {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = hex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
};

export interface MatchSaveRequest {
  readonly id?: string;
  readonly review: ArchivedMatch;
  readonly evals: readonly (GameEvals | undefined)[];
  readonly seats?: readonly SeatRow[];
  readonly endedUtc?: string | null;
  readonly source: MatchSource;
  readonly diceTranscript?: DiceRecord | null;
}

const defaultSeats = (review: ArchivedMatch): SeatRow[] =>
  [
    { name: review.player1 ?? '', engine_id: null, sort_order: 0 },
    { name: review.player2 ?? '', engine_id: null, sort_order: 1 },
  ].filter((s) => s.name !== '');

export const saveMatch = async (request: MatchSaveRequest): Promise<string> => {
  const id = request.id ?? newMatchId();
  const doc = toMatchDocument(
    id,
    request.review,
    request.evals,
    request.seats ?? defaultSeats(request.review),
    request.endedUtc ?? null,
    request.source,
    request.diceTranscript ?? null,
  );
  await matchCommands.save(doc);
  announce({ kind: ArchiveChangeKind.Saved, id });
  return id;
};

export const loadMatch = async (id: string): Promise<LoadedMatch> => fromMatchDocument(await matchCommands.load(id));

/** The same match for a screen that shows a game at a time, its evaluations read a game at a time. */
export const loadStagedMatch = async (id: string): Promise<StagedMatch> =>
  stagedMatchDocument(await matchCommands.load(id));

export const deleteMatch = async (id: string): Promise<void> => {
  await matchCommands.remove(id);
  announce({ kind: ArchiveChangeKind.Deleted, id });
};

/** One game of a match in progress, as the play screen and the transcription keep it. */
export interface GameInProgress {
  readonly turns: readonly GradedTurn[];
  readonly evals: readonly (TurnEvaluation | null)[];
  readonly result: GameResult | null;
}

export const reviewFromGames = (
  player1: string,
  player2: string,
  matchLength: number,
  games: readonly GameInProgress[],
  header: MatchHeader = {},
): { review: ArchivedMatch; evals: GameEvals[] } => ({
  review: {
    matchLength,
    player1,
    player2,
    ...matchHeader(header),
    games: games.map((g, i) => ({
      gameNumber: i + 1,
      turns: g.turns,
      ...(g.result ? { winner: g.result.winner, pointsWon: g.result.points } : {}),
    })),
  },
  evals: games.map((g) => g.evals),
});
