// The single steps of a roll in every order, for entering a turn one checker
// at a time. A checker elsewhere may move before a bar checker enters as long
// as the dice left can still bring every bar checker in.
import { playedDice } from './plays';
import type { NextSteps, Points, Side, Step } from './types';
import {
  BAR,
  OWN,
  highestChecker,
  loadBoard,
  makeStep,
  mayStep,
  newBoard,
  sameBoard,
  slotOfIndex,
  unmakeStep,
} from './working';

/** A text that is equal for equal boards and sides. */
export const boardKey = (points: Points, side: Side): string => {
  let key = side === 'bottom' ? 'b' : 't';
  for (let slot = 0; slot < 26; slot++) {
    const s = points[slot];
    key += '|' + (s?.count ?? 0) + (s?.owner ?? '');
  }
  return key;
};

const rollDice = (die1: number, die2: number): number[] => {
  if (!(die1 >= 1) || !(die2 >= 1)) return [];
  return die1 === die2 ? [die1, die1, die1, die1] : [die1, die2];
};

const without = (dice: readonly number[], value: number): number[] => {
  const i = dice.indexOf(value);
  return i < 0 ? dice.slice() : dice.slice(0, i).concat(dice.slice(i + 1));
};

// Own indices by slot, highest slot first: a node's children are made slot by
// slot upwards and explored last made first, so this is the order in which
// the search meets them.
const DOWN_SLOTS: Record<Side, readonly number[]> = {
  bottom: Array.from({ length: 25 }, (_, k) => 24 - k),
  top: Array.from({ length: 25 }, (_, k) => k),
};

/** True when the other dice can bring in every checker on the mover's bar (each entry needs an open point). */
const barClears = (b: Int8Array, rest: readonly number[]): boolean => {
  let open = 0;
  for (const d of rest) if (b[d - 1] < 2) open++;
  return open >= b[OWN + BAR];
};

type Visit = (i: number, die: number, rest: number[]) => boolean;

/**
 * Calls `visit` for each single step from the node (board `b`, `dice` still
 * to play) in the order the search explores them: die values last seen first,
 * then slots from the highest down. A checker elsewhere may move before one on
 * the bar enters when the other dice can still bring in every bar checker.
 * `visit` answers true to stop; so does the walk.
 */
const eachStep = (b: Int8Array, side: Side, dice: readonly number[], visit: Visit): boolean => {
  const values: number[] = [];
  for (const d of dice) if (!values.includes(d)) values.push(d);
  const onBar = b[OWN + BAR] > 0;
  const top = highestChecker(b);
  for (let v = values.length - 1; v >= 0; v--) {
    const die = values[v];
    const rest = without(dice, die);
    const waived = !onBar || barClears(b, rest);
    for (const i of DOWN_SLOTS[side]) {
      if (b[OWN + i] <= 0 || (i !== BAR && !waived) || !mayStep(b, i, die, top)) continue;
      if (visit(i, die, rest)) return true;
    }
  }
  return false;
};

const stepOf = (i: number, die: number, side: Side): Step => {
  const isBearOff = i - die < 0;
  return { from: slotOfIndex(i, side), to: isBearOff ? 0 : slotOfIndex(i - die, side), die, isBearOff };
};

/** True when `need` more steps can be played from the node, in some order. */
const canPlay = (b: Int8Array, side: Side, dice: readonly number[], need: number): boolean =>
  need <= 0 ||
  eachStep(b, side, dice, (i, die, rest) => {
    const hit = makeStep(b, i, die);
    const ok = canPlay(b, side, rest, need - 1);
    unmakeStep(b, i, die, hit);
    return ok;
  });

/** Every complete sequence of steps of the roll, each order kept. */
export const stepSequences = (points: Points, side: Side, die1: number, die2: number): Step[][] => {
  const dice = rollDice(die1, die2);
  if (dice.length === 0 || (side !== 'top' && side !== 'bottom')) return [];
  const b = loadBoard(newBoard(), points, side);
  const found: Step[][] = [];
  const path: Step[] = [];
  const walk = (rest: readonly number[]) => {
    let children = 0;
    eachStep(b, side, rest, (i, die, after) => {
      children++;
      path.push(stepOf(i, die, side));
      const hit = makeStep(b, i, die);
      walk(after);
      unmakeStep(b, i, die, hit);
      path.pop();
      return false;
    });
    if (children === 0 && path.length > 0) found.push(path.slice());
  };
  walk(dice);
  if (found.length === 0) return [];
  const longest = Math.max(...found.map((s) => s.length));
  let kept = found.filter((s) => s.length === longest);
  if (longest === 1 && die1 !== die2) {
    const high = Math.max(...kept.map((s) => s[0].die));
    kept = kept.filter((s) => s[0].die === high);
  }
  return kept;
};

const NONE: NextSteps = { moves: [], dice: [] };

/** The steps that may come next after `made` steps, given the board before the turn and now. */
export const nextSteps = (
  start: Points,
  side: Side,
  die1: number,
  die2: number,
  current: Points,
  made: number,
): NextSteps => {
  const dice = rollDice(die1, die2);
  if (dice.length === 0 || (side !== 'top' && side !== 'bottom') || !Number.isInteger(made) || made < 0) return NONE;
  // A complete sequence plays as many dice as a legal play does, and a lone
  // die of a non-double is the one the legal plays use.
  const { count, die: lone } = playedDice(start, side, die1, die2);
  if (made >= count) return NONE;
  const b = loadBoard(newBoard(), start, side);
  const target = loadBoard(newBoard(), current, side);
  const moves: Step[] = [];
  const usable = new Set<number>();
  // Prefixes that reach the current board with the same dice left offer the
  // same steps: each set of dice left is looked at once.
  const looked = new Set<string>();
  const atTarget = (rest: readonly number[]) => {
    const left = rest.join();
    if (looked.has(left) || !sameBoard(b, target)) return;
    looked.add(left);
    const before = moves.length;
    eachStep(b, side, rest, (i, die, after) => {
      if (lone !== 0 && die !== lone) return false;
      const hit = makeStep(b, i, die);
      const finishes = canPlay(b, side, after, count - made - 1);
      unmakeStep(b, i, die, hit);
      if (!finishes) return false;
      usable.add(die);
      if (!moves.some((m) => m.from === slotOfIndex(i, side) && m.die === die)) moves.push(stepOf(i, die, side));
      return false;
    });
    // Every die left is played on the way to the end when all of them must be.
    if (moves.length > before && count === dice.length) for (const d of rest) usable.add(d);
  };
  const walk = (rest: readonly number[], depth: number): boolean => {
    if (depth === made) {
      atTarget(rest);
      // With a double every prefix leaves the same dice: one is enough.
      return die1 === die2 && looked.size > 0;
    }
    return eachStep(b, side, rest, (i, die, after) => {
      const hit = makeStep(b, i, die);
      const stop = walk(after, depth + 1);
      unmakeStep(b, i, die, hit);
      return stop;
    });
  };
  walk(dice, 0);
  return { moves, dice: [...usable].sort((a, b) => b - a) };
};
