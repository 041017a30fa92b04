// What the review screen works out on every progress report and game switch,
// on a graded 300-turn match of 10 games: all statistics and the running PR,
// and the points and badges of one game's chart and log. The anchor beside
// them is a structured copy of the same grades, which every progress report
// also makes of its game.
import { bench, describe } from 'vitest';
import { parseMove, replayMatch } from '../model';
import type { MatTurn } from '../model';
import type { TurnEvaluation } from './grading';
import { gameStats, matchPrProgress, matchStats, tutorUse } from './grading';
import { gradesOf, logBadges, winPoints } from './reviewView';

// Each game: the two sides leave and come back with the same plays, 30 turns.
const there = (player: 0 | 1): MatTurn => ({
  player,
  action: 'normal',
  die1: 6,
  die2: 5,
  moves: parseMove('24/13'),
  notation: '24/13',
});
const back = (player: 0 | 1): MatTurn => ({
  player,
  action: 'normal',
  die1: 6,
  die2: 5,
  moves: parseMove('13/24'),
  notation: '13/24',
});
const gameTurns = (): MatTurn[] =>
  Array.from({ length: 30 }, (_, i) => (Math.floor(i / 2) % 2 === 0 ? there : back)((i % 2) as 0 | 1));

const match = replayMatch({
  matchLength: 0,
  games: Array.from({ length: 10 }, (_, g) => ({
    gameNumber: g + 1,
    score1Before: 0,
    score2Before: 0,
    turns: gameTurns(),
  })),
});
const row = (rank: number, equity: number) => ({
  rank,
  notation: rank === 1 ? '24/13' : '13/2',
  equity,
  errorVsBest: 0.3 - equity,
  winProb: 0.4 + equity / 2,
  winGammon: 0.1,
  winBackgammon: 0.01,
  loseGammon: 0.1,
  loseBackgammon: 0.01,
  isPlayed: rank === 1,
  isSelected: false,
});
const evals: TurnEvaluation[][] = match.games.map((g) =>
  g.turns.map((_, i) => ({
    moveRows: [row(1, 0.3), row(2, 0.3 - (i % 7) * 0.01), row(3, 0.1)],
    moveError: (i % 7) * 0.01,
    moveEngine: 'Echo 2-ply',
    moveEngineId: 3,
    cube: { NoDoubleEquity: 0.5, TakeEquity: 0.6, DropEquity: 1 },
    cubeError: (i % 5) * 0.005,
    cubeEngine: 'Echo 2-ply',
    cubeEngineId: 3,
    cubeAction: 'normal',
    failure: null,
  })),
);

describe('graded match of 300 turns, 10 games', () => {
  bench('all statistics and the running PR', () => {
    matchStats(match.games, evals, 0);
    matchStats(match.games, evals, 0, 'unaided');
    gameStats(match.games[0].turns, evals[0], 0);
    matchPrProgress(match.games, evals, 0);
    tutorUse(match.games, evals);
  });
  bench('one game: chart points and log badges', () => {
    const turns = match.games[3].turns;
    winPoints(turns, evals[3]);
    const grades = gradesOf(evals[3]);
    turns.forEach((t, i) => logBadges(t, grades[i]));
  });
  bench('anchor: a structured copy of the match grades', () => {
    structuredClone(evals);
  });
});
