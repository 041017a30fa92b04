// Boards for tests and benchmarks, written compactly.
import { emptyPoints } from './position';
import type { Points, Slot } from './types';

/** 26 signed counts by slot (Bottom positive, Top negative) as slots. */
export const slotsOf = (signed: readonly number[]): Slot[] => {
  const points = emptyPoints();
  signed.forEach((v, slot) => {
    if (v > 0) points[slot] = { owner: 'bottom', count: v };
    else if (v < 0) points[slot] = { owner: 'top', count: -v };
  });
  return points;
};

/** A board from {slot: signed count}. */
export const board = (spec: Record<number, number>): Slot[] => {
  const signed = new Array<number>(26).fill(0);
  for (const [slot, v] of Object.entries(spec)) signed[Number(slot)] = v;
  return slotsOf(signed);
};

export const signedOf = (points: Points): number[] =>
  points.map((s) => (s.owner === 'bottom' ? s.count : s.owner === 'top' ? -s.count : 0));

/** Fifteen Bottom blots and Top spread thin: the generator's worst case. */
export const blotSpread = (): Slot[] =>
  board({
    24: 1,
    23: 1,
    22: 1,
    21: 1,
    20: 1,
    18: 1,
    16: 1,
    14: 1,
    13: 1,
    11: 1,
    10: 1,
    9: 1,
    7: 1,
    5: 1,
    3: 1,
    1: -3,
    12: -4,
    17: -4,
    19: -4,
  });
