// The board as the mover sees it, and the rules of one checker step on it:
// the one place where the searches for plays and for turn steps learn what
// a die may do.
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
