// One match on the play screen: the opening roll, the turns and their
// hand-over, the cube, the end of each game, the Crawford rule and the end of
// the match. The controller holds no DOM: the screen renders its `state` and
// calls its operations; every wait (dice, engines, pauses) is asynchronous and
// each flow checks the state again when it resumes. The bot, the tutor,
// auto-play and background grading are parts of their own beside it.
import {
  acceptDouble,
  canDouble,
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
  completedPlay,
  emptyEntry,
  isTurnComplete,
  playMovesOfSteps,
  newTurnSession,
  notationOfSteps,
  setTurnDice,
  type TurnSession,
} from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import type { DiceSource } from '../shared/fairDie';
import type { BotOption } from './newGame';
import type { MatchStart } from '../shared/matchStart';
import { MODES, modeChangeAllowed, type PlayMode, type TutorSettings } from './modes';
import { AutoPlayer } from './autoPlay';
import { BotPlayer, type BotDriver } from './botPlayer';
import { GradingQueue } from './gradingQueue';
import type { Grader, Logger, SessionContext } from './sessionContext';
import { Tutor } from './tutor';
import { AutoSaver } from '../shared/autoSave';
import { findSavedBot, hasSomethingToSave, resumedState, saveRequestOf } from './archiving';
import { loadMatch, newMatchId, saveMatch, type MatchSaveRequest, type LoadedMatch } from '../archive';
import { RollCounter, otherSeat, PeerWaitCancelled } from '../peer';
import { checkPeerPlay, checkSeat, sideOfSeat, type AgreedMatch, type PeerLink } from './peerPlay';
import {
  acceptsBoardInput,
  botless,
  controlledHere,
  diceToRoll,
  gameEnd,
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
import { failureMessage } from '../shared/failure';

export * from './matchState';
export type { BotDriver } from './botPlayer';
export type { Grader, Logger } from './sessionContext';
export type { AgreedMatch, PeerLink } from './peerPlay';

export interface SessionDeps {
  readonly dice: DiceSource;
  readonly delay?: (ms: number) => Promise<void>;
  readonly now?: () => Date;
  readonly bot?: BotDriver;
  readonly grader?: Grader;
  readonly logger?: Logger;
  readonly newMatchId?: () => string;
  /** Where matches are saved and loaded; the store's archive unless given. */
  readonly archive?: MatchArchive;
}

export interface MatchArchive {
  save(request: MatchSaveRequest): Promise<unknown>;
  load(matchId: string): Promise<LoadedMatch>;
}

/** How a resumed match finds its bot among the running ones. */
export interface BotLookup {
  /** The bot options, once they are known. */
  readonly bots: () => Promise<readonly BotOption[]>;
  /** The display name of an engine of the host's list. */
  readonly engineName: (engineId: string) => string | undefined;
}

/** The fields whose change is a change of the saved match. */
const SAVED_FIELDS = [
  'session',
  'log',
  'evals',
  'games',
  'result',
  'bot',
  'opponentMode',
  'bottomName',
  'topName',
  'endedUtc',
  'matchId',
] as const satisfies readonly (keyof MatchState)[];

const defaultDelay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The least time the other player's dice stay on the board before their play is made. */
export const PEER_DICE_SHOWN_MS = 500;

/** How long the other player may send nothing that this side waits for before the player is told. */
export const PEER_SILENCE_MS = 60_000;

/** The longest goodbye the protocol carries. */
const BYE_CHARS = 200;

/** A peer match in progress: its link, the agreed match and why the link ended. */
interface PeerGame {
  readonly link: PeerLink;
  readonly match: AgreedMatch;
  ended: string | null;
}

/** What resuming a saved match came to. */
export type ResumeOutcome = 'resumed' | 'empty' | 'review';

export class PlaySession {
  private s: MatchState = initialState();
  private readonly listeners = new Set<(s: MatchState) => void>();
  private readonly delay: (ms: number) => Promise<void>;
  private readonly now: () => Date;
  private readonly logger: Logger;
  private rollCounter = new RollCounter();
  /** The number of the dice on the board, or null before the match's first roll. */
  private lastRoll: number | null = null;
  private peer: PeerGame | null = null;
  /** When the other player's dice were set, for the least time they are shown. */
  private peerDiceAt = 0;
  /** Changes whenever a game is closed: late results of the old game are dropped. */
  private gameEpoch = 0;
  private readonly grading: GradingQueue;
  private readonly tutor: Tutor;
  private readonly bot: BotPlayer;
  private readonly auto: AutoPlayer;
  private readonly archive: MatchArchive;
  private saver: AutoSaver;
  /** Takes the saver of the match in place off the live state, to a copy of its last state. */
  private retireSaver: () => Promise<void>;

  constructor(private readonly deps: SessionDeps) {
    this.archive = deps.archive ?? { save: saveMatch, load: loadMatch };
    ({ saver: this.saver, retire: this.retireSaver } = this.newSaver());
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
    const before = this.s;
    this.s = { ...this.s, ...patch };
    for (const l of this.listeners) l(this.s);
    if (SAVED_FIELDS.some((f) => before[f] !== this.s[f])) this.saver.changed();
    this.watch();
  }

  // ---- The archive ----

  /**
   * One saver per match: it reads the live state while its match is the one
   * played, and the match's last state once another takes its place, so a
   * save still due of the old match never carries the new one.
   */
  private newSaver(peer: PeerGame | null = null): { saver: AutoSaver; retire: () => Promise<void> } {
    let frozen: MatchState | null = null;
    const current = () => frozen ?? this.s;
    // A peer match's every save carries its dice, the unfinished roll too.
    const request = () =>
      peer ? { ...saveRequestOf(current()), diceTranscript: peer.link.rolls.transcript() } : saveRequestOf(current());
    const saver = new AutoSaver({
      save: () => this.archive.save(request()),
      // A peer match whose link ended, or that cannot go on, is kept even
      // before its first turn: its record holds what the other player sent,
      // a fault included.
      ready: () => hasSomethingToSave(current()) || (peer !== null && (peer.ended !== null || current().peerStalled)),
      onStatus: (saveStatus, saveError) => {
        if (frozen === null) this.set({ saveStatus, saveError });
      },
      onFailure: (cause) => this.logger.error('auto-saving the match failed', cause),
    });
    return {
      saver,
      retire: () => {
        frozen = this.s;
        return saver.close();
      },
    };
  }

  /** Puts another match in place: the old one's last changes are saved, the new one has its own saver. */
  private replaceMatch(next: MatchState, peer: PeerGame | null = null): void {
    void this.retireSaver();
    this.peer = peer;
    this.lastRoll = null;
    ({ saver: this.saver, retire: this.retireSaver } = this.newSaver(peer));
    this.s = next;
    for (const l of this.listeners) l(this.s);
    this.watch();
  }

  /** Saves at once and settles when the save is done (its failure shows in the save status). */
  flushSave(): Promise<void> {
    return this.saver.flush();
  }

  /** The screen closes: the match is saved once more, and nothing is saved after that. */
  close(): Promise<void> {
    return this.retireSaver();
  }

  /**
   * Resumes a saved match where it was left. Resolves to 'empty' when the
   * match holds no game, and to 'review' for a match played against another
   * machine: its dice came from both machines, so no local roll could go on
   * with them. A failure leaves the screen as it was, with the error line.
   */
  async resume(matchId: string, lookup: BotLookup): Promise<ResumeOutcome> {
    try {
      const loaded = await this.archive.load(matchId);
      if (loaded.diceTranscript !== null || loaded.diceTranscriptError !== null) return 'review';
      let bots: readonly BotOption[] = [];
      try {
        bots = await lookup.bots();
      } catch (cause) {
        this.logger.error('the bot catalogue could not be built while resuming', cause);
      }
      const resumed = resumedState(loaded, findSavedBot(loaded, bots, lookup.engineName), this.s);
      if (resumed.kind === 'empty') return 'empty';
      this.gameEpoch++;
      this.grading.clear();
      this.rollCounter = new RollCounter();
      const { tutor, autoPlayForced, botSpeed, localSide } = this.s;
      this.replaceMatch({ ...initialState(), tutor, autoPlayForced, botSpeed, localSide, ...resumed.patch });
      this.saver.reset('saved');
      this.goOn(resumed.opening);
      return 'resumed';
    } catch (cause) {
      this.set({ error: `this match could not be resumed: ${failureMessage(cause)}` });
      this.logger.error('resuming the match failed', cause);
      return 'resumed';
    }
  }

  /** A resumed match goes on: the opening roll, the answer to a waiting double, or the next turn. */
  private goOn(opening: boolean): void {
    const s = this.s;
    if (opening) {
      if (!botless(s)) void this.openingRoll();
      return;
    }
    if (s.result !== null) return;
    if (s.doubler !== null) {
      if (s.doubler === s.localSide && s.opponentMode === 'bot') void this.bot.answer();
      return;
    }
    this.dispatch();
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

  /**
   * The next roll. In a peer match it is made with the other player: `observe`
   * for a roll they make, else one this side makes.
   */
  private async rollDice(observe = false): Promise<[number, number]> {
    const asked = this.rollCounter.peek();
    const peer = this.peer;
    const dice = peer
      ? await this.awaitPeer(peer, observe ? peer.link.rolls.observe(asked) : peer.link.rolls.roll(asked))
      : await this.deps.dice.roll(asked);
    if (dice.length < 2)
      throw new Error(`Roll ${asked} came back with ${dice.length} dice; a backgammon roll needs two.`);
    if (this.rollCounter.peek() === asked) {
      this.lastRoll = this.rollCounter.take();
    }
    return [dice[0]!, dice[1]!];
  }

  get lastRollNumber(): number {
    return this.rollCounter.taken;
  }

  // ---- Match and game start ----

  startMatch(config: MatchStart): Promise<void> {
    this.gameEpoch++;
    this.grading.clear();
    this.rollCounter = new RollCounter();
    const position = newGamePosition(config.matchLength, config.bottomScore, config.topScore, config.crawford);
    // A new match starts from scratch but for the options that outlive it.
    const { tutor, autoPlayForced, botSpeed } = this.s;
    this.replaceMatch({
      ...initialState(),
      tutor,
      autoPlayForced,
      botSpeed,
      opponentMode: config.opponentMode,
      bot: config.bot,
      session: newTurnSession(position),
      crawfordPlayed: config.crawford === false,
      matchId: this.deps.newMatchId?.() ?? newMatchId(),
    });
    return botless(this.s) ? Promise.resolve() : this.openingRoll();
  }

  /**
   * Begins the match agreed with another machine: its dice are made with the
   * other player, and it is saved under the agreed id so both archives hold
   * it as one match.
   */
  startPeerMatch(link: PeerLink, match: AgreedMatch): Promise<void> {
    this.gameEpoch++;
    this.grading.clear();
    this.rollCounter = new RollCounter();
    const localSide = sideOfSeat(match.localSeat);
    const peer: PeerGame = { link, match, ended: null };
    const { tutor, autoPlayForced, botSpeed } = this.s;
    this.replaceMatch(
      {
        ...initialState(),
        tutor,
        autoPlayForced,
        botSpeed,
        opponentMode: 'peer',
        localSide,
        bottomName: localSide === 'bottom' ? match.localName : match.remoteName,
        topName: localSide === 'top' ? match.localName : match.remoteName,
        session: newTurnSession(newGamePosition(match.matchLength, 0, 0)),
        matchId: match.matchId,
      },
      peer,
    );
    link.whenEnded((reason) => this.peerEnded(peer, reason));
    return this.openingRoll();
  }

  /** The link is gone: the board stays as it was, and what was played is kept at once. */
  private peerEnded(peer: PeerGame, reason: string): void {
    if (this.peer !== peer || peer.ended !== null) return;
    peer.ended = reason;
    this.set({ busy: false, peerStalled: false, error: `${peer.match.remoteName} is no longer connected: ${reason}` });
    void this.saver.flush();
  }

  /**
   * The other player's action could not be taken; a wait the link's end broke
   * shows the end instead. The game cannot go on past it, so the player is
   * offered to end the match, which keeps it as it stands.
   */
  private peerFailed(peer: PeerGame, what: string, cause: unknown): void {
    if (cause instanceof PeerWaitCancelled || this.peer !== peer || peer.ended !== null) return;
    const head = `${peer.match.remoteName} ${what}`;
    this.set({ busy: false, peerStalled: true, error: `${head}: ${failureMessage(cause)}` });
    this.logger.error(head, cause);
    void this.saver.flush();
  }

  /**
   * A wait on the other player. Should it run past `PEER_SILENCE_MS` the
   * player is told, and may end the match; an answer after that goes on as usual.
   */
  private awaitPeer<T>(peer: PeerGame, wait: Promise<T>): Promise<T> {
    const silent = `${peer.match.remoteName} has sent nothing for ${PEER_SILENCE_MS / 1000} seconds.`;
    // A roll raced by the other player's double stays open while the local
    // player answers it: that wait is on this side, not theirs.
    const timer = setTimeout(() => {
      if (this.peer === peer && peer.ended === null && !mayAnswerDouble(this.s))
        this.set({ error: silent, peerStalled: true });
    }, PEER_SILENCE_MS);
    const done = () => {
      clearTimeout(timer);
      if (this.peer === peer && this.s.error === silent) this.set({ error: null, peerStalled: false });
    };
    wait.then(done, done);
    return wait;
  }

  /**
   * The player ends a peer match that cannot go on: the other player is told
   * why, the link closes, and the match is saved as it stands.
   */
  async endPeerMatch(): Promise<void> {
    const peer = this.peer;
    if (!peer || peer.ended !== null) return;
    const why = this.s.error ?? `${peer.match.localName} ended the match`;
    await peer.link.leave(why.length > BYE_CHARS ? `${why.slice(0, BYE_CHARS - 1)}…` : why);
  }

  async openingRoll(): Promise<void> {
    const epoch = this.gameEpoch;
    // Both machines see the same attempts: the guest watches the host roll each.
    const observe = this.peer?.match.role === 'guest';
    try {
      let [a, b] = await this.rollDice(observe);
      while (a === b) [a, b] = await this.rollDice(observe);
      if (epoch !== this.gameEpoch) return;
      const first: Side = a > b ? 'bottom' : 'top';
      const cleared: Position = { ...positionOf(this.s), turn: first, dice: diceToRoll() };
      const session = setTurnDice({ position: cleared, entry: emptyEntry }, Math.max(a, b), Math.min(a, b));
      this.set({ session, awaitingOpening: false });
      if (first !== this.s.localSide && this.s.opponentMode === 'bot') {
        void this.botTurn(false);
      } else if (first !== this.s.localSide && this.peer) {
        this.peerDiceAt = this.now().getTime();
        void this.peerTurn(false);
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

  /** A roll under way: the dice of a peer match take a round trip, and a second press must not ask again. */
  private rolling: Promise<void> | null = null;

  private plainRoll(): Promise<void> {
    if (this.rolling) return this.rolling;
    const run = this.rollOnce().finally(() => {
      if (this.rolling === run) this.rolling = null;
    });
    this.rolling = run;
    return run;
  }

  private async rollOnce(): Promise<void> {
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
    if (this.peer && record.player === this.s.localSide) this.sendPlay(this.peer);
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

  /** Tells the other player the turn just finished here, in board numbering. */
  private sendPlay(peer: PeerGame): void {
    if (this.lastRoll === null) {
      this.logger.error(
        'cannot tell the other player what was played',
        new Error('no roll has been made in this match yet'),
      );
      return;
    }
    const session = this.s.session;
    const mover = this.s.localSide;
    // The legal play's own order replays on the other board; steps entered
    // in another order might not.
    const moves = completedPlay(session) ?? playMovesOfSteps(session.entry.applied, mover);
    peer.link.send({
      kind: 'play',
      nonce: this.lastRoll,
      seat: peer.match.localSeat,
      moves: moves.map(({ from, to, die }) => ({ from, to, die })),
    });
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
    if (this.peer && side !== s.localSide && side !== null) {
      void this.peerTurn(false);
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
    const { position, matchWinner, headline } = gameEnd(this.s, positionOf(this.s), result);
    this.set({
      session: { position, entry: emptyEntry },
      result,
      matchWinner,
      endedUtc: matchWinner ? this.now().toISOString() : this.s.endedUtc,
      headline,
      overlayDismissed: false,
      turnStart: null,
    });
    // A game's end is kept at once, not after the wait.
    void this.saver.flush();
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
    void this.saver.flush();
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
    void this.saver.flush();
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
    if (doubler === this.s.localSide && this.peer) void this.peerAnswer(this.peer);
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
    const peer = this.peer;
    if (peer && doubler !== s.localSide)
      peer.link.send({ kind: 'cube-reply', seat: peer.match.localSeat, answer: kind });
    const index = this.appendRecord(record, null);
    this.grading.queue(index, this.s.log[index]!);
    if (kind === 'take') {
      const position = acceptDouble(positionOf(this.s), opponentOf(doubler));
      this.set({ session: { ...this.s.session, position }, doubler: null, doublePosition: null });
      if (doubler !== this.s.localSide && this.s.opponentMode === 'bot') void this.botTurn(true);
      if (doubler !== this.s.localSide && peer) void this.peerTurn(true);
      return;
    }
    this.set({ doubler: null, doublePosition: null });
    this.endGame(dropResult(dp, doubler));
  }

  // ---- The other player, over the link ----

  /** Something from the other player that the match goes on without, shown on the error line. */
  showPeerProblem(text: string): void {
    if (this.peer && this.peer.ended === null) this.set({ error: text });
  }

  /** The local player doubled: the other player's answer is awaited. */
  private async peerAnswer(peer: PeerGame): Promise<void> {
    peer.link.send({ kind: 'double', seat: peer.match.localSeat });
    this.set({ busy: true });
    try {
      const reply = await this.awaitPeer(peer, peer.link.inbox.expect('cube-reply'));
      checkSeat(peer.match.remoteName, 'an answer to the double', reply.seat, otherSeat(peer.match.localSeat));
      if (this.peer !== peer) return;
      this.set({ busy: false });
      await this.answer(reply.answer, true);
    } catch (cause) {
      this.peerFailed(peer, 'could not answer the double', cause);
    }
  }

  /**
   * The other player's turn: their roll (or their double, when they may
   * double), then their play, checked here before it moves anything.
   */
  private async peerTurn(skipDoubleWatch: boolean): Promise<void> {
    const peer = this.peer;
    const s = this.s;
    const side = sideOnRoll(s);
    if (!peer || peer.ended !== null || matchOver(s) || s.result !== null || side === null) return;
    if (side === s.localSide || s.busy || s.doubler !== null || s.awaitingOpening) return;
    const epoch = this.gameEpoch;
    const peerName = peer.match.remoteName;
    const peerSeat = otherSeat(peer.match.localSeat);
    this.set({ busy: true, error: null, peerStalled: false });
    try {
      if (positionOf(this.s).dice.needsToRoll) {
        const rolled = this.rollDice(true);
        rolled.catch(() => {}); // a double may come first; the end of the link fails it too
        let dice: [number, number];
        if (!skipDoubleWatch && this.s.log.length > 0 && canDouble(positionOf(this.s), side)) {
          const watch = peer.link.inbox.watchFor('double');
          watch.message.catch(() => {}); // withdrawn once the dice come first
          const first = await Promise.race([
            watch.message.then((double) => ({ double })),
            rolled.then((dice) => ({ dice })),
          ]).finally(watch.cancel);
          if ('double' in first) {
            checkSeat(peerName, 'a double', first.double.seat, peerSeat);
            if (epoch !== this.gameEpoch || this.peer !== peer) return;
            this.set({ busy: false });
            this.recordDouble(side);
            return;
          }
          dice = first.dice;
        } else dice = await rolled;
        if (epoch !== this.gameEpoch || this.peer !== peer) return;
        const session = setTurnDice(this.s.session, dice[0], dice[1]);
        this.peerDiceAt = this.now().getTime();
        this.set({ session, turnStart: session.position });
      } else if (this.s.turnStart === null) this.set({ turnStart: positionOf(this.s) });
      const play = await this.awaitPeer(peer, peer.link.inbox.expect('play'));
      const shown = this.now().getTime() - this.peerDiceAt;
      if (shown < PEER_DICE_SHOWN_MS) await this.delay(PEER_DICE_SHOWN_MS - shown);
      if (epoch !== this.gameEpoch || this.peer !== peer || peer.ended !== null) return;
      const session = checkPeerPlay(this.s.session, play, { peerName, peerSeat, lastRoll: this.lastRoll });
      this.set({ session, busy: false });
      await this.finalize(true);
    } catch (cause) {
      this.peerFailed(peer, 'could not play', cause);
    }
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

export { MODES };
export type { PlayMode };
