// The strict .mat import: the text is read leniently, then every game is
// replayed and checked against the rules, so an illegal play, an impossible
// score or a game without a result before the next is refused with the game
// and line where it goes wrong instead of giving a silently wrong match. A
// last game without a result is a match still under way and reads as one.
import { canDouble } from './cube';
import { readMatTraced } from './matRead';
import { boardResultKey, legalPlays } from './plays';
import { winnerOf } from './position';
import { replayMatch, sideOfPlayer } from './replay';
import { err, ok } from './result';
import type { MatGame, MatMatch, ModelErrorCode, PlayerNumber, ReplayMatch, Result } from './types';

const refuse = (code: ModelErrorCode, message: string): Result<never> => err({ code, message });

const nameOf = (match: MatMatch, game: MatGame, player: PlayerNumber): string =>
  (player === 0 ? (game.player1 ?? match.player1) : (game.player2 ?? match.player2)) ??
  (player === 0 ? 'Player 1' : 'Player 2');

const scoreText = (a: number, b: number) => `${a} to ${b}`;

/** Reads .mat text and checks it; the match, or what is wrong and where. */
export const parseMat = (text: string): Result<MatMatch> => {
  const checked = checkMat(text);
  return checked.ok ? ok(checked.value.match) : checked;
};

/** A checked match text: the match, its replay, and the number of a last game the text gives no result for. */
export interface CheckedMat {
  readonly match: MatMatch;
  readonly replay: ReplayMatch;
  /**
   * The last game's number when the text ends before that game has a result:
   * a match saved or exported while still under way, kept as it stands.
   */
  readonly unfinishedGame?: number;
}

/**
 * Reads .mat text and checks it; the match with its replay (which the check
 * needs anyway, and an import would otherwise build a second time), or what is
 * wrong and where.
 */
export const checkMat = (text: string): Result<CheckedMat> => {
  const { match, trace } = readMatTraced(text);
  const d = trace.firstDropped;
  if (d) {
    if (d.atEnd) {
      return refuse(
        'ERR_MAT_TRUNCATED',
        `game ${d.gameNumber}, line ${d.gameLine}: the text ends before the game's score line; the match text looks cut short`,
      );
    }
    return refuse(
      'ERR_MAT_SCORE_LINE',
      `game ${d.gameNumber}, line ${d.gameLine + 1}: the line after "Game ${d.gameNumber}" is not a score line`,
    );
  }
  if (match.games.length === 0) return refuse('ERR_MAT_EMPTY', 'the match text holds no game');
  const length = match.matchLength;
  const replay = replayMatch(match);
  let expected: { bottom: number; top: number; after: number } | null = null;
  for (let g = 0; g < match.games.length; g++) {
    const game = match.games[g];
    const gt = trace.games[g];
    const where = (line: number) => `game ${game.gameNumber}, line ${line}`;
    const s1 = game.score1Before;
    const s2 = game.score2Before;
    if (length > 0 && (s1 >= length || s2 >= length)) {
      return refuse(
        'ERR_MAT_SCORE',
        `${where(gt.scoreLine)}: the score ${scoreText(s1, s2)} is not possible before a game of a ${length}-point match`,
      );
    }
    if (expected && (expected.bottom !== s1 || expected.top !== s2)) {
      return refuse(
        'ERR_MAT_SCORE',
        `${where(gt.scoreLine)}: the score ${scoreText(s1, s2)} does not follow game ${expected.after}, which left it at ${scoreText(expected.bottom, expected.top)}`,
      );
    }
    const records = replay.games[g].turns;
    const isLast = g === match.games.length - 1;
    const hasResult = game.winnerPlayer !== undefined && game.pointsWon !== undefined;
    let nextRoller: PlayerNumber | null = null;
    let over = false;
    for (let k = 0; k < game.turns.length; k++) {
      const turn = game.turns[k];
      const rec = records[k];
      const line = gt.turnLines[k];
      const who = nameOf(match, game, turn.player);
      const side = sideOfPlayer(turn.player);
      const previous = k > 0 ? game.turns[k - 1] : null;
      if (over) return refuse('ERR_MAT_TURN_ORDER', `${where(line)}: ${who} acts after the game was over`);
      const answering = turn.action === 'take' || turn.action === 'drop';
      if (answering) {
        if (!previous || previous.action !== 'double' || previous.player === turn.player) {
          return refuse('ERR_MAT_TURN_ORDER', `${where(line)}: ${who} answers a double that was not offered`);
        }
        if (turn.action === 'drop') over = true;
        continue;
      }
      if (previous && previous.action === 'double') {
        return refuse(
          'ERR_MAT_TURN_ORDER',
          `${where(line)}: the double of ${nameOf(match, game, previous.player)} is neither taken nor dropped`,
        );
      }
      if (nextRoller !== null && turn.player !== nextRoller) {
        return refuse('ERR_MAT_TURN_ORDER', `${where(line)}: ${who} is not the player on roll`);
      }
      if (turn.action === 'double') {
        if (!canDouble(rec.positionBefore, side)) {
          return refuse('ERR_MAT_ILLEGAL_MOVE', `${where(line)}: ${who} doubles where the cube rules do not allow it`);
        }
        continue;
      }
      if (turn.action !== 'normal') continue;
      const d1 = turn.die1 ?? 0;
      const d2 = turn.die2 ?? 0;
      const plays = legalPlays(rec.positionBefore.points, side, d1, d2);
      const played = turn.notation ?? '';
      const reached = boardResultKey(rec.positionAfter.points, side);
      const legal = plays.length === 0 ? turn.moves.length === 0 : plays.some((p) => p.resultKey === reached);
      // A roll left unplayed as the game's last turn, its result following: the
      // roller gave the game up (a resignation) before moving.
      const givenUp = played === '' && turn.moves.length === 0 && k === game.turns.length - 1 && hasResult;
      if (!legal && !givenUp) {
        const what = played === '' ? 'no play' : `"${played}"`;
        return refuse('ERR_MAT_ILLEGAL_MOVE', `${where(line)}: ${what} is not a legal play of ${d1}-${d2} for ${who}`);
      }
      nextRoller = turn.player === 0 ? 1 : 0;
      if (winnerOf(rec.positionAfter.points) !== null) over = true;
    }
    const lastLine = gt.lastLine;
    if (game.winnerPlayer === undefined || game.pointsWon === undefined) {
      // The last game may still be under way; an earlier one needs its result
      // for the score of the next.
      if (isLast) return ok({ match, replay, unfinishedGame: game.gameNumber });
      const next = match.games[g + 1].gameNumber;
      const last = game.turns[game.turns.length - 1];
      if (last && last.action === 'double') {
        return refuse(
          'ERR_MAT_TURN_ORDER',
          `${where(lastLine)}: the double of ${nameOf(match, game, last.player)} is neither taken nor dropped before game ${next}`,
        );
      }
      return refuse(
        'ERR_MAT_SCORE',
        `${where(lastLine)}: game ${game.gameNumber} ends without a result before game ${next}`,
      );
    }
    const winLine = gt.winLine ?? lastLine;
    const winner = game.winnerPlayer;
    const lastRec = records[records.length - 1];
    const boardWinner = lastRec ? winnerOf(lastRec.positionAfter.points) : null;
    if (boardWinner !== null && boardWinner !== sideOfPlayer(winner)) {
      return refuse(
        'ERR_MAT_SCORE',
        `${where(winLine)}: the text gives the game to ${nameOf(match, game, winner)}, but ${nameOf(match, game, boardWinner === 'bottom' ? 0 : 1)} bore off first`,
      );
    }
    const lastTurn = game.turns[game.turns.length - 1];
    if (lastTurn && lastTurn.action === 'drop' && lastTurn.player === winner) {
      return refuse(
        'ERR_MAT_SCORE',
        `${where(winLine)}: the text gives the game to ${nameOf(match, game, winner)}, who dropped the double`,
      );
    }
    if (!(game.pointsWon > 0)) {
      return refuse('ERR_MAT_SCORE', `${where(winLine)}: a game cannot be won for ${game.pointsWon} points`);
    }
    const cap = (n: number) => (length > 0 ? Math.min(n, length) : n);
    const bottom = cap(s1 + (winner === 0 ? game.pointsWon : 0));
    const top = cap(s2 + (winner === 1 ? game.pointsWon : 0));
    const update = { bottomScore: bottom, topScore: top, matchOver: length > 0 && (bottom >= length || top >= length) };
    if (update.matchOver && g + 1 < match.games.length) {
      const next = match.games[g + 1];
      return refuse(
        'ERR_MAT_SCORE',
        `game ${next.gameNumber}, line ${trace.games[g + 1].gameLine}: the match was already over after game ${game.gameNumber}`,
      );
    }
    expected = { bottom: update.bottomScore, top: update.topScore, after: game.gameNumber };
  }
  return ok({ match, replay });
};
