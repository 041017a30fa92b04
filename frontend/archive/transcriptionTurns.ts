// The turns a transcription logs: a play from the board its turn began on to
// the board as entered (a free edit marked as such), and a cube action on the
// board the double was offered on.
import type { Position, Side } from '../model';
import { notationOfSteps } from '../board/turnEntry';
import type { GradedTurn } from '../shared/grading';
import type { TranscriptionState } from './transcriptionState';

/** The play entered as a turn to log; null while the turn has no dice. */
export const playRecord = (s: TranscriptionState): GradedTurn | null => {
  const start = s.turnStart;
  if (!start) return null;
  const position = s.session.position;
  const mover =
    start.turn === 'bottom' || start.turn === 'top' ? start.turn : position.turn === 'top' ? 'top' : 'bottom';
  return {
    player: mover,
    die1: start.dice.die1,
    die2: start.dice.die2,
    action: 'normal',
    notation: s.freeEdit ? '(edit)' : notationOfSteps(start.points, mover, s.session.entry.applied),
    ...(s.freeEdit ? { illegalEdit: true } : {}),
    cubeValue: position.cubeValue,
    cubeOwner: position.cubeOwner,
    positionBefore: start,
    positionAfter: position,
  };
};

/** A double, take or drop by `player`, the cube at `cubeValue` after it, on the board `before` the double. */
export const cubeRecord = (
  player: Side,
  action: 'double' | 'take' | 'drop',
  cubeValue: number,
  before: Position,
): GradedTurn => ({
  player,
  action,
  cubeValue,
  cubeOwner: before.cubeOwner,
  positionBefore: before,
  positionAfter: before,
});
