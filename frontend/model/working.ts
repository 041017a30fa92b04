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
// keeps each distinct board a complete play reaches once. Beside the board it
// keeps the board's result in four words, which is all that can differ
// between two plays from the same start: the mover's 25 counts a nibble each
// (points 1-8, 9-16, 17-24, then the bar), and above the bar's nibble a bit
// for each own index where an opponent's blot was hit, which fixes the
// opponent's half. The kept results sit in one flat array, found again
// through an open-addressed table on a hash of those words. Nothing is
// allocated per step or per leaf, and all of it is reused from call to call
// (the page runs on one thread). It lives beside the step rules so that its
// inner loop calls nothing in another module.

/** More distinct plays than any roll can have (gnubg's bound for its own list). */
export const PLAY_BOUND = 3875;
/** Words of a kept play: its four result words, then its steps. */
export const PLAY_WORDS = 5;

/** The plays the last `searchPlays` kept, in the generator's order. */
export interface FoundPlays {
  /** How many plays were kept. */
  count: number;
  /** How many dice every kept play uses. */
  dice: number;
  /**
   * The start board in words [0, BOARD_WORDS), then play p in the
   * PLAY_WORDS from BOARD_WORDS + p * PLAY_WORDS: its result words, then its
   * steps a byte each from the lowest, as from index * 7 + die.
   */
  readonly words: Int32Array;
}

export const found: FoundPlays = {
  count: 0,
  dice: 0,
  words: new Int32Array(BOARD_WORDS + PLAY_BOUND * PLAY_WORDS),
};

/** Fills `b` with the board after the play whose record starts at word `at` of `words`, which start as `found.words` do. */
export const resultBoard = (b: Int8Array, words: ArrayLike<number>, at: number): Int8Array => {
  const start = new Int32Array(b.buffer, b.byteOffset, BOARD_WORDS);
  for (let w = 0; w < BOARD_WORDS; w++) start[w] = words[w];
  const hits = words[at + 3] >>> 4;
  for (let t = 0; t < 24; t++)
    if ((hits >>> t) & 1) {
      b[23 - t] = 0;
      b[BAR]++;
    }
  for (let i = 0; i <= BAR; i++) b[OWN + i] = (words[at + (i >> 3)] >>> ((i & 7) << 2)) & 15;
  return b;
};

const board = newBoard();
const dice = new Int8Array(4);
const result = new Int32Array(4);
const keptWords = found.words;
const TABLE_BITS = 13; // twice the bound, so probes stay short
const TABLE_MASK = (1 << TABLE_BITS) - 1;
const tableEntry = new Int32Array(1 << TABLE_BITS);
// An entry is live when it carries the current stamp: a new stamp empties the table.
const tableStamp = new Int32Array(1 << TABLE_BITS);
let stamp = 0;
let kept = 0;
let diceCount = 0;
let maxMoves = 0;
let maxPips = 0;
// Set once a play uses every die, for callers that only ask how much must be played.
let stopWhenFull = false;
let full = false;

const emptyTable = (): void => {
  kept = 0;
  if (++stamp === 0x40000000) {
    tableStamp.fill(0);
    stamp = 1;
  }
};

const save = (count: number, pips: number, steps: number): void => {
  if (count < maxMoves || pips < maxPips) return;
  if (count > maxMoves || pips > maxPips) emptyTable();
  maxMoves = count;
  maxPips = pips;
  if (stopWhenFull && count === diceCount) full = true;
  const r0 = result[0],
    r1 = result[1],
    r2 = result[2],
    r3 = result[3];
  let h = Math.imul(r0 ^ Math.imul(r1, 0x85ebca6b) ^ Math.imul(r2, 0xc2b2ae35) ^ Math.imul(r3, 0x27d4eb2f), 0x9e3779b1);
  h ^= h >>> 15;
  let slot = (h ^ (h >>> 13)) & TABLE_MASK;
  for (; tableStamp[slot] === stamp; slot = (slot + 1) & TABLE_MASK) {
    const at = BOARD_WORDS + tableEntry[slot] * PLAY_WORDS;
    if (keptWords[at] === r0 && keptWords[at + 1] === r1 && keptWords[at + 2] === r2 && keptWords[at + 3] === r3)
      return;
  }
  tableStamp[slot] = stamp;
  tableEntry[slot] = kept;
  const at = BOARD_WORDS + kept * PLAY_WORDS;
  keptWords[at] = r0;
  keptWords[at + 1] = r1;
  keptWords[at + 2] = r2;
  keptWords[at + 3] = r3;
  keptWords[at + 4] = steps;
  if (++kept >= PLAY_BOUND) throw new Error('Move generation exceeded the gnubg incomplete-move bound.');
};

/**
 * Plays die n and those after it from the board, checkers at `start` or
 * below only (a double moves its checkers in falling order); `occupied`
 * holds bit i for each own index i with a checker, `steps` the steps so far.
 * Answers true when the sequence has ended here (no die playable).
 */
const search = (n: number, start: number, pips: number, occupied: number, steps: number): boolean => {
  const d = dice[n];
  if (board[OWN + BAR] > 0) {
    if (board[d - 1] >= 2) return true;
    stepAndSearch(n, BAR, d, 23, pips, occupied, steps);
    return false;
  }
  const top = 31 - Math.clz32(occupied);
  let moved = false;
  for (let left = occupied & ((2 << start) - 1); left !== 0 && !full;) {
    const i = 31 - Math.clz32(left);
    left ^= 1 << i;
    if (!mayStep(board, i, d, top)) continue;
    moved = true;
    stepAndSearch(n, i, d, diceCount === 4 ? i : 23, pips, occupied, steps);
  }
  return !moved;
};

/** Steps the checker on index i by die n's d, searches on from there, and steps it back. */
const stepAndSearch = (
  n: number,
  i: number,
  d: number,
  start: number,
  pips: number,
  occupied: number,
  steps: number,
): void => {
  const hit = makeStep(board, i, d);
  const t = i - d;
  result[i >> 3] -= 1 << ((i & 7) << 2);
  if (t >= 0) {
    result[t >> 3] += 1 << ((t & 7) << 2);
    if (hit) result[3] |= 16 << t;
  }
  let next = board[OWN + i] === 0 ? occupied ^ (1 << i) : occupied;
  if (t >= 0) next |= 1 << t;
  const played = steps | ((i * 7 + d) << (8 * n));
  // After the last die the play is complete: no search is needed to say so.
  if (n + 1 === diceCount || search(n + 1, start, pips + d, next, played)) save(n + 1, pips + d, played);
  unmakeStep(board, i, d, hit);
  result[i >> 3] += 1 << ((i & 7) << 2);
  if (t >= 0) {
    result[t >> 3] -= 1 << ((t & 7) << 2);
    if (hit) result[3] &= ~(16 << t);
  }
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
    new Int8Array(keptWords.buffer, 0, BOARD_BYTES).set(board);
    result.fill(0);
    let occupied = 0;
    for (let i = 0; i <= BAR; i++) {
      result[i >> 3] |= board[OWN + i] << ((i & 7) << 2);
      if (board[OWN + i] > 0) occupied |= 1 << i;
    }
    if (die1 === die2) {
      diceCount = 4;
      dice.fill(die1);
      search(0, 23, 0, occupied, 0);
    } else {
      diceCount = 2;
      dice[0] = die1;
      dice[1] = die2;
      search(0, 23, 0, occupied, 0);
      if (!full) {
        dice[0] = die2;
        dice[1] = die1;
        search(0, 23, 0, occupied, 0);
      }
    }
  }
  found.count = kept;
  found.dice = maxMoves;
};
