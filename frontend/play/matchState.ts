// The state of one match on the play screen and the views derived from it:
// what the screen renders and which controls each state allows.
import { applyGameResult, canDouble, startPosition, type GameResult, type Position, type Side } from '../model';
import { isTurnComplete, newTurnSession, type TurnSession } from '../board/turnEntry';
import type { FirstAttempt, GradedTurn, TurnEvaluation } from '../shared/grading';
import type { BotOption, OpponentMode } from './newGame';
import { defaultTutorSettings, type DecisionKind, type TutorSettings } from './modes';
import type { SaveStatus } from '../shared/autoSave';

export type { FirstAttempt, TurnEvaluation };

/** A turn of the play log: the model's record with the tutor's first attempt. */
export type PlayTurnRecord = GradedTurn;

export interface GameRecord {
  readonly log: readonly PlayTurnRecord[];
  readonly evals: readonly (TurnEvaluation | null)[];
  readonly result: GameResult | null;
  readonly endBottom: number;
  readonly endTop: number;
  readonly crawford: boolean;
}

export type CubeAction = 'double' | 'take' | 'drop';

export interface PendingDecision {
  readonly decision: DecisionKind;
  readonly evaluation: TurnEvaluation;
  readonly equityLost: number;
  readonly cubeAction?: CubeAction;
  readonly proceed: () => void;
  readonly revert: () => void;
}

export const BOT_SPEEDS = ['fast', 'normal', 'slow'] as const;
export type BotSpeed = (typeof BOT_SPEEDS)[number];
export const SPEED_MS: { readonly [S in BotSpeed]: { think: number; roll: number; move: number } } = {
  fast: { think: 150, roll: 450, move: 300 },
  normal: { think: 300, roll: 900, move: 650 },
  slow: { think: 500, roll: 1700, move: 1300 },
};

export const speedOf = (s: { botSpeed: BotSpeed }) => SPEED_MS[s.botSpeed];

export const NO_MOVE_PASS_MS = 900;
export const CLOSED_OUT_PASS_MS = 700;

/** The bot's step that failed and waits to be asked again. */
export type BotRetry = 'turn' | 'answer';

export interface MatchState {
  readonly opponentMode: OpponentMode;
  readonly bot: BotOption | null;
  readonly localSide: Side;
  readonly session: TurnSession;
  readonly awaitingOpening: boolean;
  readonly games: readonly GameRecord[];
  readonly log: readonly PlayTurnRecord[];
  readonly evals: readonly (TurnEvaluation | null)[];
  readonly turnStart: Position | null;
  readonly result: GameResult | null;
  readonly headline: string;
  readonly overlayDismissed: boolean;
  readonly doubler: Side | null;
  readonly doublePosition: Position | null;
  readonly crawfordPlayed: boolean;
  readonly matchWinner: Side | null;
  readonly endedUtc: string | null;
  readonly busy: boolean;
  readonly error: string | null;
  /** What "Try again" asks the bot again after an engine failure: its play or its answer to a double. */
  readonly botRetry: BotRetry | null;
  /** A peer match that cannot go on as it stands (a refused play, a silent peer): the player may end it. */
  readonly peerStalled: boolean;
  readonly matchId: string | null;
  /** Where the match stands in the archive, with the text of the last failed save. */
  readonly saveStatus: SaveStatus;
  readonly saveError: string | null;
  /** Names stored for the two seats of a two-player match. */
  readonly bottomName: string | null;
  readonly topName: string | null;
  // The tutor.
  readonly tutor: TutorSettings;
  readonly tutorBusy: DecisionKind | null;
  readonly pendingDecision: PendingDecision | null;
  readonly firstAttempt: FirstAttempt | null;
  readonly gradingPending: readonly number[];
  // Auto-play and the bot's pace.
  readonly autoPlayForced: boolean;
  readonly autoRoll: boolean;
  readonly greedyBearOff: boolean;
  readonly botSpeed: BotSpeed;
  /** Browsing an earlier turn: the live flows hold still. */
  readonly browsing: boolean;
}

/** No dice on the board: the side on roll has yet to roll. */
export const diceToRoll = (): Position['dice'] => ({ die1: 0, die2: 0, needsToRoll: true, movesCompleted: false });

export const newGamePosition = (
  matchLength: number,
  bottomScore: number,
  topScore: number,
  crawford?: boolean,
): Position => ({
  ...startPosition(),
  matchLength,
  bottomScore,
  topScore,
  crawford: crawford ?? (matchLength > 0 && (bottomScore === matchLength - 1 || topScore === matchLength - 1)),
});

export const initialState = (): MatchState => ({
  opponentMode: 'bot',
  bot: null,
  localSide: 'bottom',
  session: newTurnSession(newGamePosition(0, 0, 0)),
  awaitingOpening: true,
  games: [],
  log: [],
  evals: [],
  turnStart: null,
  result: null,
  headline: '',
  overlayDismissed: false,
  doubler: null,
  doublePosition: null,
  crawfordPlayed: false,
  matchWinner: null,
  endedUtc: null,
  busy: false,
  error: null,
  botRetry: null,
  peerStalled: false,
  matchId: null,
  saveStatus: 'idle',
  saveError: null,
  bottomName: null,
  topName: null,
  tutor: defaultTutorSettings,
  tutorBusy: null,
  pendingDecision: null,
  firstAttempt: null,
  gradingPending: [],
  autoPlayForced: true,
  autoRoll: false,
  greedyBearOff: false,
  botSpeed: 'normal',
  browsing: false,
});

// ---- Derived views of the state -------------------------------------------

export const positionOf = (s: MatchState): Position => s.session.position;
export const sideOnRoll = (s: MatchState): Side | null => {
  const t = s.session.position.turn;
  return t === 'none' ? null : t;
};
export const matchOver = (s: MatchState): boolean => s.matchWinner !== null || s.endedUtc !== null;
export const controlledHere = (s: MatchState, side: Side | null): boolean =>
  side !== null && (s.opponentMode === 'two-player' || side === s.localSide);
export const tutorHolds = (s: MatchState): boolean => s.tutorBusy !== null || s.pendingDecision !== null;
export const botless = (s: MatchState): boolean => s.opponentMode === 'bot' && s.bot === null;
export const stepsApplied = (s: MatchState): boolean => s.session.entry.applied.length > 0;

export const opponentName = (s: MatchState): string => {
  if (s.opponentMode === 'bot') return s.bot?.name ?? 'Opponent';
  if (s.opponentMode === 'two-player') return s.topName ?? 'Top';
  return (s.localSide === 'bottom' ? s.topName : s.bottomName) ?? 'The other player';
};
export const nameOf = (s: MatchState, side: Side): string => (side === s.localSide ? 'You' : opponentName(s));

/** Player 1 and 2 of the match: the names at Bottom and Top. */
export const playerNames = (s: MatchState): [string, string] => {
  if (s.opponentMode === 'two-player') return [s.bottomName ?? 'Bottom', opponentName(s)];
  if (s.opponentMode === 'peer') {
    // Either machine may sit at Bottom: each saves both players' own names.
    const local = (s.localSide === 'bottom' ? s.bottomName : s.topName) ?? 'You';
    return s.localSide === 'bottom' ? [local, opponentName(s)] : [opponentName(s), local];
  }
  return ['You', opponentName(s)];
};

export const mayOfferDouble = (s: MatchState): boolean => {
  const side = sideOnRoll(s);
  const p = positionOf(s);
  return (
    !s.browsing &&
    !s.awaitingOpening &&
    !matchOver(s) &&
    s.result === null &&
    s.doubler === null &&
    !s.busy &&
    !tutorHolds(s) &&
    controlledHere(s, side) &&
    p.dice.needsToRoll &&
    s.log.length > 0 &&
    side !== null &&
    canDouble(p, side)
  );
};

export const mayAnswerDouble = (s: MatchState): boolean =>
  s.doubler !== null && (s.opponentMode === 'two-player' || s.doubler !== s.localSide);

export const mayRoll = (s: MatchState): boolean =>
  !s.browsing &&
  !matchOver(s) &&
  positionOf(s).dice.needsToRoll &&
  s.result === null &&
  controlledHere(s, sideOnRoll(s)) &&
  !s.busy &&
  !botless(s) &&
  !tutorHolds(s) &&
  s.doubler === null &&
  !s.awaitingOpening;

export const mayUndo = (s: MatchState): boolean =>
  !s.browsing && !matchOver(s) && !tutorHolds(s) && stepsApplied(s) && controlledHere(s, sideOnRoll(s));

/**
 * A local turn with its dice rolled and nothing holding it: the turn may be
 * finalized once complete, or played by itself while nothing is entered.
 */
export const localTurnOpen = (s: MatchState): boolean =>
  !s.browsing &&
  !matchOver(s) &&
  s.result === null &&
  controlledHere(s, sideOnRoll(s)) &&
  !tutorHolds(s) &&
  !positionOf(s).dice.needsToRoll &&
  s.turnStart !== null;

export const mayFinalize = (s: MatchState): boolean =>
  localTurnOpen(s) && s.doubler === null && isTurnComplete(s.session);

export type InteractionPhase = 'none' | 'roll' | 'move' | 'pickup';

export const interactionPhase = (s: MatchState): InteractionPhase => {
  if (
    s.awaitingOpening ||
    s.browsing ||
    matchOver(s) ||
    s.result !== null ||
    !controlledHere(s, sideOnRoll(s)) ||
    s.busy ||
    tutorHolds(s) ||
    s.doubler !== null
  )
    return 'none';
  if (positionOf(s).dice.needsToRoll) return botless(s) ? 'none' : 'roll';
  return isTurnComplete(s.session) ? 'pickup' : 'move';
};

/** Board input reaches the turn entry only in these states. */
export const acceptsBoardInput = (s: MatchState): boolean =>
  !s.browsing && controlledHere(s, sideOnRoll(s)) && !s.busy && !tutorHolds(s) && s.doubler === null;

export const scoresSeenFrom = (s: MatchState): [number, number] => {
  const p = positionOf(s);
  return s.localSide === 'bottom' ? [p.bottomScore, p.topScore] : [p.topScore, p.bottomScore];
};

export const gameHeadline = (winner: string, result: GameResult): string =>
  result.winType === 'single' || result.winType === 'none'
    ? `${winner} win ${result.points}`
    : `${winner} win a ${result.winType} (${result.points})`;

/** A game ending on `p`: its points on the score, no double offered, and the headline that announces it. */
export const gameEnd = (
  s: MatchState,
  p: Position,
  result: GameResult,
): { position: Position; matchWinner: Side | null; headline: string } => {
  const scores = applyGameResult(p, result);
  const position: Position = {
    ...p,
    bottomScore: scores.bottomScore,
    topScore: scores.topScore,
    dice: { ...p.dice, isDoubleOffered: false },
  };
  let headline = gameHeadline(nameOf(s, result.winner), result);
  const matchWinner = scores.matchWinner;
  if (matchWinner) {
    const [mine, theirs] =
      s.localSide === 'bottom' ? [scores.bottomScore, scores.topScore] : [scores.topScore, scores.bottomScore];
    headline += ` — ${nameOf(s, matchWinner)} win the match ${mine}–${theirs}`;
  }
  return { position, matchWinner, headline };
};

/** "Game <n> · <label>" for a finished game of the game selector. */
export const gameLabel = (s: MatchState, index: number): string => {
  const g = s.games[index]!;
  const label = g.result ? `${nameOf(s, g.result.winner)} ${g.result.points}` : '—';
  return `Game ${index + 1} · ${label}${g.crawford ? ' · Crawford' : ''}`;
};

export const currentGameLabel = (s: MatchState): string =>
  `Game ${s.games.length + 1}${matchOver(s) ? '' : ' (current)'}`;

export const recordedTurns = (s: MatchState): number => s.games.reduce((n, g) => n + g.log.length, 0) + s.log.length;
