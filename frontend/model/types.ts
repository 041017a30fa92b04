// The vocabulary of the game model. Everything here is a plain, serialisable
// value: positions, moves and matches travel to the host, the engines, the
// store and the peer unchanged.

export const SIDES = ['top', 'bottom'] as const;
/** A player, named by the half of the board where its checkers start. */
export type Side = (typeof SIDES)[number];

export const TURNS = ['top', 'bottom', 'none'] as const;
/** The side on turn; "none" before the opening roll. */
export type Turn = (typeof TURNS)[number];

export const CUBE_OWNERS = ['center', 'top', 'bottom'] as const;
export type CubeOwner = (typeof CUBE_OWNERS)[number];

export const WIN_TYPES = ['none', 'single', 'gammon', 'backgammon'] as const;
export type WinType = (typeof WIN_TYPES)[number];

export const HOME_DIRECTIONS = ['right', 'left'] as const;
/** The side of the drawn board on which the two home boards lie. */
export type HomeDirection = (typeof HOME_DIRECTIONS)[number];

export const LOCATION_KINDS = ['point', 'bar', 'off'] as const;
export type LocationKind = (typeof LOCATION_KINDS)[number];

export const FREE_MOVE_REFUSALS = ['empty-source', 'made-point'] as const;
export type FreeMoveRefusal = (typeof FREE_MOVE_REFUSALS)[number];

/** A record keyed by side. */
export type ByPlayer<T> = { readonly [S in Side]: T };

/** One of the 26 places of the board. Empty is owner null with count 0. */
export interface Slot {
  readonly owner: Side | null;
  readonly count: number;
}

/**
 * Exactly 26 slots: 1-24 the points numbered from Bottom's side, 0 Top's bar,
 * 25 Bottom's bar. Borne-off checkers stand in no slot.
 */
export type Points = readonly Slot[];

export interface Dice {
  /** 0 to 6; 0 when not rolled. */
  readonly die1: number;
  readonly die2: number;
  /** The side on turn has yet to roll. */
  readonly needsToRoll: boolean;
  /** The roll has been played. */
  readonly movesCompleted: boolean;
  readonly isDoubleOffered?: boolean;
  readonly isBeaverOffered?: boolean;
  readonly isRaccoonOffered?: boolean;
}

/** One moment of a game. */
export interface Position {
  readonly points: Points;
  readonly dice: Dice;
  readonly turn: Turn;
  /** At least 1; 1 while never doubled. */
  readonly cubeValue: number;
  readonly cubeOwner: CubeOwner;
  readonly topScore: number;
  readonly bottomScore: number;
  /** 0 for money play. */
  readonly matchLength: number;
  /** This game is the Crawford game. */
  readonly crawford?: boolean;
  /** A resignation on offer; only the match identifier reads it. */
  readonly resignOffered?: WinType;
}

/** A place the position editor's drag names. */
export type BoardLocation =
  | { readonly kind: 'point'; readonly slot: number }
  | { readonly kind: 'bar'; readonly side: Side }
  | { readonly kind: 'off'; readonly side: Side };

export interface GameResult {
  readonly winner: Side;
  readonly winType: WinType;
  readonly points: number;
}

export type FreeMoveResult =
  | { readonly ok: true; readonly points: Points; readonly hit: boolean }
  | { readonly ok: false; readonly reason: FreeMoveRefusal };

export interface StepCheck {
  readonly canMove: boolean;
  readonly destination: number;
  readonly isBearOff: boolean;
  readonly isHitCandidate: boolean;
}

export interface StepResult {
  readonly moved: boolean;
  readonly points: Points;
  readonly destination: number;
  readonly isHit: boolean;
  readonly isBearOff: boolean;
}

/** A step as the turn entry's undo knows it: slots, from where it started to where it arrived. */
export interface StepTaken {
  readonly from: number;
  readonly to: number;
  readonly isHit: boolean;
  readonly isBearOff: boolean;
}

export interface ScoreUpdate {
  readonly bottomScore: number;
  readonly topScore: number;
  readonly matchOver: boolean;
  readonly matchWinner: Side | null;
}

export interface CrawfordState {
  readonly crawford: boolean;
  readonly crawfordPlayed: boolean;
}

/**
 * One checker move of a play, in absolute slots: `from` 25 is the mover's
 * bar (for either side), `to` 0 is off (for either side).
 */
export interface PlayMove {
  readonly from: number;
  readonly to: number;
  readonly die: number;
}

export interface LegalPlay {
  readonly moves: readonly PlayMove[];
  /** The resulting board as a short text; compare only for the same position and mover. */
  readonly resultKey: string;
}

/**
 * One single-die step, in slots: `from` is the mover's bar slot for an entry,
 * `to` is 0 for a bear-off for either side.
 */
export interface Step {
  readonly from: number;
  readonly to: number;
  readonly die: number;
  readonly isBearOff: boolean;
}

export interface NextSteps {
  readonly moves: readonly Step[];
  /** The die values still usable, highest first. */
  readonly dice: readonly number[];
}

/** The GNU Backgammon identifiers of a position. */
export interface PositionIds {
  /** 14 characters. */
  readonly positionId: string;
  /** 12 characters. */
  readonly matchId: string;
}

export interface DecodedMatchId {
  readonly cubeValue: number;
  readonly cubeOwner: CubeOwner;
  readonly matchLength: number;
  readonly bottomScore: number;
  readonly topScore: number;
  readonly crawford: boolean;
  readonly die1: number;
  readonly die2: number;
  readonly doubleOffered: boolean;
  readonly resignOffered: WinType;
  readonly turn: Side;
}

/** One checker path of written notation, in the mover's own numbers (25 bar, 0 off). */
export interface NotationMove {
  readonly from: number;
  readonly to: number;
  readonly isHit: boolean;
}

export const TURN_ACTIONS = ['normal', 'double', 'take', 'drop', 'resign'] as const;
export type TurnAction = (typeof TURN_ACTIONS)[number];

/** One turn of a game as the play log and the review model keep it. */
export interface TurnRecord {
  readonly player: Side;
  readonly die1?: number;
  readonly die2?: number;
  readonly action: TurnAction;
  /** The play in move notation, mover's own numbers; absent for a cube action. */
  readonly notation?: string;
  /** The cube after this turn. */
  readonly cubeValue: number;
  readonly cubeOwner: CubeOwner;
  readonly positionBefore: Position;
  readonly positionAfter: Position;
  /** Set by the transcription on a free-edit turn. */
  readonly illegalEdit?: boolean;
  readonly editNotation?: string;
}

export interface ReplayGame {
  readonly gameNumber: number;
  readonly turns: readonly TurnRecord[];
  readonly winner?: Side;
  readonly pointsWon?: number;
}

/** A replayed match; its header, when known, goes with it into the archive and the .mat export. */
export interface ReplayMatch extends MatchHeader {
  /** 0 for money. */
  readonly matchLength: number;
  /** Bottom's name. */
  readonly player1?: string;
  /** Top's name. */
  readonly player2?: string;
  readonly games: readonly ReplayGame[];
}

/** Player 0 is Bottom (the left .mat column), player 1 is Top. */
export type PlayerNumber = 0 | 1;

export interface MatTurn {
  readonly player: PlayerNumber;
  readonly action: TurnAction;
  readonly die1?: number;
  readonly die2?: number;
  /** The play read from its notation; empty for cube actions. */
  readonly moves: readonly NotationMove[];
  /** The play's text; absent when empty. */
  readonly notation?: string;
  /** Doubles only, when known. */
  readonly cubeValue?: number;
}

export interface MatGame {
  readonly gameNumber: number;
  readonly score1Before: number;
  readonly score2Before: number;
  readonly turns: readonly MatTurn[];
  readonly player1?: string;
  readonly player2?: string;
  readonly winnerPlayer?: PlayerNumber;
  readonly pointsWon?: number;
}

/** Where and when a match was played and who wrote it down, as a .mat header names them. */
export interface MatchHeader {
  readonly event?: string;
  readonly site?: string;
  readonly round?: string;
  readonly annotator?: string;
  /** "year-MM-DD". */
  readonly eventDate?: string;
}

export interface MatMatch extends MatchHeader {
  /** 0 for money or when the text names none. */
  readonly matchLength: number;
  readonly games: readonly MatGame[];
  readonly player1?: string;
  readonly player2?: string;
}

/** One drawn move arrow: slots, `to` 0 for a bear-off. */
export interface Arrow {
  readonly from: number;
  readonly to: number;
  readonly fromBar: boolean;
  readonly toOff: boolean;
  /** How many checkers made this same move. */
  readonly count: number;
}

export const MODEL_ERROR_CODES = [
  'ERR_POSITION_ID_LENGTH',
  'ERR_POSITION_ID_ALPHABET',
  'ERR_POSITION_ID_PAST_BOARD',
  'ERR_POSITION_ID_BOTH_ON_POINT',
  'ERR_POSITION_ID_CHECKERS',
  'ERR_MATCH_ID_LENGTH',
  'ERR_MATCH_ID_ALPHABET',
  'ERR_MATCH_ID_BYTES',
  'ERR_MAT_EMPTY',
  'ERR_MAT_TRUNCATED',
  'ERR_MAT_SCORE_LINE',
  'ERR_MAT_SCORE',
  'ERR_MAT_ILLEGAL_MOVE',
  'ERR_MAT_TURN_ORDER',
] as const;
export type ModelErrorCode = (typeof MODEL_ERROR_CODES)[number];

/** A refusal of bad input: a stable code and a message for the player. */
export interface ModelError {
  readonly code: ModelErrorCode;
  readonly message: string;
}

export type Result<T, E = ModelError> =
  { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: E };

/** A readonly record being filled in before it is handed out. */
export type Mutable<T> = { -readonly [K in keyof T]: T[K] };
