// Every legal play of a roll, one per distinct resulting board, found the way
// GNU Backgammon's generator finds them so that engine move lists map onto
// ours by result key.
import type { LegalPlay, PlayMove, Points, Side, Step } from './types';
import {
  BAR,
  BOARD_WORDS,
  OWN,
  PLAY_WORDS,
  found,
  loadBoard,
  makeStep,
  newBoard,
  resultBoard,
  searchPlays,
} from './working';

// The notation reads the board seen by the mover as two arrays of 25 counts,
// index i the owner's own point i + 1, index 24 the owner's bar.
type Counts = Int8Array;

/** Builds [opponent, mover] counts from the slots. */
export const workingBoard = (points: Points, side: Side): [Counts, Counts] => {
  const b = loadBoard(newBoard(), points, side);
  return [b.subarray(0, 25), b.subarray(OWN, OWN + 25)];
};

// A result key is the 52 bytes of the working board after the play read as
// 26 UTF-16 code units. Every count is below 16, so no unit is a surrogate.
const KEY_UNITS = 26;
const keyOf = (u: Uint16Array, at: number): string =>
  String.fromCharCode(
    u[at],
    u[at + 1],
    u[at + 2],
    u[at + 3],
    u[at + 4],
    u[at + 5],
    u[at + 6],
    u[at + 7],
    u[at + 8],
    u[at + 9],
    u[at + 10],
    u[at + 11],
    u[at + 12],
    u[at + 13],
    u[at + 14],
    u[at + 15],
    u[at + 16],
    u[at + 17],
    u[at + 18],
    u[at + 19],
    u[at + 20],
    u[at + 21],
    u[at + 22],
    u[at + 23],
    u[at + 24],
    u[at + 25],
  );

/** The result key of a working board. */
const boardKey = (b: Int8Array): string => keyOf(new Uint16Array(b.buffer, b.byteOffset, KEY_UNITS), 0);

/** The result key of a board as it stands, for comparing with `LegalPlay.resultKey`. */
export const boardResultKey = (points: Points, side: Side): string => boardKey(loadBoard(newBoard(), points, side));

// A play's moves are shared, unchangeable objects: one per side, checker
// index and die, made once.
const moveTable = (side: Side): readonly PlayMove[] => {
  const slot = (i: number) => (side === 'bottom' ? i + 1 : 24 - i);
  const table: PlayMove[] = [];
  for (let i = 0; i <= BAR; i++)
    for (let die = 0; die <= 6; die++)
      table.push(Object.freeze({ from: i === BAR ? 25 : slot(i), to: i - die < 0 ? 0 : slot(i - die), die }));
  return table;
};
const MOVES: Record<Side, readonly PlayMove[]> = { bottom: moveTable('bottom'), top: moveTable('top') };

// A play's moves and result key are made when first asked for, from one
// copy of the search's records taken per search: most callers look at few of
// the plays, and a search that made every play's moves up front spent more
// time allocating than searching.
interface Batch {
  readonly table: readonly PlayMove[];
  readonly dice: number;
  /** The start board, then each play's record, as in `found.words`. */
  readonly words: readonly number[];
}

const keyBoard = newBoard();
const keyUnits = new Uint16Array(keyBoard.buffer, 0, KEY_UNITS);

class FoundPlay implements LegalPlay {
  private made: readonly PlayMove[] | undefined = undefined;
  private key: string | undefined = undefined;

  constructor(
    private readonly batch: Batch,
    private readonly index: number,
  ) {}

  get moves(): readonly PlayMove[] {
    if (this.made) return this.made;
    const { table, dice, words } = this.batch;
    const steps = words[BOARD_WORDS + this.index * PLAY_WORDS + 4];
    const moves: PlayMove[] = new Array(dice);
    for (let k = 0; k < dice; k++) moves[k] = table[(steps >>> (8 * k)) & 0xff];
    return (this.made = moves);
  }

  get resultKey(): string {
    if (this.key === undefined) {
      resultBoard(keyBoard, this.batch.words, BOARD_WORDS + this.index * PLAY_WORDS);
      this.key = keyOf(keyUnits, 0);
    }
    return this.key;
  }
}

// A plain array: a typed copy per search costs a separate allocation outside
// the heap, which took longer than the search of a short roll.
const copyWords = (n: number): number[] => {
  const words = found.words;
  const out: number[] = new Array(n);
  for (let k = 0; k < n; k++) out[k] = words[k];
  return out;
};

/** Every legal play of the roll for the side, in the generator's order. */
export const legalPlays = (points: Points, side: Side, die1: number, die2: number): LegalPlay[] => {
  searchPlays(points, side, die1, die2, false);
  const { count, dice } = found;
  const batch: Batch = {
    table: MOVES[side] ?? MOVES.bottom,
    dice,
    words: copyWords(BOARD_WORDS + count * PLAY_WORDS),
  };
  const out: LegalPlay[] = new Array(count);
  for (let p = 0; p < count; p++) out[p] = new FoundPlay(batch, p);
  return out;
};

/**
 * How many dice every legal play of the roll uses, and when that is one die
 * of a non-double, which one (else 0): what a complete sequence of single
 * steps must play.
 */
export const playedDice = (points: Points, side: Side, die1: number, die2: number): { count: number; die: number } => {
  searchPlays(points, side, die1, die2, true);
  return { count: found.dice, die: found.dice === 1 && die1 !== die2 ? (found.words[BOARD_WORDS + 4] & 0xff) % 7 : 0 };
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
  const b = loadBoard(newBoard(), points, side);
  for (const [from, to] of pairs) {
    if (!Number.isInteger(from) || !Number.isInteger(to)) return null;
    const n = from === 25 ? 24 : from - 1;
    const t = to === 0 ? -1 : to - 1;
    if (n < 0 || n > 24 || !(t < n)) return null;
    const a = n - t;
    if (b[OWN + n] <= 0) {
      if (n + a > 24 || b[OWN + n + a] <= 0) return null;
      makeStep(b, n + a, a);
      if (b[OWN + n] <= 0) return null;
    }
    makeStep(b, n, a);
  }
  return boardKey(b);
};
