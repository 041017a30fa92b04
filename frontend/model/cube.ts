// The doubling cube. There is no Jacoby rule and no limit on the cube's value.
import type { GameResult, Position, Side } from './types';

export const canDouble = (position: Position, side: Side): boolean => {
  if (position.crawford === true) return false;
  if (position.cubeOwner !== 'center' && position.cubeOwner !== side) return false;
  if (position.matchLength <= 0) return true;
  const score = side === 'bottom' ? position.bottomScore : position.topScore;
  return score + Math.max(1, position.cubeValue) < position.matchLength;
};

export const withDoubleOffered = (position: Position, flag: boolean): Position => ({
  ...position,
  dice: { ...position.dice, isDoubleOffered: flag },
});

export const acceptDouble = (position: Position, taker: Side): Position => ({
  ...position,
  cubeValue: position.cubeValue * 2,
  cubeOwner: taker,
  dice: { ...position.dice, isDoubleOffered: false },
});

/** The doubler wins the value that was on offer to be doubled. */
export const dropResult = (position: Position, doubler: Side): GameResult => ({
  winner: doubler,
  winType: 'single',
  points: Math.max(1, position.cubeValue),
});
