// One match on the play screen: the opening roll, the turns and their
// hand-over, the cube, the end of each game, the Crawford rule and the end of
// the match. The controller holds no DOM: the screen renders its `state` and
// calls its operations; every wait (dice, engines, pauses) is asynchronous and
// each flow checks the state again when it resumes.
import {
  acceptDouble,
  applyGameResult,
  canDouble,
  dropResult,
  gameResult,
  isClosedOut,
  isRaceBearOff,
  nextCrawford,
  onlyPlay,
  opponentOf,
  startPosition,
  withDoubleOffered,
  type GameResult,
  type PlayMove,
  type Position,
  type Side,
  type TurnRecord,
} from '../model';
import {
  applyWholePlay,
  emptyEntry,
  isTurnComplete,
  newTurnSession,
  notationOfSteps,
  setTurnDice,
  type TurnSession,
} from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import type { FirstAttempt, GradedTurn, TurnEvaluation } from '../analysis/grading';
import type { DiceSource } from './fairDie';
import type { BotOption, OpponentMode, StartConfig } from './newGame';
import {
  MODES,
  defaultTutorSettings,
  equityLostOf,
  interrupts,
  modeChangeAllowed,
  tutorApplies,
  type DecisionKind,
  type PlayMode,
  type TutorSettings,
} from './modes';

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

export const NO_MOVE_PASS_MS = 900;
export const CLOSED_OUT_PASS_MS = 700;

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
  readonly matchId: string | null;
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

/** The bot's engine work, as the screen wires it to the engine client. */
export interface BotDriver {
  /** Whether the side on roll of `position` (the doubler) should double. */
  shouldDouble(position: Position): Promise<boolean>;
  /** Whether the side on roll of `position` (the doubler) is taken. */
  shouldTake(position: Position): Promise<boolean>;
  /** The bot's play for the dice on `position`; no moves for a roll without a legal play. */
  play(position: Position, bot: BotOption): Promise<readonly PlayMove[]>;
}

/** Grading of turns by the checker-play and cube grading engines. */
export interface Grader {
  /** False when no checker-play grading engine is resolved: no tutor, no grading. */
  readonly available: boolean;
  grade(record: PlayTurnRecord): Promise<TurnEvaluation>;
  /** At least two alternatives whose equities differ by 0.001 or more. */
  isCheckerDecision(evaluation: TurnEvaluation): boolean;
  isTrivialCube(evaluation: TurnEvaluation): boolean;
  hasCube(evaluation: TurnEvaluation): boolean;
  /** Grading must wait while the bot is busy (a shared single-process engine). */
  waitsForBot?: boolean;
  /** The greedy bear-off play (the checker-play grading engine as the bot), when it can give one. */
  bearOff?(position: Position): Promise<readonly PlayMove[]>;
}

export interface Logger {
  error(message: string, detail?: unknown): void;
}

export interface SessionDeps {
  readonly dice: DiceSource;
  readonly delay?: (ms: number) => Promise<void>;
  readonly now?: () => Date;
  readonly bot?: BotDriver;
  readonly grader?: Grader;
  readonly logger?: Logger;
  readonly newMatchId?: () => string;
}

const defaultDelay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** No dice on the board: the side on roll has yet to roll. */
const diceToRoll = (): Position['dice'] => ({ die1: 0, die2: 0, needsToRoll: true, movesCompleted: false });

const messageOf = (cause: unknown): string => (cause instanceof Error ? cause.message : String(cause));

const newGamePosition = (
  matchLength: number,
  bottomScore: number,
  topScore: number,
  crawford?: boolean,
): Position => ({
  ...startPosition(),
  matchLength,
  bottomScore,
  topScore,
  crawford:
    crawford ?? (matchLength > 0 && (bottomScore === matchLength - 1 || topScore === matchLength - 1)),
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
  matchId: null,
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
const botless = (s: MatchState): boolean => s.opponentMode === 'bot' && s.bot === null;
const stepsApplied = (s: MatchState): boolean => s.session.entry.applied.length > 0;

export const opponentName = (s: MatchState): string => {
  if (s.opponentMode === 'bot') return s.bot?.name ?? 'Opponent';
  if (s.opponentMode === 'two-player') return s.topName ?? 'Top';
  return s.topName ?? 'The other player';
};
export const nameOf = (s: MatchState, side: Side): string => (side === s.localSide ? 'You' : opponentName(s));

/** Player 1 and 2 of the match: the names at Bottom and Top. */
export const playerNames = (s: MatchState): [string, string] =>
  s.opponentMode === 'two-player' ? [s.bottomName ?? 'Bottom', opponentName(s)] : ['You', opponentName(s)];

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

export const mayFinalize = (s: MatchState): boolean =>
  !s.browsing &&
  !matchOver(s) &&
  s.result === null &&
  controlledHere(s, sideOnRoll(s)) &&
  !tutorHolds(s) &&
  !positionOf(s).dice.needsToRoll &&
  s.turnStart !== null &&
  s.doubler === null &&
  isTurnComplete(s.session);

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

/** "Game <n> · <label>" for a finished game of the game selector. */
export const gameLabel = (s: MatchState, index: number): string => {
  const g = s.games[index]!;
  const label = g.result ? `${nameOf(s, g.result.winner)} ${g.result.points}` : '—';
  return `Game ${index + 1} · ${label}${g.crawford ? ' · Crawford' : ''}`;
};

export const currentGameLabel = (s: MatchState): string =>
  `Game ${s.games.length + 1}${matchOver(s) ? '' : ' (current)'}`;

export const recordedTurns = (s: MatchState): number =>
  s.games.reduce((n, g) => n + g.log.length, 0) + s.log.length;

// ---- The controller --------------------------------------------------------

export class PlaySession {
  private s: MatchState = initialState();
  private readonly listeners = new Set<(s: MatchState) => void>();
  private readonly delay: (ms: number) => Promise<void>;
  private readonly now: () => Date;
  private readonly logger: Logger;
  private rollCounter = 0;
  /** Changes whenever a game is closed: late results of the old game are dropped. */
  private gameEpoch = 0;
  private autoPlaying = false;
  private autoRolling = false;
  private closedOutWaiting = false;
  private gradingQueue: { index: number; record: PlayTurnRecord }[] = [];

  constructor(private readonly deps: SessionDeps) {
    this.delay = deps.delay ?? defaultDelay;
    this.now = deps.now ?? (() => new Date());
    this.logger = deps.logger ?? { error: (m, d) => console.error('[br]', m, d ?? '') };
  }

  get state(): MatchState {
    return this.s;
  }

  subscribe(listener: (s: MatchState) => void): () => void {
    this.listeners.add(listener);
    listener(this.s);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<MatchState>): void {
    this.s = { ...this.s, ...patch };
    for (const l of this.listeners) l(this.s);
    this.watch();
  }

  private get grader(): Grader | undefined {
    return this.deps.grader?.available ? this.deps.grader : undefined;
  }

  // ---- Options ----

  setBrowsing(browsing: boolean): void {
    if (browsing !== this.s.browsing) this.set({ browsing });
  }
  setBot(bot: BotOption | null): void {
    this.set({ bot });
  }
  setBotSpeed(botSpeed: BotSpeed): void {
    this.set({ botSpeed });
  }
  setAutoPlay(option: 'autoPlayForced' | 'autoRoll' | 'greedyBearOff', on: boolean): void {
    this.set({ [option]: on } as Partial<MatchState>);
  }
  setTutor(patch: Partial<TutorSettings>): boolean {
    const next = { ...this.s.tutor, ...patch };
    if (!modeChangeAllowed(this.s.tutor.mode, next.mode, recordedTurns(this.s))) return false;
    this.set({ tutor: next });
    return true;
  }
  setNames(bottomName: string | null, topName: string | null): void {
    this.set({ bottomName, topName });
  }

  // ---- Dice ----

  private async rollDice(): Promise<[number, number]> {
    const asked = this.rollCounter;
    const dice = await this.deps.dice.roll(asked);
    if (dice.length < 2)
      throw new Error(`Roll ${asked} came back with ${dice.length} dice; a backgammon roll needs two.`);
    if (this.rollCounter === asked) this.rollCounter++;
    return [dice[0]!, dice[1]!];
  }

  get lastRollNumber(): number {
    return this.rollCounter;
  }

  // ---- Match and game start ----

  startMatch(config: StartConfig | { opponentMode: OpponentMode; bot: BotOption | null; matchLength: number; bottomScore: number; topScore: number; crawford?: false }): Promise<void> {
    this.gameEpoch++;
    this.gradingQueue = [];
    this.rollCounter = 0;
    const position = newGamePosition(config.matchLength, config.bottomScore, config.topScore, config.crawford);
    // A new match starts from scratch but for the options that outlive it.
    const { tutor, autoPlayForced, botSpeed } = this.s;
    this.s = {
      ...initialState(),
      tutor,
      autoPlayForced,
      botSpeed,
      opponentMode: config.opponentMode,
      bot: config.bot,
      session: newTurnSession(position),
      crawfordPlayed: config.crawford === false,
      matchId: this.deps.newMatchId?.() ?? newMatchId(),
    };
    this.set({});
    return botless(this.s) ? Promise.resolve() : this.openingRoll();
  }

  async openingRoll(): Promise<void> {
    const epoch = this.gameEpoch;
    try {
      let [a, b] = await this.rollDice();
      while (a === b) [a, b] = await this.rollDice();
      if (epoch !== this.gameEpoch) return;
      const first: Side = a > b ? 'bottom' : 'top';
      const cleared: Position = { ...positionOf(this.s), turn: first, dice: diceToRoll() };
      const session = setTurnDice({ position: cleared, entry: emptyEntry }, Math.max(a, b), Math.min(a, b));
      this.set({ session, awaitingOpening: false });
      if (first !== this.s.localSide && this.s.opponentMode === 'bot') {
        void this.botTurn(false);
      } else {
        this.set({ turnStart: positionOf(this.s) });
        this.noMovePass();
      }
    } catch (cause) {
      this.logger.error('the opening roll failed', cause);
    }
  }

  // ---- Rolling ----

  /** The Roll button; the tutor may first check a missed double. */
  async roll(): Promise<void> {
    if (tutorHolds(this.s)) return;
    if (!mayRoll(this.s)) return;
    try {
      if (mayOfferDouble(this.s) && this.tutorFor('double')) {
        const stopped = await this.checkMissedDouble();
        if (stopped) return;
      }
      await this.plainRoll();
    } catch (cause) {
      this.logger.error('rolling failed', cause);
    }
  }

  private async plainRoll(): Promise<void> {
    if (!mayRoll(this.s)) return;
    const epoch = this.gameEpoch;
    const [d1, d2] = await this.rollDice();
    if (epoch !== this.gameEpoch || !mayRoll(this.s)) return;
    const session = setTurnDice(this.s.session, d1, d2);
    this.set({ session, turnStart: session.position });
    const played = await this.autoPlay();
    if (!played) this.noMovePass();
  }

  private noMovePass(): void {
    const s = this.s;
    if (!controlledHere(s, sideOnRoll(s)) || stepsApplied(s) || !isTurnComplete(s.session) || tutorHolds(s)) return;
    const turnStart = s.turnStart;
    void this.delay(NO_MOVE_PASS_MS).then(() => {
      const t = this.s;
      if (
        t.turnStart === turnStart &&
        !t.browsing &&
        !matchOver(t) &&
        t.result === null &&
        controlledHere(t, sideOnRoll(t)) &&
        !positionOf(t).dice.needsToRoll &&
        !stepsApplied(t) &&
        isTurnComplete(t.session)
      )
        this.finalize();
    });
  }

  // ---- Turn entry from the board ----

  /** A session produced by the turn entry from a board event or an undo. */
  applySession(session: TurnSession): void {
    if (!acceptsBoardInput(this.s) || positionOf(this.s).dice.needsToRoll) return;
    this.set({ session });
  }

  undo(all = false): void {
    if (!mayUndo(this.s)) return;
    this.set({ session: handleBoardAction(this.s.session, all ? 'UndoAll' : 'Undo').session });
  }

  // ---- Finalize and commit ----

  finalize(autoPlayed = false): Promise<void> {
    const s = this.s;
    if (tutorHolds(s) || s.turnStart === null) return Promise.resolve();
    try {
      const start = s.turnStart;
      const mover = start.turn as Side;
      const record: PlayTurnRecord = {
        player: mover,
        die1: start.dice.die1,
        die2: start.dice.die2,
        action: 'normal',
        notation: notationOfSteps(start.points, mover, s.session.entry.applied),
        cubeValue: positionOf(s).cubeValue,
        cubeOwner: positionOf(s).cubeOwner,
        positionBefore: start,
        positionAfter: positionOf(s),
      };
      if (!autoPlayed && controlledHere(s, mover) && record.notation !== '' && this.tutorFor('checkerPlay'))
        return this.tutorCheckPlay(record);
      this.commitChecker(record, null);
    } catch (cause) {
      this.logger.error('finalizing the turn failed', cause);
    }
    return Promise.resolve();
  }

  private commitChecker(record: PlayTurnRecord, evaluation: TurnEvaluation | null): void {
    const index = this.appendRecord(record, evaluation);
    this.set({ turnStart: null });
    if (evaluation === null) this.queueGrading(index, this.s.log[index]!);
    const result = gameResult(positionOf(this.s));
    if (result) {
      this.endGame(result);
      return;
    }
    this.handOver();
  }

  /** Appends a record (taking the pending first attempt) and its evaluation slot. */
  private appendRecord(record: PlayTurnRecord, evaluation: TurnEvaluation | null): number {
    const withAttempt = this.s.firstAttempt ? { ...record, firstAttempt: this.s.firstAttempt } : record;
    this.set({ log: [...this.s.log, withAttempt], evals: [...this.s.evals, evaluation], firstAttempt: null });
    return this.s.log.length - 1;
  }

  private handOver(): void {
    const p = positionOf(this.s);
    const next = opponentOf(p.turn as Side);
    const position: Position = { ...p, turn: next, dice: diceToRoll() };
    this.set({ session: { position, entry: emptyEntry } });
    this.dispatch();
  }

  private dispatch(): void {
    const s = this.s;
    const side = sideOnRoll(s);
    if (s.opponentMode === 'bot' && side !== s.localSide && side !== null) {
      void this.botTurn(false);
      return;
    }
    if (
      side === s.localSide &&
      positionOf(s).dice.needsToRoll &&
      !mayOfferDouble(s) &&
      !s.browsing &&
      !matchOver(s) &&
      s.result === null &&
      !s.awaitingOpening &&
      !s.busy &&
      s.doubler === null &&
      !tutorHolds(s)
    )
      void this.plainRoll().catch((cause) => this.logger.error('rolling failed', cause));
  }

  // ---- End of a game, next game, end of session ----

  private endGame(result: GameResult): void {
    const p = positionOf(this.s);
    const scores = applyGameResult(p, result);
    const position: Position = {
      ...p,
      bottomScore: scores.bottomScore,
      topScore: scores.topScore,
      dice: { ...p.dice, isDoubleOffered: false },
    };
    let headline = gameHeadline(nameOf(this.s, result.winner), result);
    const matchWinner = scores.matchWinner;
    if (matchWinner) {
      const [mine, theirs] =
        this.s.localSide === 'bottom' ? [scores.bottomScore, scores.topScore] : [scores.topScore, scores.bottomScore];
      headline += ` — ${nameOf(this.s, matchWinner)} win the match ${mine}–${theirs}`;
    }
    this.set({
      session: { position, entry: emptyEntry },
      result,
      matchWinner,
      endedUtc: matchWinner ? this.now().toISOString() : this.s.endedUtc,
      headline,
      overlayDismissed: false,
      turnStart: null,
    });
  }

  dismissOverlay(): void {
    this.set({ overlayDismissed: true });
  }

  nextGame(): Promise<void> {
    const s = this.s;
    if (s.result === null || matchOver(s)) return Promise.resolve();
    const p = positionOf(s);
    const crawford = nextCrawford(p, s.crawfordPlayed);
    const game: GameRecord = {
      log: s.log,
      evals: s.evals,
      result: s.result,
      endBottom: p.bottomScore,
      endTop: p.topScore,
      crawford: p.crawford === true,
    };
    this.gameEpoch++;
    this.gradingQueue = [];
    this.set({
      games: [...s.games, game],
      crawfordPlayed: crawford.crawfordPlayed,
      session: newTurnSession(newGamePosition(p.matchLength, p.bottomScore, p.topScore, crawford.crawford)),
      autoRoll: false,
      greedyBearOff: false,
      result: null,
      overlayDismissed: false,
      busy: false,
      error: null,
      doubler: null,
      doublePosition: null,
      log: [],
      evals: [],
      gradingPending: [],
      turnStart: null,
      browsing: false,
      awaitingOpening: true,
    });
    return botless(this.s) ? Promise.resolve() : this.openingRoll();
  }

  endSession(): void {
    const s = this.s;
    if (positionOf(s).matchLength !== 0 || s.endedUtc !== null) return;
    const [mine, theirs] = scoresSeenFrom(s);
    this.set({
      endedUtc: this.now().toISOString(),
      overlayDismissed: true,
      browsing: false,
      headline: `Session ended — You ${mine} — ${theirs} ${opponentName(s)}`,
    });
  }

  // ---- The cube ----

  /** Offers the double once the player confirmed it; the tutor may check it first. */
  async offerDouble(): Promise<void> {
    if (!mayOfferDouble(this.s)) return;
    try {
      if (this.tutorFor('double')) {
        const p = positionOf(this.s);
        const side = sideOnRoll(this.s)!;
        const record = cubeRecord(side, 'double', p.cubeValue * 2, p.cubeOwner, p);
        if (await this.tutorCheckCube(record, 'double', 'double', () => this.recordDouble(side))) return;
      }
      this.recordDouble(sideOnRoll(this.s)!);
    } catch (cause) {
      this.logger.error('offering the double failed', cause);
    }
  }

  private recordDouble(doubler: Side): void {
    const p = positionOf(this.s);
    const index = this.appendRecord(cubeRecord(doubler, 'double', p.cubeValue * 2, p.cubeOwner, p), null);
    this.queueGrading(index, this.s.log[index]!);
    this.set({
      doubler,
      doublePosition: p,
      session: { ...this.s.session, position: withDoubleOffered(p, true) },
    });
    if (doubler === this.s.localSide && this.s.opponentMode === 'bot') void this.botAnswer();
  }

  async take(): Promise<void> {
    await this.answer('take');
  }

  async drop(): Promise<void> {
    await this.answer('drop');
  }

  private async answer(kind: 'take' | 'drop', byBot = false): Promise<void> {
    const s = this.s;
    if (s.doubler === null || s.doublePosition === null) return;
    if (!byBot && (!mayAnswerDouble(s) || tutorHolds(s))) return;
    try {
      const doubler = s.doubler;
      const taker = opponentOf(doubler);
      const dp = s.doublePosition;
      const record = cubeRecord(taker, kind, kind === 'take' ? dp.cubeValue * 2 : dp.cubeValue, dp.cubeOwner, dp);
      if (!byBot && controlledHere(s, taker) && this.tutorFor('take')) {
        if (await this.tutorCheckCube(record, 'take', kind, () => this.carryOutAnswer(kind, record))) return;
      }
      this.carryOutAnswer(kind, record);
    } catch (cause) {
      this.logger.error('answering the double failed', cause);
    }
  }

  private carryOutAnswer(kind: 'take' | 'drop', record: PlayTurnRecord): void {
    const s = this.s;
    const doubler = s.doubler!;
    const dp = s.doublePosition!;
    const index = this.appendRecord(record, null);
    this.queueGrading(index, this.s.log[index]!);
    if (kind === 'take') {
      const position = acceptDouble(positionOf(this.s), opponentOf(doubler));
      this.set({ session: { ...this.s.session, position }, doubler: null, doublePosition: null });
      if (doubler !== this.s.localSide && this.s.opponentMode === 'bot') void this.botTurn(true);
      return;
    }
    this.set({ doubler: null, doublePosition: null });
    this.endGame(dropResult(dp, doubler));
  }

  // ---- The bot ----

  private speed() {
    return SPEED_MS[this.s.botSpeed];
  }

  private botMayAct(): boolean {
    const s = this.s;
    const side = sideOnRoll(s);
    return s.bot !== null && !matchOver(s) && s.result === null && side !== null && side !== s.localSide && s.doubler === null;
  }

  async botTurn(skipCube: boolean): Promise<void> {
    if (!this.botMayAct() || this.s.busy) return;
    const bot = this.s.bot!;
    const epoch = this.gameEpoch;
    this.set({ busy: true, error: null });
    const think = this.delay(this.speed().think);
    try {
      const side = sideOnRoll(this.s)!;
      const p = positionOf(this.s);
      if (!skipCube && p.dice.needsToRoll && this.s.log.length > 0 && canDouble(p, side)) {
        const doubles = await this.botCubeChoice(
          (b) => b.shouldDouble(withDoubleOffered(p, false)),
          false,
          think,
          'the bot could not decide whether to double; playing on without doubling',
        );
        if (epoch !== this.gameEpoch) return;
        if (doubles) {
          this.set({ busy: false });
          this.recordDouble(side);
          return;
        }
      } else {
        await think;
      }
      if (epoch !== this.gameEpoch) return;
      if (positionOf(this.s).dice.needsToRoll) {
        const [d1, d2] = await this.rollDice();
        if (epoch !== this.gameEpoch) return;
        const session = setTurnDice(this.s.session, d1, d2);
        this.set({ session, turnStart: session.position });
      } else if (this.s.turnStart === null) {
        this.set({ turnStart: positionOf(this.s) });
      }
      const rollWait = this.delay(this.speed().roll);
      try {
        const moves = this.deps.bot ? await this.deps.bot.play(positionOf(this.s), bot) : [];
        await rollWait;
        if (epoch !== this.gameEpoch) return;
        this.set({ session: applyWholePlay(this.s.session, moves) });
      } catch (cause) {
        await rollWait;
        this.set({ error: `${bot.name} could not move: ${messageOf(cause)}`, busy: false });
        this.logger.error(`${bot.name} could not produce a move`, cause);
        return;
      }
      await this.delay(this.speed().move);
      if (epoch !== this.gameEpoch) return;
      this.set({ busy: false });
      await this.finalize(true);
    } catch (cause) {
      this.set({ busy: false });
      this.logger.error(`${bot.name} could not produce a move`, cause);
    }
  }

  private async botAnswer(): Promise<void> {
    const epoch = this.gameEpoch;
    try {
      this.set({ busy: true });
      const timer = this.delay(this.speed().think + 300);
      const takes = await this.botCubeChoice(
        (b) => b.shouldTake(withDoubleOffered(this.s.doublePosition!, false)),
        true,
        timer,
        'the bot could not decide whether to take; defaulting to take',
      );
      if (epoch !== this.gameEpoch) return;
      this.set({ busy: false });
      await this.answer(takes ? 'take' : 'drop', true);
    } catch (cause) {
      this.set({ busy: false });
      this.logger.error('the bot could not answer the double', cause);
    }
  }

  /** The bot's yes or no on the cube, not before `wait`; `fallback` when it has no answer. */
  private async botCubeChoice(
    ask: (bot: BotDriver) => Promise<boolean>,
    fallback: boolean,
    wait: Promise<void>,
    failure: string,
  ): Promise<boolean> {
    let choice = fallback;
    try {
      choice = this.deps.bot ? await ask(this.deps.bot) : fallback;
    } catch (cause) {
      await wait;
      this.logger.error(failure, cause);
    }
    await wait;
    return choice;
  }

  // ---- Auto-play, auto-roll and the closed-out pass ----

  private autoPlayWanted(): boolean {
    const s = this.s;
    return (
      (s.autoPlayForced || s.greedyBearOff) &&
      !s.browsing &&
      !matchOver(s) &&
      s.result === null &&
      controlledHere(s, sideOnRoll(s)) &&
      !tutorHolds(s) &&
      !positionOf(s).dice.needsToRoll &&
      !stepsApplied(s) &&
      s.turnStart !== null
    );
  }

  /** Plays a local turn by itself when an option covers it; true when it played. */
  private async autoPlay(): Promise<boolean> {
    if (this.autoPlaying || !this.autoPlayWanted()) return false;
    this.autoPlaying = true;
    try {
      const p = positionOf(this.s);
      const side = sideOnRoll(this.s)!;
      let moves: readonly PlayMove[] | null = null;
      if (this.s.autoPlayForced) moves = onlyPlay(p.points, side, p.dice.die1, p.dice.die2)?.moves ?? null;
      if (moves === null && this.s.greedyBearOff && this.grader?.bearOff && isRaceBearOff(p.points, side)) {
        try {
          moves = await this.grader.bearOff(p);
        } catch (cause) {
          this.set({ error: `could not play the bear-off automatically: ${messageOf(cause)}` });
          this.logger.error('the greedy bear-off could not be played', cause);
          moves = null;
        }
      }
      if (!moves || moves.length === 0) return false;
      if (positionOf(this.s).dice.needsToRoll || stepsApplied(this.s) || this.s.turnStart === null) return false;
      const turnStart = this.s.turnStart;
      this.set({ session: applyWholePlay(this.s.session, moves) });
      await this.delay(this.speed().roll);
      if (this.s.turnStart === turnStart) await this.finalize(true);
      return true;
    } catch (cause) {
      this.logger.error('auto-play failed', cause);
      return false;
    } finally {
      this.autoPlaying = false;
    }
  }

  /** Runs after every change: the watchers of auto-play, auto-roll and the closed-out pass. */
  private watch(): void {
    const s = this.s;
    if (!s.busy && this.gradingQueue.length > 0) queueMicrotask(() => this.drainGrading());
    if (!this.autoPlaying && this.autoPlayWanted()) queueMicrotask(() => void this.autoPlay());
    if (s.autoRoll && !this.autoRolling && mayRoll(s) && !mayOfferDouble(s)) {
      this.autoRolling = true;
      queueMicrotask(() =>
        void this.plainRoll()
          .catch((cause) => this.logger.error('auto-roll failed', cause))
          .finally(() => (this.autoRolling = false)),
      );
    }
    const side = sideOnRoll(s);
    if (
      !this.closedOutWaiting &&
      s.opponentMode !== 'peer' &&
      !s.awaitingOpening &&
      side !== null &&
      controlledHere(s, side) &&
      positionOf(s).dice.needsToRoll &&
      isClosedOut(positionOf(s).points, side)
    ) {
      this.closedOutWaiting = true;
      const before = positionOf(s);
      void this.delay(CLOSED_OUT_PASS_MS).then(() => {
        this.closedOutWaiting = false;
        const t = this.s;
        if (
          positionOf(t) !== before ||
          t.browsing ||
          matchOver(t) ||
          t.result !== null ||
          t.doubler !== null ||
          t.busy ||
          t.awaitingOpening ||
          tutorHolds(t)
        )
          return this.watch();
        this.closedOutPass();
      });
    }
  }

  private closedOutPass(): void {
    const p = positionOf(this.s);
    const record: PlayTurnRecord = {
      player: p.turn as Side,
      die1: 0,
      die2: 0,
      action: 'normal',
      notation: '',
      cubeValue: p.cubeValue,
      cubeOwner: p.cubeOwner,
      positionBefore: p,
      positionAfter: p,
    };
    this.set({ log: [...this.s.log, record], evals: [...this.s.evals, null] });
    this.handOver();
  }

  // ---- The tutor ----

  private tutorFor(kind: DecisionKind): boolean {
    return tutorApplies(this.s.tutor, kind, this.grader !== undefined);
  }

  private async analyse(record: PlayTurnRecord, kind: DecisionKind): Promise<TurnEvaluation | null> {
    const grader = this.grader;
    if (!grader) return null;
    this.set({ tutorBusy: kind });
    try {
      return await grader.grade(record);
    } catch (cause) {
      this.logger.error('the tutor could not analyse this decision', cause);
      return null;
    } finally {
      this.set({ tutorBusy: null });
    }
  }

  private async tutorCheckPlay(record: PlayTurnRecord): Promise<void> {
    const ev = await this.analyse(record, 'checkerPlay');
    const lost = equityLostOf(ev?.moveError);
    if (!ev || !this.grader!.isCheckerDecision(ev) || !interrupts(this.s.tutor, lost)) {
      this.commitChecker(record, ev);
      return;
    }
    this.openPanel({
      decision: 'checkerPlay',
      evaluation: ev,
      equityLost: lost,
      proceed: () => this.commitChecker(record, ev),
      revert: () => {
        this.recordFirstAttempt('checkerPlay', record.notation ?? '', lost);
        this.set({ session: handleBoardAction(this.s.session, 'UndoAll').session });
      },
    });
  }

  /** Stops a double or an answer that loses enough for the tutor; true when its panel opened. */
  private async tutorCheckCube(
    record: PlayTurnRecord,
    decision: 'double' | 'take',
    cubeAction: CubeAction,
    proceed: () => void,
  ): Promise<boolean> {
    const ev = await this.analyse(record, decision);
    const lost = equityLostOf(ev?.cubeError);
    if (!ev || !this.grader!.hasCube(ev) || !interrupts(this.s.tutor, lost)) return false;
    this.openPanel({
      decision,
      evaluation: ev,
      equityLost: lost,
      cubeAction,
      proceed,
      revert: () => this.recordFirstAttempt(decision, '', lost),
    });
    return true;
  }

  private async checkMissedDouble(): Promise<boolean> {
    const p = positionOf(this.s);
    const side = sideOnRoll(this.s)!;
    const record: PlayTurnRecord = {
      player: side,
      action: 'normal',
      cubeValue: p.cubeValue,
      cubeOwner: p.cubeOwner,
      positionBefore: p,
      positionAfter: p,
    };
    const ev = await this.analyse(record, 'double');
    if (!ev || !this.grader!.hasCube(ev)) return false;
    const lost = equityLostOf(ev.cubeError);
    if (this.grader!.isTrivialCube(ev) || !interrupts(this.s.tutor, lost)) return false;
    this.openPanel({
      decision: 'double',
      evaluation: ev,
      equityLost: lost,
      proceed: () => void this.plainRoll().catch((cause) => this.logger.error('rolling failed', cause)),
      revert: () => this.recordFirstAttempt('double', '', lost),
    });
    return true;
  }

  private recordFirstAttempt(decision: DecisionKind, notation: string, equityLost: number): void {
    if (this.s.firstAttempt === null) this.set({ firstAttempt: { decision, notation, equityLost } });
  }

  private openPanel(p: PendingDecision): void {
    this.set({ pendingDecision: p });
  }

  /** "Play anyway", "Continue" or closing the panel. */
  panelProceed(): void {
    const p = this.s.pendingDecision;
    if (!p) return;
    this.set({ pendingDecision: null });
    p.proceed();
  }

  /** "Reconsider" (and "Play again" after a hint). */
  panelRevert(): void {
    const p = this.s.pendingDecision;
    if (!p) return;
    this.set({ pendingDecision: null });
    p.revert();
  }

  /** "See hint": takes the decision back while the panel stays open. */
  panelSeeHint(): void {
    this.s.pendingDecision?.revert();
  }

  /** Unticking "Keep playing in <mode>": switch to Free where allowed and let the decision through. */
  panelStopTutoring(): void {
    this.setTutor({ mode: 'free' });
    this.panelProceed();
  }

  // ---- Background grading ----

  private queueGrading(index: number, record: PlayTurnRecord): void {
    if (!this.grader) return;
    this.gradingQueue.push({ index, record });
    this.set({ gradingPending: [...this.s.gradingPending, index] });
    // After the hand-over that follows: a bot that starts its turn is busy by then.
    queueMicrotask(() => this.drainGrading());
  }

  /** Called by the watcher too: grading waits for a busy bot that shares its only engine process. */
  private drainGrading(): void {
    const grader = this.grader;
    if (!grader || this.gradingQueue.length === 0) return;
    if (grader.waitsForBot && this.s.busy) return;
    const jobs = this.gradingQueue;
    this.gradingQueue = [];
    const epoch = this.gameEpoch;
    for (const job of jobs) {
      grader
        .grade(job.record)
        .then((ev) => {
          if (epoch !== this.gameEpoch) return;
          const evals = [...this.s.evals];
          evals[job.index] = ev;
          this.set({ evals });
        })
        .catch((cause) => this.logger.error('this turn could not be evaluated, so it stays ungraded', cause))
        .finally(() => {
          if (epoch !== this.gameEpoch) return;
          this.set({ gradingPending: this.s.gradingPending.filter((i) => i !== job.index) });
        });
    }
  }

  /** The busy mark changed: a held grading queue may go now. */
  notifyIdle(): void {
    this.drainGrading();
  }
}

const cubeRecord = (
  player: Side,
  action: CubeAction,
  cubeValue: number,
  cubeOwner: Position['cubeOwner'],
  position: Position,
): PlayTurnRecord => ({ player, action, cubeValue, cubeOwner, positionBefore: position, positionAfter: position });

/** A fresh identifier for a saved match. */
export const newMatchId = (): string =>
  typeof globalThis.crypto?.randomUUID === 'function' ? globalThis.crypto.randomUUID() : `m-${Date.now().toString(36)}`;

export { MODES };
export type { PlayMode };
