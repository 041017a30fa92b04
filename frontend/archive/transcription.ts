// Recording a match read from elsewhere, one turn at a time: the dice typed,
// the plays made on the board, cube turns as turns of their own, a closed-out
// side passed by itself, free edits for games the rules would refuse, and any
// turn taken back. The whole match goes to the archive as it grows, so it can
// be left at any time and resumed from the dashboard.
import {
  acceptDouble,
  dropResult,
  freeMove,
  gameResult,
  matchHeader,
  MATCH_HEADER_FIELDS,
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
import { emptyEntry, newTurnSession, playerOnRoll, setTurnDice, type TurnSession } from '../board/turnEntry';
import type { GradedTurn } from '../shared/grading';
import type { AutoSaver } from '../shared/autoSave';
import type { LoadedMatch } from './document';
import { failureMessage } from '../shared/failure';
import {
  MAX_NAME_LENGTH,
  OPENING_DOUBLE_BANNER,
  type MatchDetails,
  type TranscriptionForm,
  type TranscriptionState,
  diceAwaiting,
  gamePosition,
  crawfordAt,
  initialState,
  wholeOrZero,
} from './transcriptionState';
import { live, dieKeysShown, canFinalise, sideOnRoll, canOfferDouble, awaitingCubeAnswer } from './transcriptionFlags';
import { resumedState } from './transcriptionResume';
import { AutoPass } from './transcriptionPass';
import { TurnGrading, type GradingDeps } from './transcriptionGrading';
import { savedChange, transcriptionSaver, type SavingDeps } from './transcriptionSaving';
import { resetToggled, takenBack, undoneDice, undoneSteps } from './transcriptionUndo';
import { endedGame, nextGameOf } from './transcriptionGameEnd';
import { cubeRecord, playRecord } from './transcriptionTurns';

export interface TranscriptionDeps extends GradingDeps, SavingDeps {
  readonly load: (id: string) => Promise<LoadedMatch>;
  readonly newId: () => string;
  readonly now?: () => string;
}

export class Transcription {
  state: TranscriptionState = initialState();
  readonly saver: AutoSaver;
  #listeners = new Set<(s: TranscriptionState) => void>();
  readonly #grading: TurnGrading;
  readonly #autoPass: AutoPass;

  constructor(private readonly deps: TranscriptionDeps) {
    this.#grading = new TurnGrading({ deps, state: () => this.state, set: (patch) => this.#set(patch) });
    this.#autoPass = new AutoPass({
      state: () => this.state,
      game: () => this.#grading.game,
      pass: () => this.#pass(),
    });
    this.saver = transcriptionSaver(
      () => this.state,
      deps,
      (saveStatus, saveError) => this.#set({ saveStatus, saveError }),
    );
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
    if (savedChange(old, s)) this.saver.changed();
    this.#autoPass.follow();
    for (const l of this.#listeners) l(s);
  }

  /** Applies a change worked out from the state; null is none. */
  #apply(patch: Partial<TranscriptionState> | null): void {
    if (patch) this.#set(patch);
  }

  #now(): string {
    return (this.deps.now ?? (() => new Date().toISOString()))();
  }

  /** The screen goes away: the last changes are saved at once, and nothing runs after. */
  close(): Promise<void> {
    this.#autoPass.stop();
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
    this.#grading.newGame();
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
    this.#set({ end: this.#now() });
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
    this.#grading.newGame();
    this.saver.stop();
    // Loading is no change to store: the saver waits for the next recorded one.
    this.state = { ...resumed.state, saveStatus: this.state.saveStatus };
    this.saver.reset('idle');
    this.#autoPass.follow();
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
    this.#apply(undoneDice(this.state));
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
    this.#apply(undoneSteps(this.state, all));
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
    const record = playRecord(s);
    if (record) this.#record(record, !s.freeEdit);
  }

  #record(record: GradedTurn, graded: boolean): void {
    const s = this.state;
    const index = s.log.length;
    this.#set({ log: [...s.log, record], evals: [...s.evals, null] });
    if (graded) this.#grading.start(index, record);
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
    this.#set(endedGame(this.state, board, result, () => this.#now()));
  }

  // ---- Reset ----

  reset(): void {
    this.#apply(resetToggled(this.state));
  }

  // ---- The cube ----

  double(): void {
    const s = this.state;
    if (!canOfferDouble(s)) return;
    const doubler = sideOnRoll(s)!;
    const before = s.session.position;
    this.#set({ resetUndo: null, doubler, beforeDouble: before, banner: null });
    this.#record(cubeRecord(doubler, 'double', before.cubeValue * 2, before), true);
    this.#set({ session: newTurnSession(withDoubleOffered(before, true)) });
  }

  take(): void {
    const s = this.state;
    if (!awaitingCubeAnswer(s) || s.browseIndex !== null) return;
    const doubler = s.doubler!;
    const taker = opponentOf(doubler);
    const before = s.beforeDouble;
    if (before) this.#record(cubeRecord(taker, 'take', before.cubeValue * 2, before), true);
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
    if (before) this.#record(cubeRecord(opponentOf(doubler), 'drop', before.cubeValue, before), true);
    const board = before ?? this.state.session.position;
    this.#set({ doubler: null, beforeDouble: null });
    this.#endGame(board, dropResult(board, doubler));
  }

  // ---- Takeback and next game ----

  takeback(): void {
    this.#apply(takenBack(this.state));
  }

  nextGame(): void {
    const next = nextGameOf(this.state);
    if (!next) return;
    this.#grading.newGame();
    this.#set(next);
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
}
