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

// One board per depth of the search, each 50 counts in key order: the
// opponent's 25 (offset 0), then the mover's 25 (offset OWN). A child is
// its parent copied one level down, so the search allocates nothing per step.
const OWN = 25;
const LEVELS = Array.from({ length: 5 }, () => new Int8Array(50));

interface SearchState {
  maxMoves: number;
  maxPips: number;
  plays: SavedPlay[];
  keys: Set<string>;
  readonly dice: Int8Array;
  readonly seq: Int8Array;
}

// Counts are below 128, so Latin-1 decoding turns each into its own character.
const LATIN1 = new TextDecoder('latin1');
const keyOf = (b: Int8Array): string => LATIN1.decode(b);

const save = (st: SearchState, count: number, pips: number, b: Int8Array) => {
  if (count < st.maxMoves || pips < st.maxPips) return;
  if (count > st.maxMoves || pips > st.maxPips) {
    st.plays = [];
    st.keys.clear();
  }
  st.maxMoves = count;
  st.maxPips = pips;
  const key = keyOf(b);
  if (st.keys.has(key)) return;
  st.keys.add(key);
  st.plays.push({ moves: st.seq.slice(0, 3 * count), count, key });
  if (st.plays.length >= PLAY_BOUND) throw new Error('Move generation exceeded the gnubg incomplete-move bound.');
};

const legalAt = (b: Int8Array, i: number, d: number): boolean => {
  const t = i - d;
  if (t >= 0) return b[23 - t] < 2;
  let top = 0;
  for (let k = 24; k >= 1; k--) {
    if (b[OWN + k] > 0) {
      top = k;
      break;
    }
  }
  return top <= 5 && (i === top || t === -1);
};

const stepAt = (b: Int8Array, i: number, d: number): void => {
  b[OWN + i]--;
  const t = i - d;
  if (t < 0) return;
  if (b[23 - t] > 0) {
    b[OWN + t] = 1;
    b[23 - t] = 0;
    b[BAR]++;
  } else {
    b[OWN + t]++;
  }
};

/** Answers true when the sequence has ended here (no die left or none playable). */
const search = (st: SearchState, n: number, start: number, pips: number): boolean => {
  const d = n > 3 ? 0 : st.dice[n];
  if (d === 0) return true;
  const b = LEVELS[n];
  const child = LEVELS[n + 1];
  const isDouble = st.dice[2] !== 0;
  if (b[OWN + BAR] > 0) {
    if (b[d - 1] >= 2) return true;
    child.set(b);
    stepAt(child, BAR, d);
    st.seq[3 * n] = BAR;
    st.seq[3 * n + 1] = BAR - d;
    st.seq[3 * n + 2] = d;
    if (search(st, n + 1, 23, pips + d)) save(st, n + 1, pips + d, LEVELS[n + 1]);
    return false;
  }
  let moved = false;
  for (let i = start; i >= 0; i--) {
    if (b[OWN + i] <= 0 || !legalAt(b, i, d)) continue;
    moved = true;
    child.set(b);
    stepAt(child, i, d);
    st.seq[3 * n] = i;
    st.seq[3 * n + 1] = i - d;
    st.seq[3 * n + 2] = d;
    if (search(st, n + 1, isDouble ? i : 23, pips + d)) save(st, n + 1, pips + d, LEVELS[n + 1]);
  }
  return !moved;
};

const isDie = (d: number): boolean => Number.isInteger(d) && d >= 1 && d <= 6;

const slotOfIndex = (i: number, side: Side): number => (side === 'bottom' ? i + 1 : 24 - i);

/** Every legal play of the roll for the side, in the generator's order. */
export const legalPlays = (points: Points, side: Side, die1: number, die2: number): LegalPlay[] => {
  if ((side !== 'top' && side !== 'bottom') || !isDie(die1) || !isDie(die2)) return [];
  const [opp, own] = workingBoard(points, side);
  const st: SearchState = {
    maxMoves: 0,
    maxPips: 0,
    plays: [],
    keys: new Set(),
    dice: new Int8Array(4),
    seq: new Int8Array(12),
  };
  const run = (dice: readonly number[]) => {
    st.dice.set(dice);
    LEVELS[0].set(opp, 0);
    LEVELS[0].set(own, OWN);
    search(st, 0, 23, 0);
  };
  if (die1 === die2) run([die1, die1, die1, die1]);
  else {
    run([die1, die2, 0, 0]);
    run([die2, die1, 0, 0]);
  }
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
