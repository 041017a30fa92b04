// The bot's engine work: its plays through the bot list's `botMove`, its cube
// decisions from the cube grading engine.
import { positionIds, type Position } from '../model';
import { botMove, type BotChoice, evaluateCube } from '../analysis';
import type { CubeResult } from '../shared/evaluation';
import type { BotDriver } from './session';

const EPSILON = 0.000001;

/** The doubler doubles when doubling gains and the position is not too good to double. */
export const botDoubles = (cube: CubeResult): boolean => {
  const best = Math.max(cube.NoDoubleEquity, Math.min(cube.TakeEquity, cube.DropEquity));
  return cube.TooGoodToDouble !== true && best > cube.NoDoubleEquity + EPSILON;
};

/** The answer takes exactly when taking costs the doubler's side less than dropping; equal values drop. */
export const botTakes = (cube: CubeResult): boolean => cube.TakeEquity < cube.DropEquity;

export const engineBotDriver = (cubeGrader: () => BotChoice | null): BotDriver => {
  const cubeOf = async (position: Position): Promise<CubeResult | null> => {
    const grader = cubeGrader();
    if (!grader) return null;
    const { positionId, matchId } = positionIds(position);
    return evaluateCube(grader.engineId, grader.level, positionId, matchId);
  };
  return {
    async shouldDouble(position) {
      const cube = await cubeOf(position);
      return cube !== null && botDoubles(cube);
    },
    async shouldTake(position) {
      const cube = await cubeOf(position);
      return cube === null || botTakes(cube);
    },
    play: (position, bot) => botMove(position, position.dice.die1, position.dice.die2, bot),
  };
};
