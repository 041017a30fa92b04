// A match as the store's document: the match row, its games and turns, and
// the evaluation rows of its grades.
import { answeredPosition, evaluationEnginePlyDepth, matchStats, type SideStats } from '../analysis';
import type { CubeResult, MoveRow } from '../shared/evaluation';
import type { FirstAttempt, GradedTurn } from '../shared/grading';
import { parseMove, positionIds, type Position, type PositionIds } from '../model';
import { diceRecordToRows, type DiceRecord } from '../shared/diceRecord';
import { MatchSource } from '../shared/matchSummary';
import {
  type Row,
  type SeatRow,
  type MatchDocument,
  type ArchivedMatch,
  type GameEvals,
  headerColumns,
} from './document';
import { OWNER_CODES, ACTION_CODES, DECISION_CODES, toMillipoints, asStored } from './documentNumbers';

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
