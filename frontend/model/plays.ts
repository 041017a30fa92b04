// Every legal play of a roll, one per distinct resulting board, found the way
// GNU Backgammon's generator finds them so that engine move lists map onto
// ours by result key.
import type { LegalPlay, PlayMove, Points, Side, Step } from './types';

// The search works on the board seen by the mover: two arrays of 25 counts,
// index i the owner's own point i + 1, index 24 the owner's bar.
type Counts = Int8Array;

const BAR = 24;
const PLAY_BOUND = 3875;

/** Builds [opponent, mover] counts from the slots. */
export const workingBoard = (points: Points, side: Side): [Counts, Counts] => {
  const opp = new Int8Array(25);
  const own = new Int8Array(25);
  for (let slot = 1; slot <= 24; slot++) {
    const s = points[slot];
    if (!s || s.owner === null || s.count <= 0) continue;
    if (s.owner === side) own[side === 'bottom' ? slot - 1 : 24 - slot] += s.count;
    else opp[side === 'bottom' ? 24 - slot : slot - 1] += s.count;
  }
  const ownBar = points[side === 'bottom' ? 25 : 0];
  const oppBar = points[side === 'bottom' ? 0 : 25];
  if (ownBar && ownBar.owner === side) own[BAR] = ownBar.count;
  if (oppBar && oppBar.owner !== null && oppBar.owner !== side) opp[BAR] = oppBar.count;
  return [opp, own];
};

/** The 50-character key of a working board: opponent's counts, then the mover's. */
export const workingKey = (opp: Counts, own: Counts): string => {
  let key = '';
  for (let i = 0; i < 25; i++) key += String.fromCharCode(opp[i]);
  for (let i = 0; i < 25; i++) key += String.fromCharCode(own[i]);
  return key;
};

/** The result key of a board as it stands, for comparing with `LegalPlay.resultKey`. */
export const boardResultKey = (points: Points, side: Side): string => {
  const [opp, own] = workingBoard(points, side);
  return workingKey(opp, own);
};

const stepLegal = (opp: Counts, own: Counts, i: number, d: number): boolean => {
  const t = i - d;
  if (t >= 0) return opp[23 - t] < 2;
  let b = 0;
  for (let k = 24; k >= 1; k--) {
    if (own[k] > 0) {
      b = k;
      break;
    }
  }
  return b <= 5 && (i === b || t === -1);
};

const applyIndexStep = (opp: Counts, own: Counts, i: number, d: number): void => {
  own[i]--;
  const t = i - d;
  if (t < 0) return;
  if (opp[23 - t] > 0) {
    own[t] = 1;
    opp[23 - t] = 0;
    opp[BAR]++;
  } else {
    own[t]++;
  }
};

interface SavedPlay {
  readonly moves: Int8Array; // from, to, die triples
  readonly count: number;
  readonly key: string;
}

interface SearchState {
  maxMoves: number;
  maxPips: number;
  plays: SavedPlay[];
  keys: Set<string>;
}

const save = (st: SearchState, seq: number[], count: number, pips: number, opp: Counts, own: Counts) => {
  if (count < st.maxMoves || pips < st.maxPips) return;
  if (count > st.maxMoves || pips > st.maxPips) {
    st.plays = [];
    st.keys.clear();
  }
  st.maxMoves = count;
  st.maxPips = pips;
  const key = workingKey(opp, own);
  if (st.keys.has(key)) return;
  st.keys.add(key);
  st.plays.push({ moves: Int8Array.from(seq), count, key });
  if (st.plays.length >= PLAY_BOUND) throw new Error('Move generation exceeded the gnubg incomplete-move bound.');
};

/** Answers true when the sequence has ended here (no die left or none playable). */
const search = (
  st: SearchState,
  dice: readonly number[],
  n: number,
  start: number,
  pips: number,
  opp: Counts,
  own: Counts,
  seq: number[],
): boolean => {
  if (n > 3 || dice[n] === 0) return true;
  const d = dice[n];
  const isDouble = dice[2] !== 0;
  if (own[BAR] > 0) {
    if (opp[d - 1] >= 2) return true;
    const o2 = opp.slice();
    const m2 = own.slice();
    applyIndexStep(o2, m2, BAR, d);
    seq.push(BAR, BAR - d, d);
    if (search(st, dice, n + 1, 23, pips + d, o2, m2, seq)) save(st, seq, n + 1, pips + d, o2, m2);
    seq.length -= 3;
    return false;
  }
  let moved = false;
  for (let i = start; i >= 0; i--) {
    if (own[i] <= 0 || !stepLegal(opp, own, i, d)) continue;
    moved = true;
    const o2 = opp.slice();
    const m2 = own.slice();
    applyIndexStep(o2, m2, i, d);
    seq.push(i, i - d, d);
    if (search(st, dice, n + 1, isDouble ? i : 23, pips + d, o2, m2, seq)) save(st, seq, n + 1, pips + d, o2, m2);
    seq.length -= 3;
  }
  return !moved;
};

const isDie = (d: number): boolean => Number.isInteger(d) && d >= 1 && d <= 6;

const slotOfIndex = (i: number, side: Side): number => (side === 'bottom' ? i + 1 : 24 - i);

/** Every legal play of the roll for the side, in the generator's order. */
export const legalPlays = (points: Points, side: Side, die1: number, die2: number): LegalPlay[] => {
  if ((side !== 'top' && side !== 'bottom') || !isDie(die1) || !isDie(die2)) return [];
  const [opp, own] = workingBoard(points, side);
  const st: SearchState = { maxMoves: 0, maxPips: 0, plays: [], keys: new Set() };
  const double = die1 === die2;
  search(st, double ? [die1, die1, die1, die1] : [die1, die2, 0, 0], 0, 23, 0, opp, own, []);
  if (!double) search(st, [die2, die1, 0, 0], 0, 23, 0, opp, own, []);
  return st.plays.map((p) => {
    const moves: PlayMove[] = [];
    for (let k = 0; k < p.count; k++) {
      const from = p.moves[3 * k];
      const to = p.moves[3 * k + 1];
      moves.push({
        from: from === BAR ? 25 : slotOfIndex(from, side),
        to: to < 0 ? 0 : slotOfIndex(to, side),
        die: p.moves[3 * k + 2],
      });
    }
    return { moves, resultKey: p.key };
  });
};

/** The only legal play of a forced roll, else null. */
export const onlyPlay = (points: Points, side: Side, die1: number, die2: number): LegalPlay | null => {
  const plays = legalPlays(points, side, die1, die2);
  return plays.length === 1 ? plays[0] : null;
};

/** Turn entry steps (slots) into the `PlayMove` form. */
export const toPlayMoves = (steps: readonly Step[], side: Side): PlayMove[] =>
  steps.map((s) => ({
    from: s.from === (side === 'top' ? 0 : 25) ? 25 : s.from,
    to: s.isBearOff ? 0 : s.to,
    die: s.die,
  }));

/**
 * The result key after moves given as [from, to] pairs in the mover's own
 * numbers (bar 25, off 0), or null when a pair cannot be read on this board.
 * The pairs are not checked against dice or rules: compare the key with
 * those of `legalPlays`.
 */
export const playResultKey = (
  points: Points,
  side: Side,
  pairs: readonly (readonly [number, number])[],
): string | null => {
  if (side !== 'top' && side !== 'bottom') return null;
  const [opp, own] = workingBoard(points, side);
  const stepBy = (i: number, a: number) => applyIndexStep(opp, own, i, a);
  for (const [from, to] of pairs) {
    if (!Number.isInteger(from) || !Number.isInteger(to)) return null;
    const n = from === 25 ? 24 : from - 1;
    const t = to === 0 ? -1 : to - 1;
    if (n < 0 || n > 24 || !(t < n)) return null;
    const a = n - t;
    if (own[n] <= 0) {
      if (n + a > 24 || own[n + a] <= 0) return null;
      stepBy(n + a, a);
      if (own[n] <= 0) return null;
    }
    stepBy(n, a);
  }
  return workingKey(opp, own);
};
