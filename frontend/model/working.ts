// The board as the mover sees it, the rules of one checker step on it, and
// the search for every distinct board a roll can reach: the one place where
// the searches for plays and for turn steps learn what a die may do.
//
// A working board is one array of 52 counts: the opponent's 25 (offset 0),
// then the mover's 25 (offset OWN), then two zeros, so that the counts also
// read as 13 whole 32-bit words for hashing and comparing. Index i of a half
// is that player's own point i + 1; index 24 is that player's bar.
import type { Points, Side } from './types';

export const OWN = 25;
export const BAR = 24;
export const BOARD_BYTES = 52;
export const BOARD_WORDS = 13;

export const newBoard = (): Int8Array => new Int8Array(BOARD_BYTES);

/** Fills `b` with the working board of the slots for the side and returns it. */
export const loadBoard = (b: Int8Array, points: Points, side: Side): Int8Array => {
  b.fill(0);
  for (let slot = 1; slot <= 24; slot++) {
    const s = points[slot];
    if (!s || s.owner === null || s.count <= 0) continue;
    if (s.owner === side) b[OWN + (side === 'bottom' ? slot - 1 : 24 - slot)] += s.count;
    else b[side === 'bottom' ? 24 - slot : slot - 1] += s.count;
  }
  const ownBar = points[side === 'bottom' ? 25 : 0];
  const oppBar = points[side === 'bottom' ? 0 : 25];
  if (ownBar && ownBar.owner === side) b[OWN + BAR] = ownBar.count;
  if (oppBar && oppBar.owner !== null && oppBar.owner !== side) b[BAR] = oppBar.count;
  return b;
};

export const sameBoard = (a: Int8Array, b: Int8Array): boolean => {
  for (let i = 0; i < BOARD_BYTES; i++) if (a[i] !== b[i]) return false;
  return true;
};

/** The mover's highest own index holding a checker, the bar included; -1 for none. */
export const highestChecker = (b: Int8Array): number => {
  for (let k = BAR; k >= 0; k--) if (b[OWN + k] > 0) return k;
  return -1;
};

/**
 * Whether the mover's checker on index i may move d pips, `top` being
 * `highestChecker(b)`: the landing point is not held by two or more, and a
 * bear-off needs every checker home and either the exact die or no checker
 * behind this one. The bar rule is the caller's.
 */
export const mayStep = (b: Int8Array, i: number, d: number, top: number): boolean => {
  const t = i - d;
  if (t >= 0) return b[23 - t] < 2;
  return top <= 5 && (i === top || t === -1);
};

/** Moves the checker on index i by d pips; answers whether it hit a blot. */
export const makeStep = (b: Int8Array, i: number, d: number): boolean => {
  b[OWN + i]--;
  const t = i - d;
  if (t < 0) return false;
  if (b[23 - t] > 0) {
    b[OWN + t] = 1;
    b[23 - t] = 0;
    b[BAR]++;
    return true;
  }
  b[OWN + t]++;
  return false;
};

/** Takes back `makeStep(b, i, d)`, given whether it hit. */
export const unmakeStep = (b: Int8Array, i: number, d: number, hit: boolean): void => {
  b[OWN + i]++;
  const t = i - d;
  if (t < 0) return;
  if (hit) {
    b[OWN + t] = 0;
    b[23 - t] = 1;
    b[BAR]--;
  } else {
    b[OWN + t]--;
  }
};

/** The slot of own index i for the side (1-24; the bar index gives the side's bar slot). */
export const slotOfIndex = (i: number, side: Side): number =>
  i === BAR ? (side === 'bottom' ? 25 : 0) : side === 'bottom' ? i + 1 : 24 - i;

// The search keeps one working board, steps it forward and back again, and
// keeps each distinct board a complete play reaches once: the boards of the
// kept plays sit in one flat array, found again through an open-addressed
// table on a hash of the board. Nothing is allocated per step or per leaf,
// and all of it is reused from call to call (the page runs on one thread).
// It lives beside the step rules so that its inner loop calls nothing in
// another module.

/** More distinct plays than any roll can have (gnubg's bound for its own list). */
export const PLAY_BOUND = 3875;

/** The plays the last `searchPlays` kept, in the generator's order. */
export interface FoundPlays {
  /** How many plays were kept. */
  count: number;
  /** How many dice every kept play uses. */
  dice: number;
  /** The board after play p: words [p * BOARD_WORDS, (p + 1) * BOARD_WORDS). */
  readonly words: Int32Array;
  /** The steps of play p: from index, to index (below 0 for off), die; at most four from p * 12. */
  readonly steps: Int8Array;
}

export const found: FoundPlays = {
  count: 0,
  dice: 0,
  words: new Int32Array(PLAY_BOUND * BOARD_WORDS),
  steps: new Int8Array(PLAY_BOUND * 12),
};

const board = newBoard();
const boardWords = new Int32Array(board.buffer);
const dice = new Int8Array(4);
const seq = new Int8Array(12); // from, to, die triples of the sequence being searched
const keptWords = found.words;
const keptSteps = found.steps;
const TABLE_BITS = 13; // twice the bound, so probes stay short
const TABLE_MASK = (1 << TABLE_BITS) - 1;
const tableEntry = new Int32Array(1 << TABLE_BITS);
// An entry is live when it carries the current stamp: a new stamp empties the table.
const tableStamp = new Int32Array(1 << TABLE_BITS);
let stamp = 0;
let kept = 0;
let maxMoves = 0;
let maxPips = 0;
// Set once a play uses every die, for callers that only ask how much must be played.
let stopWhenFull = false;
let full = false;

// The board's hash is the xor of a random word per cell and count, kept up
// to date step by step so that a leaf costs no pass over the board: a count
// going from c - 1 to c, or back, flips FLIP[cell * 16 + c]. Only boards
// reached from the same start are compared, so the start's hash is 0.
const FLIP = new Int32Array(BOARD_BYTES * 16);
for (let k = 0, x = 0x2545f491; k < FLIP.length; k++) {
  x ^= x << 13;
  x ^= x >>> 17;
  x ^= x << 5;
  FLIP[k] = x;
}
let hash = 0;

/** The hash change of the step just made from index i to t (below 0 for off), given whether it hit. */
const stepFlips = (i: number, t: number, hit: boolean): number => {
  let h = FLIP[(OWN + i) * 16 + ((board[OWN + i] + 1) & 15)];
  if (t < 0) return h;
  h ^= FLIP[(OWN + t) * 16 + (board[OWN + t] & 15)];
  if (hit) h ^= FLIP[(23 - t) * 16 + 1] ^ FLIP[BAR * 16 + (board[BAR] & 15)];
  return h;
};

const emptyTable = (): void => {
  kept = 0;
  if (++stamp === 0x40000000) {
    tableStamp.fill(0);
    stamp = 1;
  }
};

const save = (count: number, pips: number): void => {
  if (count < maxMoves || pips < maxPips) return;
  if (count > maxMoves || pips > maxPips) emptyTable();
  maxMoves = count;
  maxPips = pips;
  if (stopWhenFull && count === (dice[2] !== 0 ? 4 : 2)) full = true;
  const h = Math.imul(hash, 0x9e3779b1);
  let slot = (h ^ (h >>> 19)) & TABLE_MASK;
  for (; tableStamp[slot] === stamp; slot = (slot + 1) & TABLE_MASK) {
    const at = tableEntry[slot] * BOARD_WORDS;
    let w = 0;
    while (w < BOARD_WORDS && keptWords[at + w] === boardWords[w]) w++;
    if (w === BOARD_WORDS) return;
  }
  tableStamp[slot] = stamp;
  tableEntry[slot] = kept;
  const at = kept * BOARD_WORDS;
  for (let w = 0; w < BOARD_WORDS; w++) keptWords[at + w] = boardWords[w];
  for (let k = 0; k < 3 * count; k++) keptSteps[kept * 12 + k] = seq[k];
  if (++kept >= PLAY_BOUND) throw new Error('Move generation exceeded the gnubg incomplete-move bound.');
};

/**
 * Plays die n and those after it from the board, checkers at `start` or
 * below only (a double moves its checkers in falling order); `occupied`
 * holds bit i for each own index i with a checker. Answers true when the
 * sequence has ended here (no die left or none playable).
 */
const search = (n: number, start: number, pips: number, occupied: number): boolean => {
  const d = n > 3 ? 0 : dice[n];
  if (d === 0) return true;
  if (board[OWN + BAR] > 0) {
    if (board[d - 1] >= 2) return true;
    stepAndSearch(n, BAR, d, 23, pips, occupied);
    return false;
  }
  const isDouble = dice[2] !== 0;
  const top = 31 - Math.clz32(occupied);
  let moved = false;
  for (let left = occupied & ((2 << start) - 1); left !== 0 && !full;) {
    const i = 31 - Math.clz32(left);
    left ^= 1 << i;
    if (!mayStep(board, i, d, top)) continue;
    moved = true;
    stepAndSearch(n, i, d, isDouble ? i : 23, pips, occupied);
  }
  return !moved;
};

/** Steps the checker on index i by die n's d, searches on from there, and steps it back. */
const stepAndSearch = (n: number, i: number, d: number, start: number, pips: number, occupied: number): void => {
  const before = hash;
  const hit = makeStep(board, i, d);
  hash ^= stepFlips(i, i - d, hit);
  seq[3 * n] = i;
  seq[3 * n + 1] = i - d;
  seq[3 * n + 2] = d;
  let next = board[OWN + i] === 0 ? occupied ^ (1 << i) : occupied;
  if (i >= d) next |= 1 << (i - d);
  if (search(n + 1, start, pips + d, next)) save(n + 1, pips + d);
  unmakeStep(board, i, d, hit);
  hash = before;
};

const isDie = (d: number): boolean => Number.isInteger(d) && d >= 1 && d <= 6;

/**
 * Finds every distinct board the roll's legal plays reach, into `found`:
 * as many dice as can be played, and of those the most pips. With
 * `untilFull` it stops at the first play that uses every die, for callers
 * that only ask how much must be played.
 */
export const searchPlays = (points: Points, side: Side, die1: number, die2: number, untilFull: boolean): void => {
  emptyTable();
  maxMoves = 0;
  maxPips = 0;
  stopWhenFull = untilFull;
  full = false;
  if ((side === 'top' || side === 'bottom') && isDie(die1) && isDie(die2)) {
    loadBoard(board, points, side);
    hash = 0;
    let occupied = 0;
    for (let i = 0; i <= BAR; i++) if (board[OWN + i] > 0) occupied |= 1 << i;
    if (die1 === die2) {
      dice.fill(die1);
      search(0, 23, 0, occupied);
    } else {
      dice.fill(0);
      dice[0] = die1;
      dice[1] = die2;
      search(0, 23, 0, occupied);
      if (!full) {
        dice[0] = die2;
        dice[1] = die1;
        search(0, 23, 0, occupied);
      }
    }
  }
  found.count = kept;
  found.dice = maxMoves;
};
