// The XGID text of a position (eXtreme Gammon's identifier), for copying.
import { cubeLog } from './ids';
import type { Position } from './types';

const boardField = (position: Position): string => {
  let out = '';
  for (let slot = 0; slot < 26; slot++) {
    const s = position.points[slot];
    if (!s || s.owner === null || s.count <= 0) {
      out += '-';
      continue;
    }
    const n = Math.min(16, Math.max(1, s.count)) - 1;
    out += String.fromCharCode((s.owner === 'bottom' ? 65 : 97) + n);
  }
  return out;
};

const diceField = (position: Position): string => {
  const d = position.dice;
  if (d.isDoubleOffered) return 'D';
  if (d.isBeaverOffered) return 'B';
  if (d.isRaccoonOffered) return 'R';
  if (d.needsToRoll) return '00';
  if (d.die1 > 0 && d.die2 > 0) return `${d.die1}${d.die2}`;
  if (d.movesCompleted) return '0';
  return '00';
};

export const toXgid = (position: Position): string =>
  'XGID=' +
  [
    boardField(position),
    cubeLog(position.cubeValue),
    position.cubeOwner === 'top' ? -1 : position.cubeOwner === 'bottom' ? 1 : 0,
    position.turn === 'top' ? -1 : 1,
    diceField(position),
    position.bottomScore,
    position.topScore,
    position.crawford === true ? 1 : 0,
    position.matchLength,
    8,
  ].join(':');
