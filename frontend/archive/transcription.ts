// Recording a match read from elsewhere, one turn at a time: the dice typed,
// the plays made on the board, cube turns as turns of their own, a closed-out
// side passed by itself, free edits for games the rules would refuse, and any
// turn taken back. The whole match goes to the archive as it grows, so it can
// be left at any time and resumed from the dashboard.
import {
  acceptDouble,
  applyGameResult,
  dropResult,
  freeMove,
  gameResult,
  matchHeader,
  MATCH_HEADER_FIELDS,
  nextCrawford,
  opponentOf,
  passRecord,
  setSlotCount,
  withDoubleOffered,
  type BoardLocation,
  type GameResult,
  type MatchHeader,
  type Position,
  type Side,
} from '../model';
import {
  emptyEntry,
  newTurnSession,
  notationOfSteps,
  playerOnRoll,
  setTurnDice,
  type TurnSession,
} from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import { AutoSaver } from '../shared/autoSave';
import type { MatchSaveRequest } from './client';
import type { LoadedMatch } from './document';
import { failureMessage } from '../shared/failure';
import {
  AUTO_PASS_DELAY,
  MAX_NAME_LENGTH,
  OPENING_DOUBLE_BANNER,
  NO_GRADER_TEXT,
  type MatchDetails,
  type TranscriptionForm,
  type TranscriptionState,
  diceAwaiting,
  gamePosition,
  crawfordAt,
  initialState,
  wholeOrZero,
} from './transcriptionState';
import {
  live,
  diceUnmoved,
  dieKeysShown,
  canUndo,
  canFinalise,
  canReset,
  sideOnRoll,
  canOfferDouble,
  awaitingCubeAnswer,
  canTakeBack,
  passDue,
} from './transcriptionFlags';
import { saveRequestOf, offeredBoard, resumedState } from './transcriptionResume';

export type GradeTurn = (record: GradedTurn, turns: readonly GradedTurn[], index: number) => Promise<TurnEvaluation>;

export interface TranscriptionDeps {
  /** Grades a turn with the default bots; null while no move grader is known. */
  readonly grade: GradeTurn | null;
  readonly save: (request: MatchSaveRequest) => Promise<unknown>;
  readonly load: (id: string) => Promise<LoadedMatch>;
  readonly newId: () => string;
  readonly logger: { error: (text: string, cause?: unknown) => void };
  readonly now?: () => string;
  readonly retryDelay?: number;
  /** Runs a grading's request; by default once the frame showing the turn is drawn. */
  readonly startGrading?: (run: () => void) => void;
}

type TaskScheduler = { postTask?: (task: () => void, options: object) => Promise<void> };

/** How long a grading waits for a frame that does not come (a hidden page, a clock standing still). */
export const GRADING_FRAME_WAIT = 250;

/**
 * A turn's grading request (its position encoded and sent) is background work: it starts after
 * the frame that shows the recorded turn, as a task posted from that frame's callbacks, which runs
 * once the frame is drawn (a task merely posted in the background would often run before it, the
 * frame not being due yet). A page that draws no frame callbacks, hidden or with its clock
 * standing still, starts it a quarter of a second later all the same: the task scheduler's delay
 * waits on no page timer.
 */
export const afterNextFrame = (run: () => void): void => {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    run();
  };
  const tasks = (globalThis as { scheduler?: TaskScheduler }).scheduler;
  const post = (delay: number) =>
    typeof tasks?.postTask === 'function'
      ? void tasks.postTask(once, { priority: 'background', delay })
      : void setTimeout(once, delay);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => post(0));
  post(GRADING_FRAME_WAIT);
};

const DEPENDENCIES = ['log', 'evals', 'doneGames', 'res', 'player1', 'player2', 'header', 'end'] as const;

interface GradingToken {
  readonly game: number;
  readonly index: number;
  readonly record: GradedTurn;
}

export class Transcription {
  state: TranscriptionState = initialState();
  readonly saver: AutoSaver;
  #listeners = new Set<(s: TranscriptionState) => void>();
  #passTimer: ReturnType<typeof setTimeout> | null = null;
  #passKey: string | null = null;
  /** Counts the games begun, so a late grading never lands in another game's turn. */
  #game = 0;
  #gradings = new Set<GradingToken>();

  constructor(private readonly deps: TranscriptionDeps) {
    this.saver = new AutoSaver({
      ready: () => saveRequestOf(this.state) !== null,
      save: () => deps.save(saveRequestOf(this.state)!),
      onStatus: (saveStatus, saveError) => this.#set({ saveStatus, saveError }),
      onFailure: (failure) => deps.logger.error('auto-saving the transcription failed', failure),
      retryDelay: deps.retryDelay,
    });
  }

  subscribe(listener: (s: TranscriptionState) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  get grade() {
    return this.deps.grade;
  }

  #set(patch: Partial<TranscriptionState>): void {
    const old = this.state;
    this.state = { ...old, ...patch };
    const s = this.state;
    if (
      s.started &&
      (DEPENDENCIES.some((k) => old[k] !== s[k]) || old.session.position.matchLength !== s.session.position.matchLength)
    )
      this.saver.changed();
    this.#followPass();
    for (const l of this.#listeners) l(s);
  }

  #followPass(): void {
    const s = this.state;
    const key = passDue(s) ? `${this.#game}:${s.log.length}:${s.session.position.turn}` : null;
    if (key === this.#passKey) return;
    if (this.#passTimer !== null) clearTimeout(this.#passTimer);
    this.#passTimer = null;
    this.#passKey = key;
    if (key !== null)
      this.#passTimer = setTimeout(() => {
        this.#passTimer = null;
        this.#passKey = null;
        if (passDue(this.state)) this.#pass();
      }, AUTO_PASS_DELAY);
  }

  /** The screen goes away: the last changes are saved at once, and nothing runs after. */
  close(): Promise<void> {
    if (this.#passTimer !== null) clearTimeout(this.#passTimer);
    this.#passTimer = null;
    this.#listeners.clear();
    return this.state.started ? this.saver.close() : Promise.resolve();
  }

  // ---- Details ----

  /** The details as typed: the names cut to what the archive keeps, the rest kept with the match when not blank. */
  setDetails(details: MatchDetails): void {
    const header = matchHeader(details);
    const same = (a: MatchHeader, b: MatchHeader) => MATCH_HEADER_FIELDS.every((k) => a[k] === b[k]);
    this.#set({
      player1: details.player1.slice(0, MAX_NAME_LENGTH),
      player2: details.player2.slice(0, MAX_NAME_LENGTH),
      // An unchanged header keeps its object, so retyping the names asks for no save on its account.
      header: same(header, this.state.header) ? this.state.header : header,
    });
  }

  // ---- Start, finish, reopen, resume ----

  start(form: TranscriptionForm): void {
    const length = form.isMatch ? wholeOrZero(form.length) : 0;
    const bottom = form.isMatch ? wholeOrZero(form.bottomScore) : 0;
    const top = form.isMatch ? wholeOrZero(form.topScore) : 0;
    const position = gamePosition(length, bottom, top, crawfordAt(length, bottom, top));
    this.#game++;
    this.#gradings.clear();
    this.saver.stop();
    this.#set({
      ...initialState(),
      player1: this.state.player1,
      player2: this.state.player2,
      header: this.state.header,
      freeEdit: this.state.freeEdit,
      session: newTurnSession(position),
      turnReset: position,
      started: true,
      matchId: this.deps.newId(),
    });
  }

  finish(): Promise<void> {
    this.#set({ end: (this.deps.now ?? (() => new Date().toISOString()))() });
    return this.saver.flush();
  }

  reopen(): Promise<void> {
    this.#set({ end: null });
    return this.saver.flush();
  }

  /** Resumes a stored transcription; the reason it cannot, else null. */
  async resume(id: string): Promise<string | null> {
    let loaded: LoadedMatch;
    try {
      loaded = await this.deps.load(id);
    } catch (failure) {
      this.deps.logger.error('could not reopen the transcription', failure);
      return failureMessage(failure);
    }
    const resumed = resumedState(loaded, this.state);
    if ('error' in resumed) return resumed.error;
    this.#game++;
    this.#gradings.clear();
    this.saver.stop();
    // Loading is no change to store: the saver waits for the next recorded one.
    this.state = { ...resumed.state, saveStatus: this.state.saveStatus };
    this.saver.reset('idle');
    this.#followPass();
    for (const l of this.#listeners) l(this.state);
    return null;
  }

  // ---- Dice ----

  enterDie(die: number): void {
    const s = this.state;
    if (!dieKeysShown(s) || !Number.isInteger(die) || die < 1 || die > 6) return;
    if (s.pendingDie === null) {
      this.#set({ resetUndo: null, pendingDie: die });
      return;
    }
    const first = s.pendingDie;
    const opening = s.log.length === 0;
    if (opening && first === die) {
      this.#set({ resetUndo: null, banner: OPENING_DOUBLE_BANNER, pendingDie: first });
      return;
    }
    // Retyped dice replace the entered ones: the play starts over from where the turn began.
    const from: TurnSession = { position: s.turnStart ?? s.session.position, entry: emptyEntry };
    const base: TurnSession = opening ? { position: { ...from.position, turn: 'none' }, entry: emptyEntry } : from;
    const session = setTurnDice(base, first, die);
    this.#set({ resetUndo: null, pendingDie: null, session, turnStart: session.position, banner: null });
  }

  undoDice(): void {
    const s = this.state;
    if (s.pendingDie !== null) this.#set({ pendingDie: null });
    else if (diceUnmoved(s)) {
      const position = { ...s.session.position, dice: diceAwaiting() };
      const opening = s.log.length === 0;
      this.#set({
        resetUndo: null,
        turnStart: null,
        session: newTurnSession(opening ? { ...position, turn: 'none' } : position),
      });
    }
  }

  // ---- Board ----

  /** A new turn entry from the board (a click's or drag's step). */
  applySession(session: TurnSession): void {
    if (!live(this.state) || this.state.session.position.dice.needsToRoll) return;
    this.#set({ session });
  }

  /** A free-edit drag: any checker anywhere the made-point rule allows. */
  freeDrag(from: BoardLocation, to: BoardLocation): void {
    const s = this.state;
    if (!live(s) || !s.freeEdit) return;
    const r = freeMove(s.session.position.points, from, to);
    if (!r.ok) {
      console.warn(`Transcribe: free-edit drag refused (${r.reason})`, from, to);
      return;
    }
    this.#set({ session: { ...s.session, position: { ...s.session.position, points: r.points } } });
  }

  setupChange(change: { slot: number; player: Side; count: number }): void {
    const s = this.state;
    if (!live(s) || !s.freeEdit) return;
    const points = setSlotCount(s.session.position.points, change);
    this.#set({ session: { ...s.session, position: { ...s.session.position, points } } });
  }

  undo(all = false): void {
    if (!all && !canUndo(this.state)) return;
    if (!live(this.state)) return;
    const r = handleBoardAction(this.state.session, all ? 'UndoAll' : 'Undo', this.state.freeEdit);
    this.#set({ session: r.session });
  }

  // ---- Finishing a turn ----

  finalise(): void {
    if (!canFinalise(this.state)) return;
    this.#set({ resetUndo: null });
    this.#recordPlay();
    this.#afterTurn();
  }

  fan(): void {
    const s = this.state;
    if (!live(s) || s.turnStart === null) return;
    const position: Position = { ...s.turnStart, dice: { ...s.turnStart.dice, movesCompleted: true } };
    this.#set({ resetUndo: null, session: { position, entry: emptyEntry } });
    this.#recordPlay();
    this.#afterTurn();
  }

  #recordPlay(): void {
    const s = this.state;
    const start = s.turnStart;
    if (!start) return;
    const position = s.session.position;
    const mover =
      start.turn === 'bottom' || start.turn === 'top' ? start.turn : position.turn === 'top' ? 'top' : 'bottom';
    const record: GradedTurn = {
      player: mover,
      die1: start.dice.die1,
      die2: start.dice.die2,
      action: 'normal',
      notation: s.freeEdit ? '(edit)' : notationOfSteps(start.points, mover, s.session.entry.applied),
      ...(s.freeEdit ? { illegalEdit: true } : {}),
      cubeValue: position.cubeValue,
      cubeOwner: position.cubeOwner,
      positionBefore: start,
      positionAfter: position,
    };
    this.#record(record, !s.freeEdit);
  }

  #record(record: GradedTurn, graded: boolean): void {
    const s = this.state;
    const index = s.log.length;
    this.#set({ log: [...s.log, record], evals: [...s.evals, null] });
    if (graded) this.#startGrading(index, record);
  }

  /** After a recorded play: the game ends, or the other side awaits its dice. */
  #afterTurn(): void {
    const position = this.state.session.position;
    this.#set({ turnStart: null, pendingDie: null });
    const result = gameResult(position);
    if (result) this.#endGame(position, result);
    else this.#passTurn();
  }

  #passTurn(): void {
    const p = this.state.session.position;
    const mover = playerOnRoll(p);
    const position: Position = { ...p, turn: mover ? opponentOf(mover) : p.turn, dice: diceAwaiting() };
    this.#set({ session: newTurnSession(position), turnReset: position });
  }

  #pass(): void {
    const s = this.state;
    const side = sideOnRoll(s)!;
    this.#record(passRecord(s.session.position, side), false);
    this.#set({ pendingDie: null, resetUndo: null, turnStart: null });
    this.#passTurn();
  }

  #endGame(board: Position, result: GameResult): void {
    const scores = applyGameResult(board, result);
    const position: Position = {
      ...withDoubleOffered(board, false),
      bottomScore: scores.bottomScore,
      topScore: scores.topScore,
    };
    const won = scores.matchWinner;
    this.#set({
      res: result,
      session: newTurnSession(position),
      matchWinner: won,
      end:
        won !== null && this.state.end === null
          ? (this.deps.now ?? (() => new Date().toISOString()))()
          : this.state.end,
    });
  }

  // ---- Reset ----

  reset(): void {
    const s = this.state;
    if (s.resetUndo) {
      const u = s.resetUndo;
      this.#set({ session: u.session, turnStart: u.turnStart, pendingDie: u.pendingDie, resetUndo: null });
      return;
    }
    if (!canReset(s) || s.turnReset === null) return;
    this.#set({
      resetUndo: { session: s.session, turnStart: s.turnStart, pendingDie: s.pendingDie },
      session: newTurnSession(s.turnReset),
      turnStart: null,
      pendingDie: null,
    });
  }

  // ---- The cube ----

  double(): void {
    const s = this.state;
    if (!canOfferDouble(s)) return;
    const doubler = sideOnRoll(s)!;
    const before = s.session.position;
    this.#set({ resetUndo: null, doubler, beforeDouble: before, banner: null });
    this.#record(
      {
        player: doubler,
        action: 'double',
        cubeValue: before.cubeValue * 2,
        cubeOwner: before.cubeOwner,
        positionBefore: before,
        positionAfter: before,
      },
      true,
    );
    this.#set({ session: newTurnSession(withDoubleOffered(before, true)) });
  }

  take(): void {
    const s = this.state;
    if (!awaitingCubeAnswer(s) || s.browseIndex !== null) return;
    const doubler = s.doubler!;
    const taker = opponentOf(doubler);
    const before = s.beforeDouble;
    if (before)
      this.#record(
        {
          player: taker,
          action: 'take',
          cubeValue: before.cubeValue * 2,
          cubeOwner: before.cubeOwner,
          positionBefore: before,
          positionAfter: before,
        },
        true,
      );
    const position: Position = {
      ...acceptDouble(this.state.session.position, taker),
      turn: doubler,
      dice: diceAwaiting(),
    };
    this.#set({ doubler: null, beforeDouble: null, session: newTurnSession(position), turnReset: position });
  }

  drop(): void {
    const s = this.state;
    if (!awaitingCubeAnswer(s) || s.browseIndex !== null) return;
    const doubler = s.doubler!;
    const before = s.beforeDouble;
    if (before)
      this.#record(
        {
          player: opponentOf(doubler),
          action: 'drop',
          cubeValue: before.cubeValue,
          cubeOwner: before.cubeOwner,
          positionBefore: before,
          positionAfter: before,
        },
        true,
      );
    const board = before ?? this.state.session.position;
    this.#set({ doubler: null, beforeDouble: null });
    this.#endGame(board, dropResult(board, doubler));
  }

  // ---- Takeback and next game ----

  takeback(): void {
    const s = this.state;
    if (!canTakeBack(s)) return;
    const removed = s.log.at(-1)!;
    const cleared = {
      log: s.log.slice(0, -1),
      evals: s.evals.slice(0, -1),
      res: null,
      matchWinner: null,
      end: null,
      pendingDie: null,
      resetUndo: null,
      turnStart: null,
      banner: null,
    };
    if (removed.action === 'take' || removed.action === 'drop') {
      const before = offeredBoard(s.log, s.log.length - 1);
      this.#set({
        ...cleared,
        session: newTurnSession(withDoubleOffered(before, true)),
        doubler: opponentOf(removed.player),
        beforeDouble: before,
      });
      return;
    }
    const position: Position = { ...removed.positionBefore, turn: removed.player, dice: diceAwaiting() };
    this.#set({
      ...cleared,
      session: newTurnSession(position),
      turnReset: position,
      doubler: null,
      beforeDouble: null,
    });
  }

  nextGame(): void {
    const s = this.state;
    if (!s.started || s.res === null || s.matchWinner !== null || s.browseIndex !== null) return;
    const p = s.session.position;
    const next = nextCrawford(p, s.crawfordPlayed);
    const position = gamePosition(p.matchLength, p.bottomScore, p.topScore, next.crawford);
    this.#game++;
    this.#gradings.clear();
    this.#set({
      doneGames: [...s.doneGames, { turns: s.log, evals: s.evals, result: s.res }],
      end: null,
      crawfordPlayed: next.crawfordPlayed,
      session: newTurnSession(position),
      turnReset: position,
      log: [],
      evals: [],
      grading: [],
      turnStart: null,
      pendingDie: null,
      doubler: null,
      beforeDouble: null,
      resetUndo: null,
      res: null,
      matchWinner: null,
      banner: null,
      browseIndex: null,
      showAfter: false,
    });
  }

  // ---- Live length and score ----

  setLength(text: string | number): void {
    if (!this.state.started) return;
    const length = wholeOrZero(text);
    const p = this.state.session.position;
    this.#setPosition({ ...p, matchLength: length, crawford: crawfordAt(length, p.bottomScore, p.topScore) });
  }

  setScore(side: Side, text: string | number): void {
    if (!this.state.started) return;
    const score = wholeOrZero(text);
    const p = this.state.session.position;
    this.#setPosition(side === 'bottom' ? { ...p, bottomScore: score } : { ...p, topScore: score });
  }

  #setPosition(position: Position): void {
    const s = this.state;
    const keep = <T extends Position | null>(q: T): T =>
      (q && {
        ...q,
        matchLength: position.matchLength,
        bottomScore: position.bottomScore,
        topScore: position.topScore,
        crawford: position.crawford,
      }) as T;
    this.#set({
      session: { ...s.session, position },
      turnStart: keep(s.turnStart),
      turnReset: keep(s.turnReset),
      beforeDouble: keep(s.beforeDouble),
    });
  }

  // ---- Toggles and browsing ----

  toggleFreeEdit(): void {
    this.#set({ freeEdit: !this.state.freeEdit });
  }

  review(index: number): void {
    if (!this.state.started || !Number.isInteger(index) || index < 0 || index >= this.state.log.length) return;
    this.#set({ browseIndex: index, showAfter: false });
  }

  setShowAfter(after: boolean): void {
    if (this.state.browseIndex !== null) this.#set({ showAfter: after });
  }

  returnToLive(): void {
    this.#set({ browseIndex: null, showAfter: false });
  }

  // ---- Grading ----

  #startGrading(index: number, record: GradedTurn): void {
    const grade = this.deps.grade;
    if (!grade) {
      this.#set({ evalError: NO_GRADER_TEXT });
      this.deps.logger.error('no grader is available; the turn stays ungraded');
      return;
    }
    const token: GradingToken = { game: this.#game, index, record };
    this.#gradings.add(token);
    this.#set({ grading: this.#gradingIndexes() });
    const turns = this.state.log;
    (this.deps.startGrading ?? afterNextFrame)(() => this.#runGrading(grade, token, turns));
  }

  #runGrading(grade: GradeTurn, token: GradingToken, turns: readonly GradedTurn[]): void {
    const { index, record } = token;
    // Each answer is one change of the state: its grade, its error and the turns still grading together.
    grade(record, turns, index).then(
      (evaluation) => {
        // A taken-back turn, or one of an earlier game, keeps its grade to itself.
        if (!this.#holds(token)) return this.#gradingDone(token, {});
        const evals = this.state.evals.slice();
        evals[index] = evaluation;
        this.#gradingDone(token, { evals, evalError: evaluation.failure ?? null });
      },
      (failure: unknown) => {
        if (!this.#holds(token)) return this.#gradingDone(token, {});
        const message = failureMessage(failure);
        this.deps.logger.error('evaluating the turn failed', failure);
        this.#gradingDone(token, { evalError: `This turn could not be evaluated: ${message}` });
      },
    );
  }

  #gradingDone(token: GradingToken, patch: Partial<TranscriptionState>): void {
    this.#gradings.delete(token);
    const grading = this.#gradingIndexes();
    const was = this.state.grading;
    // A dropped answer of a turn no longer shown changes nothing on screen.
    if (Object.keys(patch).length === 0 && grading.length === was.length && grading.every((g, i) => g === was[i]))
      return;
    this.#set({ ...patch, grading });
  }

  #holds(token: GradingToken): boolean {
    return token.game === this.#game && this.state.log[token.index] === token.record;
  }

  #gradingIndexes(): number[] {
    return [...this.#gradings].filter((t) => this.#holds(t)).map((t) => t.index);
  }
}
