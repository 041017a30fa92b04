// Recording a match read from elsewhere, one turn at a time: the dice typed,
// the plays made on the board, cube turns as turns of their own, a closed-out
// side passed by itself, free edits for games the rules would refuse, and any
// turn taken back. The whole match goes to the archive as it grows, so it can
// be left at any time and resumed from the dashboard.
import {
  acceptDouble,
  applyGameResult,
  canDouble,
  dropResult,
  freeMove,
  gameResult,
  isClosedOut,
  matchHeader,
  MATCH_HEADER_FIELDS,
  nextCrawford,
  opponentOf,
  passRecord,
  setSlotCount,
  startPosition,
  winTypeForPoints,
  withDoubleOffered,
  type BoardLocation,
  type GameResult,
  type MatchHeader,
  type Position,
  type Side,
} from '../model';
import {
  emptyEntry,
  isTurnComplete,
  newTurnSession,
  notationOfSteps,
  playerOnRoll,
  setTurnDice,
  type TurnSession,
} from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import type { ResolvedBindings } from '../board/bindings';
import { actionForGesture, gestureFromKeyEvent } from '../board/bindings';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import { AutoSaver, type SaveStatus } from '../shared/autoSave';
import { reviewFromGames, type MatchSaveRequest, type MatchSummary } from './client';
import { formatPr, formatStoredDate, scoreText } from '../shared/display';
import type { LoadedMatch } from './document';
import { failureMessage } from '../shared/failure';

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

const gamePosition = (length: number, bottomScore: number, topScore: number, crawford: boolean): Position => ({
  ...startPosition(),
  turn: 'none',
  dice: diceAwaiting(),
  matchLength: length,
  bottomScore,
  topScore,
  crawford,
});

/** Crawford as a fresh score says it: a side exactly one point short in match play. */
const crawfordAt = (length: number, bottomScore: number, topScore: number): boolean =>
  length > 0 && (bottomScore === length - 1 || topScore === length - 1);

const initialState = (): TranscriptionState => ({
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

// ---- Derived conditions ----

const live = (s: TranscriptionState): boolean =>
  s.started && s.browseIndex === null && s.res === null && s.doubler === null;
export const awaitingDice = (s: TranscriptionState): boolean => live(s) && s.session.position.dice.needsToRoll;
export const diceUnmoved = (s: TranscriptionState): boolean =>
  live(s) && !s.session.position.dice.needsToRoll && s.session.entry.applied.length === 0;
export const dieKeysShown = (s: TranscriptionState): boolean => awaitingDice(s) || diceUnmoved(s);
export const diceUndoEnabled = (s: TranscriptionState): boolean => s.pendingDie !== null || diceUnmoved(s);
export const canUndo = (s: TranscriptionState): boolean => s.browseIndex === null && s.session.entry.applied.length > 0;
export const canFinalise = (s: TranscriptionState): boolean =>
  live(s) && !s.session.position.dice.needsToRoll && (s.freeEdit || isTurnComplete(s.session));
export const canReset = (s: TranscriptionState): boolean => live(s) && !s.session.position.dice.needsToRoll;
export const sideOnRoll = (s: TranscriptionState): Side | null => playerOnRoll(s.session.position) ?? null;
export const canOfferDouble = (s: TranscriptionState): boolean => {
  const side = sideOnRoll(s);
  return awaitingDice(s) && s.log.length > 0 && side !== null && canDouble(s.session.position, side);
};
export const awaitingCubeAnswer = (s: TranscriptionState): boolean => s.doubler !== null && s.res === null;
export const canTakeBack = (s: TranscriptionState): boolean => s.browseIndex === null && s.log.length > 0;
/** Whether a closed-out side waits to be passed. */
export const passDue = (s: TranscriptionState): boolean => {
  const side = sideOnRoll(s);
  return awaitingDice(s) && side !== null && isClosedOut(s.session.position.points, side);
};

/** What the board draws live: a single typed die is shown alone until the second comes. */
export const livePosition = (s: TranscriptionState): Position =>
  s.pendingDie === null
    ? s.session.position
    : {
        ...s.session.position,
        dice: { ...s.session.position.dice, die1: s.pendingDie, die2: 0, needsToRoll: false, movesCompleted: false },
      };

// ---- Saving and resume ----

/** The whole transcription as one save: the finished games, then the current one. */
export const saveRequestOf = (s: TranscriptionState): MatchSaveRequest | null => {
  if (s.matchId === null) return null;
  const games = [...s.doneGames, { turns: s.log, evals: s.evals, result: s.res }];
  if (!games.some((g) => g.turns.length > 0)) return null;
  const { review, evals } = reviewFromGames(
    displayName(s.player1, 'Bottom'),
    displayName(s.player2, 'Top'),
    s.session.position.matchLength,
    games,
    s.header,
  );
  return { id: s.matchId, source: 'transcribed', review, evals, endedUtc: s.end };
};

type StoredTurns = readonly GradedTurn[];

/**
 * The board a cube answer was given on: the doubler's, before the double. A
 * replayed answer stands on the raised cube, so the double's own board is
 * used when it is there.
 */
const offeredBoard = (turns: StoredTurns, answer: number): Position => {
  const offer = turns[answer - 1];
  const board = offer?.action === 'double' ? offer.positionBefore : turns[answer]!.positionBefore;
  return { ...board, turn: offer?.action === 'double' ? offer.player : board.turn, dice: diceAwaiting() };
};

/** The stored result of a game, when it has a winner and points; a drop's game was worth the cube before the double. */
const storedResult = (game: LoadedMatch['review']['games'][number]): GameResult | null => {
  if (game.winner === undefined || game.pointsWon === undefined) return null;
  const last = game.turns.at(-1);
  const cube =
    last?.action === 'drop'
      ? offeredBoard(game.turns, game.turns.length - 1).cubeValue
      : (last?.positionAfter.cubeValue ?? 1);
  return { winner: game.winner, points: game.pointsWon, winType: winTypeForPoints(game.pointsWon, cube) };
};

/** The state a stored transcription comes back to, or the reason it cannot. */
export const resumedState = (
  loaded: LoadedMatch,
  keep: Pick<TranscriptionState, 'freeEdit'>,
): { state: TranscriptionState } | { error: string } => {
  const games = loaded.review.games;
  if (games.length === 0) return { error: NO_TURNS_TEXT };
  const length = loaded.review.matchLength;
  const padded = (evals: readonly (TurnEvaluation | null)[] | undefined, n: number) =>
    Array.from({ length: n }, (_, i) => evals?.[i] ?? null);
  const doneGames: DoneGame[] = games.slice(0, -1).map((g, i) => ({
    turns: g.turns,
    evals: padded(loaded.evals[i], g.turns.length),
    result: storedResult(g),
  }));
  const crawfordPlayed = games.some((g) => g.turns[0]?.positionBefore.crawford === true);
  const current = games.at(-1)!;
  const base: TranscriptionState = {
    ...initialState(),
    freeEdit: keep.freeEdit,
    started: true,
    matchId: loaded.id,
    player1: loaded.review.player1 ?? '',
    player2: loaded.review.player2 ?? '',
    header: matchHeader(loaded.review),
    doneGames,
    crawfordPlayed,
    log: current.turns,
    evals: padded(loaded.evals[games.length - 1], current.turns.length),
    saveStatus: 'idle',
  };
  const last = current.turns.at(-1);
  if (!last) {
    // The next game had not begun: it starts where the last finished one left the score.
    const prev = doneGames.at(-1);
    const start = prev?.turns[0]?.positionBefore;
    let bottom = 0;
    let top = 0;
    if (start && prev?.result) ({ bottomScore: bottom, topScore: top } = applyGameResult(start, prev.result));
    else if (start) ({ bottomScore: bottom, topScore: top } = start);
    const next = nextCrawford(gamePosition(length, bottom, top, start?.crawford === true), crawfordPlayed);
    const position = gamePosition(length, bottom, top, next.crawford);
    return { state: { ...base, session: newTurnSession(position), turnReset: position } };
  }
  const result = storedResult(current);
  if (result) {
    // The game had ended: it comes back ended, so "Next game" goes on from it.
    const board = last.action === 'drop' ? offeredBoard(current.turns, current.turns.length - 1) : last.positionAfter;
    const scores = applyGameResult(board, result);
    const position: Position = {
      ...withDoubleOffered(board, false),
      bottomScore: scores.bottomScore,
      topScore: scores.topScore,
    };
    return {
      state: {
        ...base,
        session: newTurnSession(position),
        res: result,
        matchWinner: scores.matchWinner,
        end: scores.matchWinner !== null ? loaded.endedUtc : null,
      },
    };
  }
  if (last.action === 'double') {
    // The double still waits for its answer, on the board it was offered on.
    const before: Position = { ...last.positionBefore, turn: last.player, dice: diceAwaiting() };
    return {
      state: {
        ...base,
        session: newTurnSession(withDoubleOffered(before, true)),
        doubler: last.player,
        beforeDouble: before,
      },
    };
  }
  const position: Position = { ...last.positionAfter, turn: opponentOf(last.player), dice: diceAwaiting() };
  return { state: { ...base, session: newTurnSession(position), turnReset: position } };
};

// ---- The recorder ----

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

// ---- Keys ----

export interface KeyPress {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey?: boolean;
  readonly target: EventTarget | null;
}

/** Whether a key press comes from a place that takes text, where it is no command. */
export const typedIntoField = (target: EventTarget | null): boolean => {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === 'input' || tag === 'select' || tag === 'textarea' || el.isContentEditable === true) return true;
  // Not every page engine keeps isContentEditable: the attribute decides as well.
  return el.closest?.('[contenteditable]:not([contenteditable="false"])') != null;
};

export interface KeyTargets {
  readonly swapTopBottom: () => void;
  readonly swapDirection: () => void;
}

type PlainKey = {
  readonly when?: (s: TranscriptionState) => boolean;
  readonly run: (t: Transcription, toggles: KeyTargets) => void;
};

/** The letter keys, case-insensitive; a key with a condition acts, and is used, only when it holds. */
const PLAIN_KEYS: Readonly<Record<string, PlainKey>> = {
  u: { when: canUndo, run: (t) => t.undo() },
  r: { when: (s) => canReset(s) || s.resetUndo !== null, run: (t) => t.reset() },
  f: { run: (t) => t.fan() },
  d: { when: canOfferDouble, run: (t) => t.double() },
  t: { run: (t) => t.takeback() },
  s: { run: (_t, toggles) => toggles.swapTopBottom() },
  h: { run: (_t, toggles) => toggles.swapDirection() },
  i: { run: (t) => t.toggleFreeEdit() },
};

/** One key press on the transcription screen; true when it was used (its default then suppressed). */
export const transcriptionKey = (
  t: Transcription,
  e: KeyPress,
  bindings: ResolvedBindings,
  toggles: KeyTargets,
): boolean => {
  const s = t.state;
  // A real event's fields are getters of its prototype: they are read one by one.
  const gesture = gestureFromKeyEvent({
    key: e.key,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    altKey: e.altKey,
    shiftKey: e.shiftKey ?? false,
  });
  const field = typedIntoField(e.target);
  if (s.browseIndex !== null) {
    if (field) return false;
    const action = actionForGesture(bindings, 'navigation', gesture);
    const last = s.log.length - 1;
    const i = s.browseIndex;
    if (action === 'nav.nextTurn') t.review(Math.min(last, i + 1));
    else if (action === 'nav.prevTurn') t.review(Math.max(0, i - 1));
    else if (action === 'nav.firstTurn') t.review(0);
    else if (action === 'nav.lastTurn') t.review(last);
    else if (action === 'nav.returnToLive') t.returnToLive();
    else return false;
    return true;
  }
  if (!s.started || field) return false;
  const turn = actionForGesture(bindings, 'turn', gesture);
  if (turn === 'turn.undoAll') {
    t.undo(true);
    return true;
  }
  if (turn === 'turn.undo') {
    t.undo();
    return true;
  }
  if (turn === 'turn.confirm' && canFinalise(s)) {
    t.finalise();
    return true;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (/^[1-6]$/.test(e.key)) {
    t.enterDie(Number(e.key));
    return true;
  }
  if (e.key === 'Backspace') {
    if (!diceUndoEnabled(s)) return false;
    t.undoDice();
    return true;
  }
  const plain = PLAIN_KEYS[e.key.toLowerCase()];
  if (!plain || (plain.when && !plain.when(s))) return false;
  plain.run(t, toggles);
  return true;
};

// ---- The dashboard's texts ----

const gamesText = (games: number): string => `${games} ${games === 1 ? 'game' : 'games'}`;

export const rowNames = (row: Pick<MatchSummary, 'player1' | 'player2'>): string =>
  `${row.player1 ?? ''} vs ${row.player2 ?? ''}`;

/** The row's line of facts: the date saved, the length, and the score when both sides' are known. */
export const rowFacts = (row: MatchSummary): string =>
  [
    formatStoredDate(row.savedAt),
    row.matchLength > 0 ? `to ${row.matchLength}` : 'money',
    ...(row.scoreBottom != null && row.scoreTop != null ? [scoreText(row)] : []),
  ].join(' · ');

export const inProgressLine = (row: MatchSummary): string => `${rowFacts(row)} · ${gamesText(row.games)}`;
export const finishedLine = (row: MatchSummary): string =>
  `${rowFacts(row)} · PR ${formatPr(row.prBottom)} / ${formatPr(row.prTop)}`;

export const deleteBody = (row: MatchSummary): string =>
  `The transcription of ${rowNames(row)} (${gamesText(row.games)}) will be removed from your archive, ` +
  'with every move recorded in it. This cannot be undone.';

/** The archive's transcriptions, split into those in progress and the finished ones. */
export const transcriptionRows = (rows: readonly MatchSummary[]) => {
  const mine = rows.filter((r) => r.source === 'transcribed');
  return { inProgress: mine.filter((r) => !r.finished), finished: mine.filter((r) => r.finished) };
};
