// A transcription to and from the archive: the one save of the whole match,
// and the state a stored transcription resumes in.
import {
  applyGameResult,
  matchHeader,
  nextCrawford,
  opponentOf,
  winTypeForPoints,
  withDoubleOffered,
  type GameResult,
  type Position,
} from '../model';
import { newTurnSession } from '../board/turnEntry';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import { reviewFromGames, type MatchSaveRequest } from './client';
import type { LoadedMatch } from './document';
import {
  NO_TURNS_TEXT,
  type DoneGame,
  type TranscriptionState,
  diceAwaiting,
  gamePosition,
  initialState,
  displayName,
} from './transcriptionState';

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
export const offeredBoard = (turns: StoredTurns, answer: number): Position => {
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
