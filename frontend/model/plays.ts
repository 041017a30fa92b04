// Every legal play of a roll, one per distinct resulting board, found the way
// GNU Backgammon's generator finds them so that engine move lists map onto
// ours by result key.
import type { LegalPlay, PlayMove, Points, Side, Step } from './types';
import { BAR, BOARD_WORDS, OWN, highestChecker, loadBoard, makeStep, mayStep, newBoard, unmakeStep } from './working';

// playResultKey and the notation work on the board seen by the mover as two
// arrays of 25 counts, index i the owner's own point i + 1, index 24 the
// owner's bar.
type Counts = Int8Array;

const PLAY_BOUND = 3875;

/** Builds [opponent, mover] counts from the slots. */
export const workingBoard = (points: Points, side: Side): [Counts, Counts] => {
  const b = loadBoard(newBoard(), points, side);
  return [b.slice(0, 25), b.slice(OWN, OWN + 25)];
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

// The search steps one working board forward and back again, and keeps each
// distinct resulting board once: the boards of the kept plays sit in one
// flat array, found again through an open-addressed table on a hash of their
// words. Nothing is allocated per step or per leaf; a play's moves and key
// are built only for the plays kept at the end. All of it is reused from
// call to call (the page runs on one thread).
const board = newBoard();
const words = new Int32Array(board.buffer);
const dice = new Int8Array(4);
const seq = new Int8Array(12); // from, to, die triples of the sequence being searched
const keptWords = new Int32Array(PLAY_BOUND * BOARD_WORDS);
const keptBytes = new Uint8Array(keptWords.buffer);
const keptMoves = new Int8Array(PLAY_BOUND * 12);
const keptCount = new Uint8Array(PLAY_BOUND);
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

const emptyTable = () => {
  kept = 0;
  if (++stamp === 0x40000000) {
    tableStamp.fill(0);
    stamp = 1;
  }
};

const save = (count: number, pips: number) => {
  if (count < maxMoves || pips < maxPips) return;
  if (count > maxMoves || pips > maxPips) emptyTable();
  maxMoves = count;
  maxPips = pips;
  if (stopWhenFull && count === (dice[2] !== 0 ? 4 : 2)) full = true;
  let h = 0;
  for (let w = 0; w < BOARD_WORDS; w++) {
    h = Math.imul(h ^ words[w], 0x9e3779b1);
    h ^= h >>> 15;
  }
  let slot = (h ^ (h >>> TABLE_BITS)) & TABLE_MASK;
  for (; tableStamp[slot] === stamp; slot = (slot + 1) & TABLE_MASK) {
    const at = tableEntry[slot] * BOARD_WORDS;
    let w = 0;
    while (w < BOARD_WORDS && keptWords[at + w] === words[w]) w++;
    if (w === BOARD_WORDS) return;
  }
  tableStamp[slot] = stamp;
  tableEntry[slot] = kept;
  keptWords.set(words, kept * BOARD_WORDS);
  for (let k = 0; k < 3 * count; k++) keptMoves[kept * 12 + k] = seq[k];
  keptCount[kept] = count;
  if (++kept >= PLAY_BOUND) throw new Error('Move generation exceeded the gnubg incomplete-move bound.');
};

/** Answers true when the sequence has ended here (no die left or none playable). */
const search = (n: number, start: number, pips: number): boolean => {
  const d = n > 3 ? 0 : dice[n];
  if (d === 0) return true;
  const isDouble = dice[2] !== 0;
  if (board[OWN + BAR] > 0) {
    if (board[d - 1] >= 2) return true;
    const hit = makeStep(board, BAR, d);
    seq[3 * n] = BAR;
    seq[3 * n + 1] = BAR - d;
    seq[3 * n + 2] = d;
    if (search(n + 1, 23, pips + d)) save(n + 1, pips + d);
    unmakeStep(board, BAR, d, hit);
    return false;
  }
  let moved = false;
  let top = -2; // found on the first bear-off tried
  for (let i = start; i >= 0 && !full; i--) {
    if (board[OWN + i] <= 0) continue;
    if (i < d && top === -2) top = highestChecker(board);
    if (!mayStep(board, i, d, top)) continue;
    moved = true;
    const hit = makeStep(board, i, d);
    seq[3 * n] = i;
    seq[3 * n + 1] = i - d;
    seq[3 * n + 2] = d;
    if (search(n + 1, isDouble ? i : 23, pips + d)) save(n + 1, pips + d);
    unmakeStep(board, i, d, hit);
  }
  return !moved;
};

const isDie = (d: number): boolean => Number.isInteger(d) && d >= 1 && d <= 6;

/** Runs the search for the roll; the kept plays stay in the scratch arrays. */
const searchPlays = (points: Points, side: Side, die1: number, die2: number, untilFull: boolean): void => {
  emptyTable();
  maxMoves = 0;
  maxPips = 0;
  stopWhenFull = untilFull;
  full = false;
  if ((side !== 'top' && side !== 'bottom') || !isDie(die1) || !isDie(die2)) return;
  loadBoard(board, points, side);
  if (die1 === die2) {
    dice.fill(die1);
    search(0, 23, 0);
    return;
  }
  dice.fill(0);
  dice[0] = die1;
  dice[1] = die2;
  search(0, 23, 0);
  if (full) return;
  dice[0] = die2;
  dice[1] = die1;
  search(0, 23, 0);
};

// The counts are below 128, so each is its own character.
const keptKey = (p: number): string => {
  const at = p * 4 * BOARD_WORDS;
  return String.fromCharCode.apply(null, keptBytes.subarray(at, at + 50) as unknown as number[]);
};

const slotOfIndex = (i: number, side: Side): number => (side === 'bottom' ? i + 1 : 24 - i);

/** Every legal play of the roll for the side, in the generator's order. */
export const legalPlays = (points: Points, side: Side, die1: number, die2: number): LegalPlay[] => {
  searchPlays(points, side, die1, die2, false);
  const out: LegalPlay[] = new Array(kept);
  for (let p = 0; p < kept; p++) {
    const count = keptCount[p];
    const moves: PlayMove[] = new Array(count);
    for (let k = 0; k < count; k++) {
      const from = keptMoves[12 * p + 3 * k];
      const to = keptMoves[12 * p + 3 * k + 1];
      moves[k] = {
        from: from === BAR ? 25 : slotOfIndex(from, side),
        to: to < 0 ? 0 : slotOfIndex(to, side),
        die: keptMoves[12 * p + 3 * k + 2],
      };
    }
    out[p] = { moves, resultKey: keptKey(p) };
  }
  return out;
};

/**
 * How many dice every legal play of the roll uses, and when that is one die
 * of a non-double, which one (else 0): what a complete sequence of single
 * steps must play.
 */
export const playedDice = (points: Points, side: Side, die1: number, die2: number): { count: number; die: number } => {
  searchPlays(points, side, die1, die2, true);
  return { count: maxMoves, die: maxMoves === 1 && die1 !== die2 ? keptMoves[2] : 0 };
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
