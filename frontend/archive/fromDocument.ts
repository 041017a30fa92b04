// A stored match document back as the frontend's match: every game replayed
// from its stored moves, its grades and dice record read back.
import { logger } from '../app/logger';
import { evaluationEngineName, type SideStats } from '../analysis';
import type { CubeResult, MoveRow } from '../shared/evaluation';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import {
  applyTurn,
  crawfordFlags,
  parsePositionIds,
  replayGame,
  sideOfPlayer,
  type ReplayBoard,
  type TurnOnBoard,
  type MatGame,
  type MatTurn,
  type Mutable,
  type PlayerNumber,
  type Side,
} from '../model';
import { diceRecordFromRows, type DiceRecord } from '../shared/diceRecord';
import { failureMessage } from '../shared/failure';
import {
  toMatchSource,
  type Row,
  type MatchDocument,
  type ArchivedGame,
  type LoadedMatch,
  storedHeader,
  positionKey,
} from './document';
import { ACTIONS_BY_CODE, DECISIONS_BY_CODE, num, text, fromMillipoints, rows } from './documentNumbers';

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
