// A transcribed game's end and the game after it, each as the change it makes
// to the state: the result counted on the score (the match stamped ended when
// it is won), then the next game begun at that score under the Crawford rule.
import { applyGameResult, nextCrawford, withDoubleOffered, type GameResult, type Position } from '../model';
import { newTurnSession } from '../board/turnEntry';
import { gamePosition, type TranscriptionState } from './transcriptionState';

/** The game ended on `board` with `result`; `now` stamps the end of a match won, unless it has one. */
export const endedGame = (
  s: TranscriptionState,
  board: Position,
  result: GameResult,
  now: () => string,
): Partial<TranscriptionState> => {
  const scores = applyGameResult(board, result);
  const position: Position = {
    ...withDoubleOffered(board, false),
    bottomScore: scores.bottomScore,
    topScore: scores.topScore,
  };
  const won = scores.matchWinner;
  return {
    res: result,
    session: newTurnSession(position),
    matchWinner: won,
    end: won !== null && s.end === null ? now() : s.end,
  };
};

/** The ended game stored with the done ones and the next begun; null while no game has ended or the match is won. */
export const nextGameOf = (s: TranscriptionState): Partial<TranscriptionState> | null => {
  if (!s.started || s.res === null || s.matchWinner !== null || s.browseIndex !== null) return null;
  const p = s.session.position;
  const next = nextCrawford(p, s.crawfordPlayed);
  const position = gamePosition(p.matchLength, p.bottomScore, p.topScore, next.crawford);
  return {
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
  };
};
