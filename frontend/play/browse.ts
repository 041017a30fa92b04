// Looking back through the turns while a match is played: a finished game
// or a turn of the current one, its position before or after.
import type { Position } from '../model';
import type { GameRecord, MatchState, PlayTurnRecord, TurnEvaluation } from './session';

export interface BrowseState {
  /** The turn looked at among the shown turns, or null for live play. */
  readonly browseIndex: number | null;
  readonly showAfter: boolean;
  /** A finished game looked at, or null for the current game. */
  readonly pastGame: number | null;
}

export const live: BrowseState = { browseIndex: null, showAfter: false, pastGame: null };

export const isBrowsing = (b: BrowseState): boolean => b.pastGame !== null || b.browseIndex !== null;

const shownGame = (s: MatchState, b: BrowseState): GameRecord | null =>
  b.pastGame !== null ? (s.games[b.pastGame] ?? null) : null;

export const shownTurns = (s: MatchState, b: BrowseState): readonly PlayTurnRecord[] => shownGame(s, b)?.log ?? s.log;

export const shownEvals = (s: MatchState, b: BrowseState): readonly (TurnEvaluation | null)[] =>
  shownGame(s, b)?.evals ?? s.evals;

/** Selecting a turn shows its position before. */
export const selectTurn = (b: BrowseState, index: number): BrowseState => ({
  ...b,
  browseIndex: index,
  showAfter: false,
});

/** The game selector: a finished game from its first turn, or the current game live. */
export const selectGame = (s: MatchState, game: number): BrowseState =>
  game >= 0 && game < s.games.length ? { pastGame: game, browseIndex: 0, showAfter: false } : live;

export type NavAction = 'nav.nextTurn' | 'nav.prevTurn' | 'nav.firstTurn' | 'nav.lastTurn' | 'nav.returnToLive';

export const navigate = (b: BrowseState, action: NavAction, count: number): BrowseState => {
  if (action === 'nav.returnToLive') return live;
  const last = Math.max(0, count - 1);
  const at = b.browseIndex ?? 0;
  const index =
    action === 'nav.nextTurn'
      ? Math.min(last, at + 1)
      : action === 'nav.prevTurn'
        ? Math.max(0, at - 1)
        : action === 'nav.firstTurn'
          ? 0
          : last;
  return { ...b, browseIndex: index };
};

/** The position the board draws: the browsed turn's before or after (a preview wins), else the live one. */
export const shownPosition = (s: MatchState, b: BrowseState, preview?: Position | null): Position | null => {
  if (!isBrowsing(b)) return s.session.position;
  const turn = shownTurns(s, b)[b.browseIndex ?? 0];
  if (!turn) return null;
  if (!b.showAfter) return turn.positionBefore;
  return preview ?? turn.positionAfter;
};
