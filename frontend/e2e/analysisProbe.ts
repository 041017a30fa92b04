// Loaded into a page served by the real host: the engine client and grading
// under the name the analysis browser suite drives. It takes the same host
// road as the screens (the page's transport), so every request shows among
// the page's commands.
import { clearDescriptionCache, cubeActionError, evaluateCube, listEngines, toMoveRows } from '../analysis';
import { compareBots, defaultGraders, gradersForLevel, listBots } from '../analysis';
import { gradeTurn, gradeTurns, matchStats } from '../analysis';
import { mat, doubledGameTurns } from '../analysis/matFixture';
import { positionIds, replayMatch, startPosition } from '../model';
import type { Position } from '../model';

/**
 * A 3-point match: Bottom doubles in game 1, Top takes, and Bottom wins 2,
 * so game 2 is the Crawford game.
 */
const sampleMatch = () =>
  replayMatch({
    matchLength: 3,
    games: [
      {
        gameNumber: 1,
        score1Before: 0,
        score2Before: 0,
        winnerPlayer: 0,
        pointsWon: 2,
        turns: doubledGameTurns(),
      },
      {
        gameNumber: 2,
        score1Before: 2,
        score2Before: 0,
        turns: [mat(1, 'normal', 3, 1, '8/5 6/5'), mat(0, 'normal', 6, 4, '24/14'), mat(1, 'normal', 5, 5, '13/3(2)')],
      },
    ],
  });

const rolled = (die1: number, die2: number): Position => ({
  ...startPosition(),
  turn: 'bottom',
  dice: { die1, die2, needsToRoll: die1 === 0, movesCompleted: false },
});

const probe = {
  clearDescriptionCache,
  listEngines,
  listBots,
  defaultGraders,
  gradersForLevel,
  compareBots,
  evaluateCube,
  cubeActionError,
  toMoveRows,
  gradeTurn,
  gradeTurns,
  matchStats,
  positionIds,
  sampleMatch,
  rolled,
};

(window as unknown as { __analysis: typeof probe }).__analysis = probe;
