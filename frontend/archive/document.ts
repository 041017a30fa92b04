// The two mappings between the frontend's match model and the store's match
// document: sections of rows keyed by the store's column names. The store
// keeps positions only as identifiers, so loading rebuilds every position by
// replaying the stored moves and cube actions from each game's scores.
import { logger } from '../app/logger';
import {
  answeredPosition,
  evaluationEngineName,
  evaluationEnginePlyDepth,
  keptLoss,
  matchStats,
  millipointsPerPoint,
  type SideStats,
} from '../analysis';
import type { CubeResult, MoveRow } from '../shared/evaluation';
import type { FirstAttempt, FirstAttemptDecision, GradedTurn, TurnEvaluation } from '../shared/grading';
import {
  applyTurn,
  crawfordFlags,
  matchHeader,
  parseMove,
  parsePositionIds,
  positionIds,
  replayGame,
  sideOfPlayer,
  type ReplayBoard,
  type TurnOnBoard,
  type CubeOwner,
  type MatGame,
  type MatchHeader,
  type MatTurn,
  type Mutable,
  type PlayerNumber,
  type Position,
  type PositionIds,
  type ReplayGame,
  type ReplayMatch,
  type Side,
  type TurnAction,
} from '../model';
import {
  diceRecordFromRows,
  diceRecordToRows,
  type DiceRecord,
  type DiceRollRow,
  type DiceTranscriptRow,
} from '../shared/diceRecord';
import { failureMessage } from '../shared/failure';
import { MatchSource } from '../shared/matchSummary';

export { MatchSource } from '../shared/matchSummary';

export const toMatchSource = (text: unknown): MatchSource | null =>
  text === 'played' || text === 'transcribed' || text === 'imported' ? text : null;

/** One row of a document section, keyed by column name. */
export type Row = Record<string, unknown>;

export interface SeatRow {
  readonly name: string;
  readonly engine_id: number | null;
  readonly sort_order: number;
}

export interface MatchDocument {
  readonly match: Row;
  readonly seats?: readonly SeatRow[];
  readonly games?: readonly Row[];
  readonly turns?: readonly Row[];
  readonly turnMoves?: readonly Row[];
  readonly turnEvals?: readonly Row[];
  readonly gameEvals?: readonly Row[];
  readonly matchEvals?: readonly Row[];
  readonly moveHints?: readonly Row[];
  readonly cubeDecisions?: readonly Row[];
  readonly positionEvaluations?: readonly Row[];
  readonly diceTranscript?: DiceTranscriptRow | null;
  readonly diceRolls?: readonly DiceRollRow[];
}

export interface ArchivedGame extends Omit<ReplayGame, 'turns'> {
  readonly turns: readonly GradedTurn[];
}

/** A review whose turns may carry the tutor's first attempt. */
export interface ArchivedMatch extends Omit<ReplayMatch, 'games'> {
  readonly games: readonly ArchivedGame[];
}

export type GameEvals = readonly (TurnEvaluation | null | undefined)[];

export interface LoadedMatch {
  readonly id: string;
  readonly review: ArchivedMatch;
  readonly evals: (TurnEvaluation | null)[][];
  readonly stats: { readonly bottom: SideStats; readonly top: SideStats };
  readonly engineLabel: string;
  readonly seats: SeatRow[];
  readonly source: MatchSource | null;
  /** When the match ended as stored; a save that leaves it out makes a finished match resumable. */
  readonly endedUtc: string | null;
  readonly diceTranscript: DiceRecord | null;
  readonly diceTranscriptError: string | null;
}

const OWNER_CODES: Record<CubeOwner, number> = { bottom: 1, top: 2, center: 0 };
const ACTION_CODES: Partial<Record<TurnAction, number>> = { double: 1, take: 2, drop: 3 };
const ACTIONS_BY_CODE: Record<number, TurnAction> = { 1: 'double', 2: 'take', 3: 'drop' };
const DECISION_CODES: Record<FirstAttemptDecision, number> = { checkerPlay: 1, double: 2, take: 3 };
const DECISIONS_BY_CODE: Record<number, FirstAttemptDecision> = { 1: 'checkerPlay', 2: 'double', 3: 'take' };

/** An equity loss as the store keeps it: whole thousandths of a point, never negative. */
export const toMillipoints = (loss: number | null | undefined): number | null =>
  loss == null ? null : Math.round(Math.abs(loss) * millipointsPerPoint);

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const fromMillipoints = (v: unknown): number | null => {
  const n = num(v);
  return n === undefined ? null : n / millipointsPerPoint;
};
const rows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);

// A match's header and the columns of the match row that keep it. Every save
// writes all five, so a detail cleared before a save is cleared in the store.
const HEADER_COLUMNS = [
  ['event', 'event'],
  ['site', 'venue'],
  ['round', 'round'],
  ['eventDate', 'event_date'],
  ['annotator', 'annotator'],
] as const satisfies readonly (readonly [keyof MatchHeader, string])[];

const headerColumns = (review: MatchHeader): Row => {
  const header = matchHeader(review);
  return Object.fromEntries(HEADER_COLUMNS.map(([field, column]) => [column, header[field] ?? null]));
};

const storedHeader = (match: Row): MatchHeader =>
  matchHeader(Object.fromEntries(HEADER_COLUMNS.map(([field, column]) => [field, text(match[column])])));
const positionKey = (positionId: unknown, matchId: unknown): string => `${String(positionId)}|${String(matchId)}`;

/** The one engine every evaluation row of a save carries: the first one the evaluations name. */
const gradingEngine = (evals: readonly (GameEvals | undefined)[]): number | null => {
  for (const game of evals)
    for (const e of game ?? []) {
      const id = e?.moveEngineId ?? e?.cubeEngineId ?? null;
      if (id !== null) return id;
    }
  return null;
};

const sideFigures = (s: SideStats, now: string): Row => ({
  pr_chequer: s.prChequer,
  pr_cube: s.prCube,
  pr_overall: s.pr,
  er_chequer: s.prChequer === null ? null : 2 * s.prChequer,
  er_cube: s.prCube === null ? null : 2 * s.prCube,
  luck_total: null,
  unforced_error_count: s.errors + s.blunders,
  blunder_count: s.blunders,
  very_bad_count: null,
  evaluated_utc: now,
});

// The rows below are written out in full rather than spread from shared
// parts: a spread after other keys makes a slow, dictionary-mode object, and a
// long match has tens of thousands of these rows.

/** Where a position's shared analyses are filed. */
interface AnalysisKey {
  readonly positionId: string;
  readonly matchId: string;
  readonly engine: number;
  readonly plies: number;
}

const cubeRow = (k: AnalysisKey, cube: CubeResult, now: string): Row => ({
  gnubg_position_id: k.positionId,
  gnubg_match_id: k.matchId,
  evaluation_engine_id: k.engine,
  plies: k.plies,
  recommended_action_id: cube.RecommendedAction ?? null,
  no_double_equity: cube.NoDoubleEquity,
  take_equity: cube.TakeEquity,
  drop_equity: cube.DropEquity,
  double_take_gain: cube.DoubleTakeGain ?? null,
  double_drop_gain: cube.DoubleDropGain ?? null,
  too_good_to_double: cube.TooGoodToDouble === true,
  cube_efficiency: null,
  our_win_prob: cube.OurWinProb ?? null,
  our_gammon_prob: cube.OurGammonProb ?? null,
  our_backgammon_prob: cube.OurBackgammonProb ?? null,
  opp_win_prob: cube.OppWinProb ?? null,
  opp_gammon_prob: cube.OppGammonProb ?? null,
  opp_backgammon_prob: cube.OppBackgammonProb ?? null,
  evaluated_utc: now,
});

const hintRow = (k: AnalysisKey, die1: number, die2: number, r: MoveRow, now: string): Row => ({
  gnubg_position_id: k.positionId,
  gnubg_match_id: k.matchId,
  evaluation_engine_id: k.engine,
  plies: k.plies,
  die1,
  die2,
  rank: r.rank,
  move_notation: r.notation,
  equity: r.equity,
  error_vs_best: r.errorVsBest,
  win_prob: r.winProb,
  win_gammon: r.winGammon,
  win_backgammon: r.winBackgammon,
  lose_gammon: r.loseGammon,
  lose_backgammon: r.loseBackgammon,
  evaluated_utc: now,
});

/**
 * The positions a turn's row keeps. A take or a drop keeps the position it
 * answers, the doubler's before the double, before and after alike, as play
 * records it; a replayed record holds the taker on roll with the cube already
 * doubled, which would file the answer, and its cube analysis, under a position
 * no one decided in.
 */
const rowPositions = (turn: GradedTurn, previous: GradedTurn | undefined): { before: Position; after: Position } => {
  if (turn.action !== 'take' && turn.action !== 'drop')
    return { before: turn.positionBefore, after: turn.positionAfter };
  const answered = answeredPosition(turn, previous);
  return { before: answered, after: answered };
};

const turnRow = (
  matchId: string,
  game_id: number,
  turn_no: number,
  turn: GradedTurn,
  before: Position,
  ids: PositionIds,
  after: Position,
): Row => {
  const a: FirstAttempt | undefined = turn.firstAttempt;
  return {
    match_id: matchId,
    game_id,
    turn_no,
    player: turn.player === 'top',
    cube_value_before: before.cubeValue ?? 1,
    cube_owner_before: OWNER_CODES[before.cubeOwner] ?? 0,
    cube_action_id: ACTION_CODES[turn.action] ?? 0,
    // A drop leaves the cube where it was; a replayed one holds the doubled value.
    cube_value_after: turn.action === 'drop' ? (before.cubeValue ?? 1) : (turn.cubeValue ?? null),
    die1: turn.die1 ?? null,
    die2: turn.die2 ?? null,
    notation: turn.notation ?? null,
    gnubg_position_id: ids.positionId,
    gnubg_match_id: ids.matchId,
    gnubg_position_id_after: positionIds(after).positionId,
    is_illegal: turn.illegalEdit === true,
    first_attempt_decision_id: a ? (DECISION_CODES[a.decision] ?? null) : null,
    first_attempt_notation: a?.notation ?? null,
    first_attempt_error_millipoints: a ? toMillipoints(a.equityLost) : null,
  };
};

/** An error as the store keeps it: its size in whole thousandths, its sign kept, as grading holds it. */
const storedError = (loss: number | null): number | null => keptLoss(loss);

/** Decimal places of the store's equity columns. */
const equityPlaces = 5;

/**
 * A number as a numeric column with `places` decimals keeps it: the decimal
 * the page writes, rounded half away from zero, as the database rounds it.
 * Rounding the binary value instead would split some ties the other way.
 */
export const asStoredDecimal = (value: number, places: number): number => {
  if (!Number.isFinite(value)) return value;
  const [mantissa, exponent] = Math.abs(value).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const power = Number(exponent);
  const kept = places + power + 1;
  if (kept >= digits.length) return value;
  const whole = (kept > 0 ? Number(digits.slice(0, kept)) : 0) + (kept >= 0 && digits[kept] >= '5' ? 1 : 0);
  const rounded = Number(`${whole}e${-places}`);
  return value < 0 && rounded !== 0 ? -rounded : rounded;
};

const storedCubeEquities = (cube: CubeResult | null): CubeResult | null =>
  cube && {
    ...cube,
    NoDoubleEquity: asStoredDecimal(cube.NoDoubleEquity, equityPlaces),
    TakeEquity: asStoredDecimal(cube.TakeEquity, equityPlaces),
    DropEquity: asStoredDecimal(cube.DropEquity, equityPlaces),
  };

const asStored = (e: GameEvals[number]): GameEvals[number] =>
  e && {
    ...e,
    moveError: storedError(e.moveError),
    cubeError: storedError(e.cubeError),
    cube: storedCubeEquities(e.cube),
  };

export const toMatchDocument = (
  matchId: string,
  review: ArchivedMatch,
  evals: readonly (GameEvals | undefined)[],
  seats: readonly SeatRow[],
  endedUtc: string | null,
  source: MatchSource,
  dice: DiceRecord | null,
): MatchDocument => {
  const now = new Date().toISOString();
  const engine = gradingEngine(evals);
  // The figures are worked out from the errors as they are stored, in whole
  // thousandths, and the cube decisions' equities to the store's five places,
  // so a loaded match saved again keeps them as they were.
  const stored = evals.map((game) => game?.map(asStored));
  const plies = evaluationEnginePlyDepth(engine);
  const games: Row[] = [];
  const turns: Row[] = [];
  const turnMoves: Row[] = [];
  const turnEvals: Row[] = [];
  const gameEvals: Row[] = [];
  const moveHints: Row[] = [];
  const cubeDecisions: Row[] = [];
  review.games.forEach((game, g) => {
    const game_id = game.gameNumber;
    const gameGrades = evals[g] ?? [];
    const first: Position | undefined = game.turns[0]?.positionBefore;
    game.turns.forEach((turn, turn_no) => {
      const { before, after } = rowPositions(turn, game.turns[turn_no - 1]);
      const ids = positionIds(before);
      turns.push(turnRow(matchId, game_id, turn_no, turn, before, ids, after));
      if (turn.notation)
        parseMove(turn.notation).forEach((m, move_no) =>
          turnMoves.push({
            match_id: matchId,
            game_id,
            turn_no,
            move_no,
            from_point: m.from,
            to_point: m.to,
            is_hit: m.isHit,
            is_bear_off: m.to === 0,
          }),
        );
      const grade = gameGrades[turn_no] ?? null;
      if (engine === null || grade === null) return;
      if (grade.moveError !== null || grade.cubeError !== null)
        turnEvals.push({
          match_id: matchId,
          game_id,
          turn_no,
          engine_id: engine,
          chequer_error_millipoints: toMillipoints(grade.moveError),
          cube_error_millipoints: toMillipoints(grade.cubeError),
          luck_equity: null,
        });
      const keyed: AnalysisKey = { positionId: ids.positionId, matchId: ids.matchId, engine, plies };
      const d1 = turn.die1 ?? 0;
      const d2 = turn.die2 ?? 0;
      if (grade.moveRows.length > 0 && d1 !== 0 && d2 !== 0)
        for (const r of grade.moveRows) moveHints.push(hintRow(keyed, Math.min(d1, d2), Math.max(d1, d2), r, now));
      if (grade.cube) cubeDecisions.push(cubeRow(keyed, grade.cube, now));
    });
    if (engine !== null) {
      const stats = matchStats([game], [stored[g] ?? []], review.matchLength);
      for (const side of ['bottom', 'top'] as const)
        gameEvals.push(
          Object.assign(
            { match_id: matchId, game_id, engine_id: engine, is_top_player: side === 'top' },
            sideFigures(stats[side], now),
          ),
        );
    }
    games.push({
      match_id: matchId,
      game_id,
      score_bottom_before: first?.bottomScore ?? 0,
      score_top_before: first?.topScore ?? 0,
      is_crawford: first?.crawford === true,
      winner: game.winner === undefined ? null : game.winner === 'top',
      points_won: game.pointsWon ?? null,
      was_resign: false,
    });
  });
  const matchEvals: Row[] = [];
  if (engine !== null) {
    const stats = matchStats(review.games, stored, review.matchLength);
    for (const side of ['bottom', 'top'] as const)
      matchEvals.push(
        Object.assign(
          { match_id: matchId, engine_id: engine, is_top_player: side === 'top' },
          sideFigures(stats[side], now),
        ),
      );
  }
  const doc: MatchDocument = {
    match: {
      id: matchId,
      length: review.matchLength ? review.matchLength : null,
      player_bottom: review.player1 ?? null,
      player_top: review.player2 ?? null,
      ...headerColumns(review),
      crawford: true,
      jacoby: false,
      created_utc: now,
      started_at: now,
      source,
      position_count: turns.length,
      ended_utc: endedUtc,
    },
    seats: [...seats],
    games,
    turns,
    turnMoves,
    turnEvals,
    gameEvals,
    matchEvals,
    moveHints,
    cubeDecisions,
    positionEvaluations: [],
  };
  if (!dice) return doc;
  const { transcript, rolls } = diceRecordToRows(dice);
  return { ...doc, diceTranscript: transcript, diceRolls: rolls };
};

/**
 * The engine whose analyses a loaded match shows: the most recent match
 * grading, else the highest engine among the turn evaluations.
 */
export const pickStoredEngine = (doc: MatchDocument): number | null => {
  let best: { id: number; at: string } | null = null;
  for (const r of [...rows(doc.matchEvals), ...rows(doc.turnEvals)]) {
    const id = num(r.engine_id);
    if (id === undefined) continue;
    const at = text(r.evaluated_utc) ?? '';
    if (best === null || at > best.at || (at === best.at && id > best.id)) best = { id, at };
  }
  return best?.id ?? null;
};

interface StoredTurn extends MatTurn {
  /** A free edit: its board is the stored position after, not its moves. */
  readonly illegal: boolean;
  readonly positionIdAfter?: string;
  readonly matchId?: string;
}

interface StoredGame extends Omit<MatGame, 'turns'> {
  readonly turns: readonly StoredTurn[];
}

/** A stored match that cannot be rebuilt; the text names the game and the turn. */
export class StoredMatchError extends Error {}

const replayFault = (game: number, turnNo: number, why: string): StoredMatchError =>
  new StoredMatchError(`the stored match does not replay: game ${game}, turn ${turnNo + 1}: ${why}`);

const boardAfterEdit = (board: ReplayBoard, turn: StoredTurn, game: number, turnNo: number): void => {
  const read =
    turn.positionIdAfter !== undefined && turn.matchId !== undefined
      ? parsePositionIds(turn.positionIdAfter, turn.matchId)
      : null;
  if (!read || !read.ok) throw replayFault(game, turnNo, 'the edited board is not stored');
  board.loadPoints(read.value.points);
};

/**
 * How a stored turn changes the board. Unlike a match file's replay it
 * refuses a move no checker can make, and a free edit puts the stored board
 * after it in place, so the turns after it replay on the board that was played.
 */
const storedTurnOnBoard =
  (gameNumber: number): TurnOnBoard<StoredTurn> =>
  (board, turn, turnNo) => {
    if (turn.illegal) return boardAfterEdit(board, turn, gameNumber, turnNo);
    if (turn.action === 'normal')
      for (const m of turn.moves)
        if (!board.applyMove(m.from, m.to, turn.player).applied)
          throw replayFault(
            gameNumber,
            turnNo,
            `no checker of ${sideOfPlayer(turn.player)} can move ${m.from}/${m.to}`,
          );
    // The moves are on the board already; what is left is the cube's.
    if (turn.action !== 'normal') applyTurn(board, turn, turnNo);
  };

const replayStoredGame = (game: StoredGame, matchLength: number, crawford: boolean): ArchivedGame => {
  const replayed = replayGame(game, matchLength, crawford, storedTurnOnBoard(game.gameNumber));
  return {
    ...replayed,
    turns: replayed.turns.map((t, i) => (game.turns[i].illegal ? { ...t, illegalEdit: true } : t)),
  };
};

const groupBy = <K>(list: readonly Row[], key: (r: Row) => K): Map<K, Row[]> => {
  const out = new Map<K, Row[]>();
  for (const r of list) {
    const k = key(r);
    const bucket = out.get(k);
    if (bucket) bucket.push(r);
    else out.set(k, [r]);
  }
  return out;
};

const byNumber = (column: string) => (a: Row, b: Row) => (num(a[column]) ?? 0) - (num(b[column]) ?? 0);

const storedTurn = (t: Row, moves: readonly Row[]): StoredTurn => {
  const d1 = num(t.die1);
  const d2 = num(t.die2);
  const notation = text(t.notation);
  const cubeValue = num(t.cube_value_after) ?? num(t.cube_value_before);
  const positionIdAfter = text(t.gnubg_position_id_after);
  const matchId = text(t.gnubg_match_id);
  // Filled in key by key: conditional spreads make slow objects.
  const turn = {
    player: t.player === true ? 1 : 0,
    action: ACTIONS_BY_CODE[num(t.cube_action_id) ?? 0] ?? 'normal',
  } as Mutable<StoredTurn>;
  if (d1 !== undefined) turn.die1 = d1;
  if (d2 !== undefined) turn.die2 = d2;
  turn.moves = [...moves]
    .sort(byNumber('move_no'))
    .map((m) => ({ from: num(m.from_point) ?? 0, to: num(m.to_point) ?? 0, isHit: m.is_hit === true }));
  if (notation !== undefined) turn.notation = notation;
  if (cubeValue !== undefined) turn.cubeValue = cubeValue;
  turn.illegal = t.is_illegal === true;
  if (positionIdAfter !== undefined) turn.positionIdAfter = positionIdAfter;
  if (matchId !== undefined) turn.matchId = matchId;
  return turn;
};

const storedStats = (row: Row | undefined, side: Side): SideStats => {
  const blunders = num(row?.blunder_count) ?? 0;
  const pr = num(row?.pr_overall) ?? null;
  return {
    side,
    chequerError: 0,
    chequerDecisions: 0,
    cubeError: 0,
    cubeDecisions: 0,
    totalError: 0,
    totalDecisions: 0,
    blunders,
    errors: Math.max(0, (num(row?.unforced_error_count) ?? 0) - blunders),
    pr,
    errorRate: pr === null ? null : 2 * pr,
    prChequer: num(row?.pr_chequer) ?? null,
    prCube: num(row?.pr_cube) ?? null,
  };
};

/** A stored ranked play as the turn's row; a long match has tens of thousands of these. */
const storedMoveRow = (h: Row, playedNotation: string | undefined): MoveRow => {
  const notation = text(h.move_notation) ?? '';
  return {
    rank: num(h.rank) ?? 0,
    notation,
    equity: num(h.equity) ?? 0,
    errorVsBest: num(h.error_vs_best) ?? 0,
    winProb: num(h.win_prob) ?? 0,
    winGammon: num(h.win_gammon) ?? 0,
    winBackgammon: num(h.win_backgammon) ?? 0,
    loseGammon: num(h.lose_gammon) ?? 0,
    loseBackgammon: num(h.lose_backgammon) ?? 0,
    isPlayed: playedNotation !== undefined && notation === playedNotation,
    isSelected: false,
  };
};

const storedCube = (c: Row): CubeResult => {
  const noDouble = num(c.no_double_equity) ?? 0;
  const take = num(c.take_equity) ?? 0;
  const drop = num(c.drop_equity) ?? 0;
  return {
    NoDoubleEquity: noDouble,
    TakeEquity: take,
    DropEquity: drop,
    DoubleTakeGain: num(c.double_take_gain) ?? take - noDouble,
    DoubleDropGain: num(c.double_drop_gain) ?? drop - noDouble,
    RecommendedAction: num(c.recommended_action_id) ?? 0,
    TooGoodToDouble: c.too_good_to_double === true,
    ...probabilities(c),
  };
};

const CUBE_PROBABILITIES = [
  ['OurWinProb', 'our_win_prob'],
  ['OurGammonProb', 'our_gammon_prob'],
  ['OurBackgammonProb', 'our_backgammon_prob'],
  ['OppWinProb', 'opp_win_prob'],
  ['OppGammonProb', 'opp_gammon_prob'],
  ['OppBackgammonProb', 'opp_backgammon_prob'],
] as const;

/** The stored chances of a cube decision, those the row holds, so a save of the loaded match keeps them. */
const probabilities = (c: Row): Partial<CubeResult> => {
  const out: Partial<Record<(typeof CUBE_PROBABILITIES)[number][0], number>> = {};
  for (const [key, column] of CUBE_PROBABILITIES) {
    const v = num(c[column]);
    if (v !== undefined) out[key] = v;
  }
  return out;
};

const storedDice = (doc: MatchDocument, id: string): { record: DiceRecord | null; error: string | null } => {
  if (doc.diceTranscript == null) return { record: null, error: null };
  try {
    return { record: diceRecordFromRows(doc.diceTranscript, doc.diceRolls ?? [], id), error: null };
  } catch (failure) {
    logger.error('the stored dice record for this match could not be read', failure);
    return { record: null, error: failureMessage(failure) };
  }
};

/**
 * A stored match read in two steps, for a screen that shows one game at a
 * time: everything but the evaluations at once, and a game's evaluations
 * when it is asked for them, each call making them anew from the stored rows.
 */
export interface StagedMatch {
  readonly match: Omit<LoadedMatch, 'evals'>;
  readonly evalsOf: (game: number) => (TurnEvaluation | null)[];
}

export const stagedMatchDocument = (doc: MatchDocument): StagedMatch => {
  const match = doc.match ?? {};
  const id = String(match.id);
  const engine = pickStoredEngine(doc);
  const label = engine === null ? '' : evaluationEngineName(engine);
  const ofEngine = (list: unknown, column: string) =>
    engine === null ? [] : rows(list).filter((r) => r[column] === engine);
  const turnEvals = ofEngine(doc.turnEvals, 'engine_id');
  const matchEvals = ofEngine(doc.matchEvals, 'engine_id');
  const turnsByGame = groupBy(rows(doc.turns), (t) => num(t.game_id));
  const movesByTurn = groupBy(rows(doc.turnMoves), (m) => `${num(m.game_id)}:${num(m.turn_no)}`);
  const matchLength = num(match.length) ?? 0;

  const gameRows = rows(doc.games);
  const sortedTurns = gameRows.map((g) => {
    const gameId = num(g.game_id) ?? 0;
    const list = [...(turnsByGame.get(gameId) ?? [])].sort(byNumber('turn_no'));
    list.forEach((t, i) => {
      if (num(t.turn_no) !== i)
        throw new StoredMatchError(`the stored match does not replay: game ${gameId}, turn ${i + 1} is missing`);
    });
    return list;
  });
  const input = gameRows.map((g, n): StoredGame => {
    const gameId = num(g.game_id) ?? 0;
    const winner = g.winner;
    const points = num(g.points_won);
    return {
      gameNumber: gameId,
      score1Before: num(g.score_bottom_before) ?? 0,
      score2Before: num(g.score_top_before) ?? 0,
      ...(winner === null || winner === undefined ? {} : { winnerPlayer: (winner === true ? 1 : 0) as PlayerNumber }),
      ...(points !== undefined ? { pointsWon: points } : {}),
      turns: sortedTurns[n].map((t) => storedTurn(t, movesByTurn.get(`${gameId}:${num(t.turn_no)}`) ?? [])),
    };
  });
  // A game's stored flag holds: a match begun after its Crawford game has a
  // game at match point that is not the Crawford game. Rows without it are
  // worked out from the scores.
  const worked = crawfordFlags({ matchLength, games: input.map((g) => ({ ...g, turns: [] })) });
  const flags = gameRows.map((g, n) => (typeof g.is_crawford === 'boolean' ? g.is_crawford : worked[n]));
  const player1 = text(match.player_bottom);
  const player2 = text(match.player_top);
  const games = input.map((g, n) => replayStoredGame(g, matchLength, flags[n]));

  const turnEvalAt = new Map(turnEvals.map((e) => [`${num(e.game_id)}:${num(e.turn_no)}`, e]));
  // The stored rows are kept by position and made into each turn's rows once, marked played
  // there: made first and copied for the turn, every ranked play was built twice.
  const hints = groupBy(ofEngine(doc.moveHints, 'evaluation_engine_id'), (h) =>
    positionKey(h.gnubg_position_id, h.gnubg_match_id),
  );
  for (const list of hints.values()) list.sort(byNumber('rank'));
  // The last stored row of a position holds; its analysis is made once, for every turn of it.
  const cubeRows = new Map<string, Row>();
  for (const c of ofEngine(doc.cubeDecisions, 'evaluation_engine_id'))
    cubeRows.set(positionKey(c.gnubg_position_id, c.gnubg_match_id), c);
  const cubes = new Map<string, CubeResult>();
  const cubeAt = (key: string): CubeResult | null => {
    const known = cubes.get(key);
    if (known) return known;
    const row = cubeRows.get(key);
    if (!row) return null;
    const made = storedCube(row);
    cubes.set(key, made);
    return made;
  };

  const reviewGames = games.map((game, n) => {
    const turnRows = sortedTurns[n];
    const turns = game.turns.map((turn, i): GradedTurn => {
      const decision = DECISIONS_BY_CODE[num(turnRows[i]?.first_attempt_decision_id) ?? 0];
      if (!decision) return turn;
      const notation = text(turnRows[i].first_attempt_notation) ?? '';
      const equityLost = fromMillipoints(turnRows[i].first_attempt_error_millipoints) ?? 0;
      return { ...turn, firstAttempt: { decision, notation, equityLost } };
    });
    return { ...game, turns };
  });
  const evalsOf = (n: number): (TurnEvaluation | null)[] =>
    (reviewGames[n]?.turns ?? []).map((turn, i): TurnEvaluation | null => {
      const row = sortedTurns[n][i];
      const stored = turnEvalAt.get(`${reviewGames[n].gameNumber}:${i}`);
      const key = row ? positionKey(row.gnubg_position_id, row.gnubg_match_id) : '';
      const ranked = hints.get(key);
      const cube = cubeAt(key);
      if (!stored && !ranked && !cube) return null;
      return {
        moveRows: ranked ? ranked.map((h) => storedMoveRow(h, turn.notation)) : [],
        moveError: fromMillipoints(stored?.chequer_error_millipoints),
        moveEngine: label,
        moveEngineId: engine,
        cube,
        cubeError: fromMillipoints(stored?.cube_error_millipoints),
        cubeEngine: label,
        cubeEngineId: engine,
        cubeAction: turn.action,
        failure: null,
      };
    });
  const dice = storedDice(doc, id);
  const loaded = {
    id,
    review: {
      matchLength,
      ...(player1 !== undefined ? { player1 } : {}),
      ...(player2 !== undefined ? { player2 } : {}),
      ...storedHeader(match),
      games: reviewGames,
    },
    stats: {
      bottom: storedStats(
        matchEvals.find((r) => r.is_top_player !== true),
        'bottom',
      ),
      top: storedStats(
        matchEvals.find((r) => r.is_top_player === true),
        'top',
      ),
    },
    engineLabel: label,
    seats: Array.isArray(doc.seats) ? [...doc.seats] : [],
    source: toMatchSource(match.source),
    endedUtc: text(match.ended_utc) ?? null,
    diceTranscript: dice.record,
    diceTranscriptError: dice.error,
  };
  return { match: loaded, evalsOf };
};

export const fromMatchDocument = (doc: MatchDocument): LoadedMatch => {
  const { match, evalsOf } = stagedMatchDocument(doc);
  return { ...match, evals: match.review.games.map((_, n) => evalsOf(n)) };
};
