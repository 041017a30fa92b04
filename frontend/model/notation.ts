// GNU Backgammon move notation: paths of own point numbers joined by "/",
// "bar" and "off", "*" for a hit, "(n)" for n checkers moving alike.
import { workingBoard } from './plays';
import type { NotationMove, PlayMove, Points, Side } from './types';

export const pointLabel = (point: number): string => (point === 25 ? 'bar' : point === 0 ? 'off' : String(point));

/** The canonical text of a play, given the board before it. */
export const formatMove = (points: Points, side: Side, play: { readonly moves: readonly PlayMove[] }): string => {
  if (play.moves.length === 0) return '';
  const [opp] = workingBoard(points, side);
  // Own point a (1-24) held an opposing checker before the play.
  const blot = (a: number) => a >= 1 && a <= 24 && opp[24 - a] > 0;
  const own = (v: number, keep: number) => (v === keep ? v : side === 'bottom' ? v : 25 - v);
  const pairs = play.moves
    .map((m) => [own(m.from, 25), own(m.to, 0)] as [number, number])
    .sort((a, b) => b[0] - a[0] || b[1] - a[1]);
  const absorbed = new Array<boolean>(pairs.length).fill(false);
  const paths: number[][] = [];
  for (let i = 0; i < pairs.length; i++) {
    if (absorbed[i]) continue;
    const path = [pairs[i][0], pairs[i][1]];
    for (let j = i + 1; j < pairs.length; j++) {
      if (absorbed[j] || pairs[j][0] !== path[path.length - 1]) continue;
      absorbed[j] = true;
      if (blot(path[path.length - 1])) path.push(pairs[j][1]);
      else path[path.length - 1] = pairs[j][1];
    }
    paths.push(path);
  }
  const groups: { path: number[]; n: number }[] = [];
  for (const path of paths) {
    const same = groups.find((g) => g.path.length === path.length && g.path.every((p, k) => p === path[k]));
    if (same) same.n++;
    else groups.push({ path, n: 1 });
  }
  const marked = new Set<number>();
  return groups
    .map(({ path, n }) => {
      let text = pointLabel(path[0]);
      for (let k = 1; k < path.length - 1; k++) {
        text += '/' + pointLabel(path[k]) + '*';
        marked.add(path[k]);
      }
      const last = path[path.length - 1];
      text += '/' + pointLabel(last);
      if (last !== 0 && blot(last) && !marked.has(last)) {
        text += '*';
        marked.add(last);
      }
      return n > 1 ? `${text}(${n})` : text;
    })
    .join(' ');
};

const readPart = (part: string): number | null => {
  const lower = part.toLowerCase();
  if (lower === 'bar') return 25;
  if (lower === 'off' || part === '0') return 0;
  const m = /^\d+/.exec(part);
  if (!m) return null;
  const v = Number(m[0]);
  return v >= 0 && v <= 25 ? v : null;
};

/** The from/to pairs of written notation, repeats expanded; stops at the first word without "/". */
export const parseMove = (text: string): NotationMove[] => {
  const out: NotationMove[] = [];
  if (typeof text !== 'string' || text.trim() === '') return out;
  for (let token of text.trim().split(/\s+/)) {
    if (!token.includes('/')) break;
    let n = 1;
    const repeat = /\((\d+)\)$/.exec(token);
    if (repeat) {
      n = Math.max(1, Number(repeat[1]));
      token = token.slice(0, repeat.index);
    }
    let hit = false;
    if (token.endsWith('*')) {
      hit = true;
      token = token.slice(0, -1);
    }
    const parts = token.split('/');
    if (parts.length < 2) continue;
    const values = parts.map(readPart);
    const pairs: NotationMove[] = [];
    for (let k = 0; k + 1 < parts.length; k++) {
      const from = values[k];
      const to = values[k + 1];
      if (from === null || to === null) continue;
      pairs.push({ from, to, isHit: hit && k === parts.length - 2 });
    }
    for (let r = 0; r < n; r++) out.push(...pairs);
  }
  return out;
};
