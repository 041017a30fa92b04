// A turn of the log, all from the starting position: enough for the views
// that show, count or look turns up, which never read the board's checkers.
import { startPosition } from '../../model';
import type { PlayTurnRecord } from '../session';

export const loggedTurn = (notation: string): PlayTurnRecord => ({
  player: 'bottom',
  action: 'normal',
  die1: 3,
  die2: 1,
  notation,
  cubeValue: 1,
  cubeOwner: 'center',
  positionBefore: startPosition(),
  positionAfter: startPosition(),
});
