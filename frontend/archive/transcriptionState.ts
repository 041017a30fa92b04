// A transcription as the recorder holds it: the match so far, the turn being
// entered and the form of details, with the limits the recorder keeps to.
import {
  MATCH_HEADER_FIELDS,
  startPosition,
  type GameResult,
  type MatchHeader,
  type Position,
  type Side,
} from '../model';
import { newTurnSession, type TurnSession } from '../board/turnEntry';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import type { SaveStatus } from '../shared/autoSave';

export const MATCH_LENGTHS = [1, 3, 5, 7, 9, 11, 13, 15, 17, 21] as const;
export const AUTO_PASS_DELAY = 700;
/** The archive keeps a player's name in at most this many characters. */
export const MAX_NAME_LENGTH = 100;

export const OPENING_DOUBLE_BANNER = "The opening roll can't be a double — enter two different dice.";
export const NO_GRADER_TEXT =
  'No engine is available to grade this turn, so no move alternatives can be shown. Check your engines in Settings.';
export const NO_TURNS_TEXT = 'That transcription has no turns recorded yet.';

export interface MatchDetails {
  player1: string;
  player2: string;
  event: string;
  site: string;
  round: string;
  eventDate: string;
  annotator: string;
}

/** The details a resumed transcription comes back with: its names and its stored header. */
export const detailsOf = (s: Pick<TranscriptionState, 'player1' | 'player2' | 'header'>): MatchDetails => ({
  ...emptyDetails(),
  player1: s.player1,
  player2: s.player2,
  ...Object.fromEntries(MATCH_HEADER_FIELDS.map((k) => [k, s.header[k] ?? ''])),
});

export const emptyDetails = (): MatchDetails => ({
  player1: '',
  player2: '',
  event: '',
  site: '',
  round: '',
  eventDate: '',
  annotator: '',
});

export interface DoneGame {
  readonly turns: readonly GradedTurn[];
  readonly evals: readonly (TurnEvaluation | null)[];
  readonly result: GameResult | null;
}

export interface TranscriptionForm {
  readonly isMatch: boolean;
  readonly length: number;
  readonly bottomScore: number;
  readonly topScore: number;
}

interface ResetUndo {
  readonly session: TurnSession;
  readonly turnStart: Position | null;
  readonly pendingDie: number | null;
}

export interface TranscriptionState {
  readonly session: TurnSession;
  readonly started: boolean;
  readonly matchId: string | null;
  readonly player1: string;
  readonly player2: string;
  /** The match's event, site, round, date and annotator, saved with it. */
  readonly header: MatchHeader;
  readonly log: readonly GradedTurn[];
  readonly evals: readonly (TurnEvaluation | null)[];
  /** Indexes of `log` whose grading runs. */
  readonly grading: readonly number[];
  readonly evalError: string | null;
  readonly doneGames: readonly DoneGame[];
  readonly res: GameResult | null;
  readonly matchWinner: Side | null;
  readonly end: string | null;
  readonly pendingDie: number | null;
  readonly turnStart: Position | null;
  readonly turnReset: Position | null;
  readonly resetUndo: ResetUndo | null;
  readonly doubler: Side | null;
  readonly beforeDouble: Position | null;
  readonly freeEdit: boolean;
  readonly banner: string | null;
  readonly browseIndex: number | null;
  readonly showAfter: boolean;
  readonly crawfordPlayed: boolean;
  readonly saveStatus: SaveStatus;
  readonly saveError: string | null;
}

export const diceAwaiting = (): Position['dice'] => ({ die1: 0, die2: 0, needsToRoll: true, movesCompleted: false });

export const gamePosition = (length: number, bottomScore: number, topScore: number, crawford: boolean): Position => ({
  ...startPosition(),
  turn: 'none',
  dice: diceAwaiting(),
  matchLength: length,
  bottomScore,
  topScore,
  crawford,
});

/** Crawford as a fresh score says it: a side exactly one point short in match play. */
export const crawfordAt = (length: number, bottomScore: number, topScore: number): boolean =>
  length > 0 && (bottomScore === length - 1 || topScore === length - 1);

export const initialState = (): TranscriptionState => ({
  session: newTurnSession(gamePosition(0, 0, 0, false)),
  started: false,
  matchId: null,
  player1: '',
  player2: '',
  header: {},
  log: [],
  evals: [],
  grading: [],
  evalError: null,
  doneGames: [],
  res: null,
  matchWinner: null,
  end: null,
  pendingDie: null,
  turnStart: null,
  turnReset: null,
  resetUndo: null,
  doubler: null,
  beforeDouble: null,
  freeEdit: false,
  banner: null,
  browseIndex: null,
  showAfter: false,
  crawfordPlayed: false,
  saveStatus: 'idle',
  saveError: null,
});

/** A typed length or score: whole numbers only, anything negative or unreadable as 0. */
export const wholeOrZero = (text: string | number): number => {
  const n = typeof text === 'number' ? text : text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0;
};

export const displayName = (name: string, fallback: string): string => name.trim() || fallback;
