// Writing .mat text in the column layout of GNU Backgammon's match export.
import { matchHeader, playerOfSide } from './replay';
import type { MatGame, MatMatch, MatTurn, ReplayMatch, TurnRecord } from './types';

const LEFT_CELL = 27;
const RIGHT_COLUMN = 33;
const SCORE_WIDTH = 31;
const WIN_RIGHT = 34;
const WIN_LEFT = 6;

/** "year-MM-DD" (as stored) back to the dotted form that .mat readers take. */
const dottedDate = (date: string): string => date.replace(/^(\d+)-(\d+)-(\d+)$/, '$1.$2.$3');

const cell = (turn: MatTurn): string => {
  switch (turn.action) {
    case 'double':
      return ` Doubles => ${turn.cubeValue ?? 2}`;
    case 'take':
      return ' Takes';
    case 'drop':
      return ' Drops';
    case 'resign':
      return ' Resigns';
    default:
      if (!turn.die1 || !turn.die2) return '';
      return `${turn.die1}${turn.die2}: ${(turn.notation ?? '').trim()}`.trimEnd();
  }
};

const gameLines = (game: MatGame, name1: string, name2: string): string[] => {
  const lines = [
    ` Game ${game.gameNumber}`,
    ` ${`${name1} : ${game.score1Before}`.padEnd(SCORE_WIDTH)}${name2} : ${game.score2Before}`,
  ];
  const turns = game.turns;
  let number = 1;
  for (let k = 0; k < turns.length; number++) {
    const prefix = `${String(number).padStart(3)}) `;
    if (turns[k].player === 0) {
      const left = cell(turns[k]);
      k++;
      let right = '';
      if (k < turns.length && turns[k].player === 1) {
        right = cell(turns[k]);
        k++;
      }
      lines.push(`${prefix}${left.padEnd(LEFT_CELL)} ${right}`.trimEnd());
    } else {
      lines.push(`${prefix.padEnd(RIGHT_COLUMN)}${cell(turns[k])}`.trimEnd());
      k++;
    }
  }
  if (game.winnerPlayer !== undefined && game.pointsWon !== undefined) {
    const n = game.pointsWon;
    const win = `Wins ${n} point${n === 1 ? '' : 's'}`;
    const last = turns[turns.length - 1];
    if (last && last.action === 'drop' && last.player === 0 && lines.length > 2) {
      lines[lines.length - 1] = lines[lines.length - 1].padEnd(WIN_RIGHT) + win;
    } else {
      lines.push(' '.repeat(game.winnerPlayer === 1 ? WIN_RIGHT : WIN_LEFT) + win);
    }
  }
  return lines;
};

/** The .mat text of a match, lines joined by "\n", ending with "\n". */
export const writeMat = (match: MatMatch): string => {
  const name1 = match.player1 || 'Player 1';
  const name2 = match.player2 || 'Player 2';
  const lines: string[] = [];
  // The annotator goes out as Transcriber and the date in dotted form: those
  // are what .mat readers (ours included) take back.
  const tags: [string, string | undefined][] = [
    ['Event', match.event],
    ['Site', match.site],
    ['Round', match.round],
    ['EventDate', match.eventDate === undefined ? undefined : dottedDate(match.eventDate)],
    ['Transcriber', match.annotator],
  ];
  for (const [tag, value] of tags) if (value) lines.push(`; [${tag} "${value}"]`);
  if (lines.length > 0) lines.push('');
  lines.push(` ${match.matchLength > 0 ? match.matchLength : 0} point match`);
  for (const game of match.games) {
    lines.push('');
    lines.push(...gameLines(game, name1, name2));
  }
  lines.push('');
  return lines.join('\n');
};

// A pass of a closed-out side has no dice in the play log (0-0). An empty
// cell would make .mat readers give the next turn to the same player, so the
// pass is written as a roll without a play: a closed-out side has no play for
// any roll.
const PASS_DICE = { die1: 2, die2: 1 } as const;

const isDicelessPass = (t: TurnRecord): boolean =>
  t.action === 'normal' && (!t.die1 || !t.die2) && (t.notation ?? '').trim() === '';

const matTurn = (t: TurnRecord): MatTurn => ({
  player: playerOfSide(t.player),
  action: t.action,
  ...(isDicelessPass(t)
    ? PASS_DICE
    : {
        ...(t.die1 !== undefined ? { die1: t.die1 } : {}),
        ...(t.die2 !== undefined ? { die2: t.die2 } : {}),
      }),
  moves: [],
  ...(t.notation !== undefined ? { notation: t.notation } : {}),
  ...(t.action === 'double' ? { cubeValue: t.cubeValue } : {}),
});

/**
 * The .mat text of a review model with the header it carries; free-edit turns
 * are left out, and so is a game without turns (one begun but not played).
 */
export const replayToMat = (replay: ReplayMatch): string => {
  const match: MatMatch = {
    ...matchHeader(replay),
    matchLength: replay.matchLength,
    ...(replay.player1 !== undefined ? { player1: replay.player1 } : {}),
    ...(replay.player2 !== undefined ? { player2: replay.player2 } : {}),
    games: replay.games
      .filter((g) => g.turns.length > 0)
      .map((g) => {
        const first = g.turns[0];
        const game: MatGame = {
          gameNumber: g.gameNumber,
          score1Before: first.positionBefore.bottomScore,
          score2Before: first.positionBefore.topScore,
          turns: g.turns.filter((t) => t.illegalEdit !== true).map(matTurn),
          ...(g.winner !== undefined ? { winnerPlayer: playerOfSide(g.winner) } : {}),
          ...(g.pointsWon !== undefined ? { pointsWon: g.pointsWon } : {}),
        };
        return game;
      }),
  };
  return writeMat(match);
};
