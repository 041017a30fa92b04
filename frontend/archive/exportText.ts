// The texts of the exports: file names proposed to the save dialog, the
// identifier pair, and the position file's two lines.
import { positionIds, toXgid, type Position, type ReplayMatch } from '../model';

/** A player's name as part of a file name; a missing name reads "player". */
export const namePart = (name: string | null | undefined): string =>
  (name ?? 'player').replace(/[^A-Za-z0-9._-]+/g, '_');

export const fileStem = (review: ReplayMatch | null): string =>
  review ? `${namePart(review.player1)}-vs-${namePart(review.player2)}` : 'match';

/** "<position id>:<match id>", as GNU Backgammon reads a position. */
export const pairText = (position: Position): string => {
  const ids = positionIds(position);
  return `${ids.positionId}:${ids.matchId}`;
};

/** Two lines, each ended by CR LF: the GNU Backgammon identifiers, then the XGID. */
export const positionText = (position: Position): string =>
  `GNU Backgammon ID: ${pairText(position)}\r\n${toXgid(position)}\r\n`;
