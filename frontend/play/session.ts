// One match on the play screen. The controller holds no DOM: the screen
// renders its `state` and calls its operations; every wait (dice, engines,
// pauses) is asynchronous and each flow checks the state again when it
// resumes. The session owns the state and puts each match in place; the
// turns, the cube, the end of each game, the bot, the other player of a peer
// match, the tutor, auto-play, background grading and saving are parts of
// their own beside it, and reach one another only through what it wires.
import type { GameResult } from '../model';
import type { DiceSource } from '../shared/fairDie';
import type { BotOption } from './newGame';
import type { MatchStart } from '../shared/matchStart';
import { newTurnSession, type TurnSession } from '../board/turnEntry';
import { MODES, modeChangeAllowed, type PlayMode, type TutorSettings } from './modes';
import { AutoPlayer } from './autoPlay';
import { BotPlayer, type BotDriver } from './botPlayer';
import { Cube } from './cube';
import { GameEnds } from './gameEnd';
import { GradingQueue } from './gradingQueue';
import { MatchDice } from './matchDice';
import { MatchSaving, type BotLookup, type MatchArchive } from './matchSaving';
import { PeerPlayer, peerMatchStart, type PeerGame } from './peerPlayer';
import type { Grader, Logger, SessionContext } from './sessionContext';
import { Tutor } from './tutor';
import { TurnFlow, appendRecord } from './turnFlow';
import { loadMatch, newMatchId, saveMatch } from '../archive';
import type { AgreedMatch, PeerLink } from './peerPlay';
import {
  botless,
  initialState,
  newGamePosition,
  recordedTurns,
  type BotSpeed,
  type MatchState,
  type PlayTurnRecord,
} from './matchState';
import { failureMessage } from '../shared/failure';

export * from './matchState';
export type { BotDriver } from './botPlayer';
export type { Grader, Logger } from './sessionContext';
export type { AgreedMatch, PeerLink } from './peerPlay';
export type { BotLookup, MatchArchive } from './matchSaving';
export { PEER_DICE_SHOWN_MS, PEER_SILENCE_MS } from './peerPlayer';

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

const defaultDelay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** What resuming a saved match came to. */
export type ResumeOutcome = 'resumed' | 'empty' | 'review';

export class PlaySession {
  private s: MatchState = initialState();
  private readonly listeners = new Set<(s: MatchState) => void>();
  private readonly logger: Logger;
  /** Changes whenever a game is closed: late results of the old game are dropped. */
  private gameEpoch = 0;
  private readonly saving: MatchSaving;
  private readonly dice: MatchDice;
  private readonly grading: GradingQueue;
  private readonly tutor: Tutor;
  private readonly turns: TurnFlow;
  private readonly cube: Cube;
  private readonly games: GameEnds;
  private readonly bot: BotPlayer;
  private readonly peer: PeerPlayer;
  private readonly auto: AutoPlayer;

  constructor(private readonly deps: SessionDeps) {
    this.logger = deps.logger ?? { error: (m, d) => console.error('[br]', m, d ?? '') };
    const session = this;
    const ctx: SessionContext = {
      get state() {
        return session.s;
      },
      set: (patch) => this.set(patch),
      delay: deps.delay ?? defaultDelay,
      now: deps.now ?? (() => new Date()),
      logger: this.logger,
      get grader() {
        return session.deps.grader?.available ? session.deps.grader : undefined;
      },
      get gameEpoch() {
        return session.gameEpoch;
      },
    };
    this.saving = new MatchSaving(ctx, deps.archive ?? { save: saveMatch, load: loadMatch });
    this.dice = new MatchDice((asked, observe) => this.peer.draw(asked, observe) ?? deps.dice.roll(asked));
    this.grading = new GradingQueue(ctx);
    const grade = (index: number, record: PlayTurnRecord) => this.grading.queue(index, record);
    const flushSave = () => this.saving.flush();
    this.tutor = new Tutor(ctx, {
      commitChecker: (record, evaluation) => this.turns.commitChecker(record, evaluation),
      plainRoll: () => this.turns.plainRoll(),
    });
    this.bot = new BotPlayer(
      ctx,
      {
        rollDice: () => this.dice.roll(),
        recordDouble: (doubler) => this.cube.recordDouble(doubler),
        finalize: (autoPlayed) => this.finalize(autoPlayed),
        answer: (kind, byBot) => this.cube.answer(kind, byBot),
      },
      deps.bot,
    );
    this.peer = new PeerPlayer(ctx, {
      rollDice: (observe) => this.dice.roll(observe),
      lastRoll: () => this.dice.lastRoll,
      recordDouble: (doubler) => this.cube.recordDouble(doubler),
      answer: (kind, byBot) => this.cube.answer(kind, byBot),
      finalize: (autoPlayed) => this.finalize(autoPlayed),
      flushSave,
    });
    const endGame = (result: GameResult) => this.games.end(result);
    const { tutor, bot, peer } = this;
    this.turns = new TurnFlow(ctx, {
      tutor,
      bot,
      peer,
      rollDice: (observe) => this.dice.roll(observe),
      autoPlay: () => this.auto.play(),
      grade,
      endGame,
    });
    this.cube = new Cube(ctx, {
      tutor,
      bot,
      peer,
      appendRecord: (record, evaluation) => appendRecord(ctx, record, evaluation),
      grade,
      endGame,
    });
    this.games = new GameEnds(ctx, {
      closeGame: () => this.closeGame(),
      openingRoll: () => this.openingRoll(),
      flushSave,
    });
    this.auto = new AutoPlayer(ctx, {
      finalize: (autoPlayed) => this.finalize(autoPlayed),
      plainRoll: () => this.turns.plainRoll(),
      handOver: () => this.turns.handOver(),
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
    this.saving.changed(before, this.s);
    this.watch();
  }

  // ---- The match in place ----

  /** The game in place is closed: its grades still to come are dropped. */
  private closeGame(): void {
    this.gameEpoch++;
    this.grading.clear();
  }

  /** Puts another match in place: the old one's last changes are saved, the new one has its own saver. */
  private replaceMatch(next: MatchState, peer: PeerGame | null = null): void {
    this.closeGame();
    this.saving.replace(peer);
    this.peer.game = peer;
    this.dice.reset();
    this.s = next;
    for (const l of this.listeners) l(this.s);
    this.watch();
  }

  /** The options that outlive a match. */
  private kept(): Pick<MatchState, 'tutor' | 'autoPlayForced' | 'botSpeed'> {
    const { tutor, autoPlayForced, botSpeed } = this.s;
    return { tutor, autoPlayForced, botSpeed };
  }

  startMatch(config: MatchStart): Promise<void> {
    const position = newGamePosition(config.matchLength, config.bottomScore, config.topScore, config.crawford);
    // A new match starts from scratch but for the options that outlive it.
    this.replaceMatch({
      ...initialState(),
      ...this.kept(),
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
    const peer: PeerGame = { link, match, ended: null };
    this.replaceMatch({ ...initialState(), ...this.kept(), ...peerMatchStart(match) }, peer);
    this.peer.watchEnd(peer);
    return this.openingRoll();
  }

  /**
   * Resumes a saved match where it was left. Resolves to 'empty' when the
   * match holds no game, and to 'review' for a match played against another
   * machine: its dice came from both machines, so no local roll could go on
   * with them. A failure leaves the screen as it was, with the error line.
   */
  async resume(matchId: string, lookup: BotLookup): Promise<ResumeOutcome> {
    try {
      const resumed = await this.saving.load(matchId, lookup);
      if (resumed === 'review') return 'review';
      if (resumed.kind === 'empty') return 'empty';
      const { localSide } = this.s;
      this.replaceMatch({ ...initialState(), ...this.kept(), localSide, ...resumed.patch });
      this.saving.reset('saved');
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
    this.turns.dispatch();
  }

  /** Saves at once and settles when the save is done (its failure shows in the save status). */
  flushSave(): Promise<void> {
    return this.saving.flush();
  }

  /** The screen closes: the match is saved once more, and nothing is saved after that. */
  close(): Promise<void> {
    return this.saving.close();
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

  get lastRollNumber(): number {
    return this.dice.taken;
  }

  // ---- The turns ----

  openingRoll(): Promise<void> {
    return this.turns.openingRoll();
  }

  /** The Roll button; the tutor may first check a missed double. */
  roll(): Promise<void> {
    return this.turns.roll();
  }

  /** A session produced by the turn entry from a board event or an undo. */
  applySession(session: TurnSession): void {
    this.turns.applySession(session);
  }

  undo(all = false): void {
    this.turns.undo(all);
  }

  finalize(autoPlayed = false): Promise<void> {
    return this.turns.finalize(autoPlayed);
  }

  // ---- End of a game, next game, end of session ----

  dismissOverlay(): void {
    this.set({ overlayDismissed: true });
  }

  nextGame(): Promise<void> {
    return this.games.next();
  }

  endSession(): void {
    this.games.endSession();
  }

  // ---- The cube ----

  /** Offers the double once the player confirmed it; the tutor may check it first. */
  offerDouble(): Promise<void> {
    return this.cube.offer();
  }

  async take(): Promise<void> {
    await this.cube.answer('take');
  }

  async drop(): Promise<void> {
    await this.cube.answer('drop');
  }

  // ---- The other player, over the link ----

  /** Something from the other player that the match goes on without, shown on the error line. */
  showPeerProblem(text: string): void {
    this.peer.showProblem(text);
  }

  /**
   * The player ends a peer match that cannot go on: the other player is told
   * why, the link closes, and the match is saved as it stands.
   */
  endPeerMatch(): Promise<void> {
    return this.peer.end();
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

export { MODES };
export type { PlayMode };
