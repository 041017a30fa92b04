// One match on the play screen: the opening roll, the turns and their
// hand-over, the cube, the end of each game, the Crawford rule and the end of
// the match. The controller holds no DOM: the screen renders its `state` and
// calls its operations; every wait (dice, engines, pauses) is asynchronous and
// each flow checks the state again when it resumes. The bot, the tutor,
// auto-play and background grading are parts of their own beside it.
import {
  acceptDouble,
  applyGameResult,
  dropResult,
  gameResult,
  nextCrawford,
  opponentOf,
  withDoubleOffered,
  type GameResult,
  type Position,
  type Side,
} from '../model';
import {
  emptyEntry,
  isTurnComplete,
  newTurnSession,
  notationOfSteps,
  setTurnDice,
  type TurnSession,
} from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import type { DiceSource } from './fairDie';
import type { BotOption, OpponentMode, StartConfig } from './newGame';
import { MODES, modeChangeAllowed, type PlayMode, type TutorSettings } from './modes';
import { AutoPlayer } from './autoPlay';
import { BotPlayer, type BotDriver } from './botPlayer';
import { GradingQueue } from './gradingQueue';
import type { Grader, Logger, SessionContext } from './sessionContext';
import { Tutor } from './tutor';
import {
  acceptsBoardInput,
  botless,
  controlledHere,
  diceToRoll,
  gameHeadline,
  initialState,
  NO_MOVE_PASS_MS,
  localTurnOpen,
  matchOver,
  mayAnswerDouble,
  mayOfferDouble,
  mayRoll,
  mayUndo,
  nameOf,
  newGamePosition,
  opponentName,
  positionOf,
  recordedTurns,
  scoresSeenFrom,
  sideOnRoll,
  stepsApplied,
  tutorHolds,
  type BotSpeed,
  type CubeAction,
  type GameRecord,
  type MatchState,
  type PlayTurnRecord,
  type TurnEvaluation,
} from './matchState';

export * from './matchState';
export type { BotDriver } from './botPlayer';
export type { Grader, Logger } from './sessionContext';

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

export class PlaySession {
  private s: MatchState = initialState();
  private readonly listeners = new Set<(s: MatchState) => void>();
  private readonly delay: (ms: number) => Promise<void>;
  private readonly now: () => Date;
  private readonly logger: Logger;
  private rollCounter = 0;
  /** Changes whenever a game is closed: late results of the old game are dropped. */
  private gameEpoch = 0;
  private readonly grading: GradingQueue;
  private readonly tutor: Tutor;
  private readonly bot: BotPlayer;
  private readonly auto: AutoPlayer;

  constructor(private readonly deps: SessionDeps) {
    this.delay = deps.delay ?? defaultDelay;
    this.now = deps.now ?? (() => new Date());
    this.logger = deps.logger ?? { error: (m, d) => console.error('[br]', m, d ?? '') };
    const session = this;
    const ctx: SessionContext = {
      get state() {
        return session.s;
      },
      set: (patch) => this.set(patch),
      delay: this.delay,
      logger: this.logger,
      get grader() {
        return session.deps.grader?.available ? session.deps.grader : undefined;
      },
      get gameEpoch() {
        return session.gameEpoch;
      },
    };
    this.grading = new GradingQueue(ctx);
    this.tutor = new Tutor(ctx, {
      commitChecker: (record, evaluation) => this.commitChecker(record, evaluation),
      plainRoll: () => this.plainRoll(),
    });
    this.bot = new BotPlayer(
      ctx,
      {
        rollDice: () => this.rollDice(),
        recordDouble: (doubler) => this.recordDouble(doubler),
        finalize: (autoPlayed) => this.finalize(autoPlayed),
        answer: (kind, byBot) => this.answer(kind, byBot),
      },
      deps.bot,
    );
    this.auto = new AutoPlayer(ctx, {
      finalize: (autoPlayed) => this.finalize(autoPlayed),
      plainRoll: () => this.plainRoll(),
      handOver: () => this.handOver(),
      watch: () => this.watch(),
    });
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

  startMatch(
    config:
      | StartConfig
      | {
          opponentMode: OpponentMode;
          bot: BotOption | null;
          matchLength: number;
          bottomScore: number;
          topScore: number;
          crawford?: false;
        },
  ): Promise<void> {
    this.gameEpoch++;
    this.grading.clear();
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
      if (mayOfferDouble(this.s) && this.tutor.appliesTo('double')) {
        const stopped = await this.tutor.checkMissedDouble();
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
    const played = await this.auto.play();
    if (!played) this.noMovePass();
  }

  private noMovePass(): void {
    const s = this.s;
    if (!controlledHere(s, sideOnRoll(s)) || stepsApplied(s) || !isTurnComplete(s.session) || tutorHolds(s)) return;
    const turnStart = s.turnStart;
    void this.delay(NO_MOVE_PASS_MS).then(() => {
      const t = this.s;
      if (t.turnStart === turnStart && localTurnOpen(t) && !stepsApplied(t) && isTurnComplete(t.session))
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
      if (!autoPlayed && controlledHere(s, mover) && record.notation !== '' && this.tutor.appliesTo('checkerPlay'))
        return this.tutor.checkPlay(record);
      this.commitChecker(record, null);
    } catch (cause) {
      this.logger.error('finalizing the turn failed', cause);
    }
    return Promise.resolve();
  }

  private commitChecker(record: PlayTurnRecord, evaluation: TurnEvaluation | null): void {
    const index = this.appendRecord(record, evaluation);
    this.set({ turnStart: null });
    if (evaluation === null) this.grading.queue(index, this.s.log[index]!);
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
    this.grading.clear();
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
      botRetry: null,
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
      if (this.tutor.appliesTo('double')) {
        const p = positionOf(this.s);
        const side = sideOnRoll(this.s)!;
        const record = cubeRecord(side, 'double', p.cubeValue * 2, p.cubeOwner, p);
        if (await this.tutor.checkCube(record, 'double', 'double', () => this.recordDouble(side))) return;
      }
      this.recordDouble(sideOnRoll(this.s)!);
    } catch (cause) {
      this.logger.error('offering the double failed', cause);
    }
  }

  private recordDouble(doubler: Side): void {
    const p = positionOf(this.s);
    const index = this.appendRecord(cubeRecord(doubler, 'double', p.cubeValue * 2, p.cubeOwner, p), null);
    this.grading.queue(index, this.s.log[index]!);
    this.set({
      doubler,
      doublePosition: p,
      session: { ...this.s.session, position: withDoubleOffered(p, true) },
    });
    if (doubler === this.s.localSide && this.s.opponentMode === 'bot') void this.bot.answer();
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
      if (!byBot && controlledHere(s, taker) && this.tutor.appliesTo('take')) {
        if (await this.tutor.checkCube(record, 'take', kind, () => this.carryOutAnswer(kind, record))) return;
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
    this.grading.queue(index, this.s.log[index]!);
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

  botTurn(skipCube: boolean): Promise<void> {
    return this.bot.turn(skipCube);
  }

  /** "Try again" after the bot's engine failed: the same step again, with the same dice. */
  retryBot(): Promise<void> {
    return this.bot.retry();
  }

  // ---- The tutor's panel ----

  /** "Play anyway", "Continue" or closing the panel. */
  panelProceed(): void {
    this.tutor.proceed();
  }

  /** "Reconsider" (and "Play again" after a hint). */
  panelRevert(): void {
    this.tutor.revert();
  }

  /** "See hint": takes the decision back while the panel stays open. */
  panelSeeHint(): void {
    this.tutor.seeHint();
  }

  /** Unticking "Keep playing in <mode>": switch to Free where allowed and let the decision through. */
  panelStopTutoring(): void {
    this.setTutor({ mode: 'free' });
    this.panelProceed();
  }

  // ---- Watchers and background grading ----

  /** Runs after every change: grading held for a busy bot, auto-play, auto-roll and the closed-out pass. */
  private watch(): void {
    if (!this.s.busy && this.grading.waiting) queueMicrotask(() => this.grading.drain());
    this.auto.watch();
  }

  /** The busy mark changed: a held grading queue may go now. */
  notifyIdle(): void {
    this.grading.drain();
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
