// The single steps of a roll in every order, for entering a turn one checker
// at a time. A checker elsewhere may move before a bar checker enters as long
// as the dice left can still bring every bar checker in.
import { applyStep, barSlot, canClearBar } from './position';
import type { NextSteps, Points, Side, Step } from './types';

// The steps so far are a chain back to the root, copied out only for a
// finished sequence: the search meets tens of thousands of nodes.
interface Chain {
  readonly step: Step;
  readonly parent: Chain | null;
  readonly length: number;
}

interface Node {
  readonly points: Points;
  readonly dice: readonly number[];
  readonly steps: Chain | null;
}

const stepsOf = (chain: Chain | null): Step[] => {
  const out: Step[] = new Array(chain?.length ?? 0);
  for (let c = chain; c; c = c.parent) out[c.length - 1] = c.step;
  return out;
};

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

const children = (node: Node, side: Side): Node[] => {
  const out: Node[] = [];
  const seen = new Set<string>();
  const values = [...new Set(node.dice)];
  const bar = barSlot(side);
  for (const die of values) {
    const rest = without(node.dice, die);
    const waive = canClearBar(node.points, side, rest);
    for (let slot = 0; slot < 26; slot++) {
      const s = node.points[slot];
      if (!s || s.owner !== side || s.count < 1) continue;
      const skipBar = waive && slot !== bar;
      // applyStep runs the same check as checkStep and refuses what it refuses.
      const applied = applyStep(node.points, slot, die, side, false, skipBar);
      if (!applied.moved) continue;
      const step: Step = {
        from: slot,
        to: applied.isBearOff ? 0 : applied.destination,
        die,
        isBearOff: applied.isBearOff,
      };
      const id = `${step.from}:${step.to}:${die}`;
      if (seen.has(id)) continue;
      seen.add(id);
      out.push({
        points: applied.points,
        dice: rest,
        steps: { step, parent: node.steps, length: (node.steps?.length ?? 0) + 1 },
      });
    }
  }
  return out;
};

/** Every complete sequence of steps of the roll, each order kept. */
export const stepSequences = (points: Points, side: Side, die1: number, die2: number): Step[][] => {
  const dice = rollDice(die1, die2);
  if (dice.length === 0) return [];
  const found: Step[][] = [];
  const stack: Node[] = [{ points, dice, steps: null }];
  while (stack.length > 0) {
    const node = stack.pop() as Node;
    const kids = children(node, side);
    if (kids.length === 0) {
      if (node.steps) found.push(stepsOf(node.steps));
      continue;
    }
    for (const k of kids) stack.push(k);
  }
  if (found.length === 0) return [];
  const longest = Math.max(...found.map((s) => s.length));
  let kept = found.filter((s) => s.length === longest);
  if (longest === 1 && die1 !== die2) {
    const high = Math.max(...kept.map((s) => s[0].die));
    kept = kept.filter((s) => s[0].die === high);
  }
  return kept;
};

const memo: { key: string; sequences: Step[][] } = { key: '', sequences: [] };

/** The steps that may come next after `made` steps, given the board before the turn and now. */
export const nextSteps = (
  start: Points,
  side: Side,
  die1: number,
  die2: number,
  current: Points,
  made: number,
): NextSteps => {
  const target = boardKey(current, side);
  // One turn asks many times about the same start board and roll.
  const memoKey = `${boardKey(start, side)}#${die1}#${die2}`;
  if (memo.key !== memoKey) {
    memo.key = memoKey;
    memo.sequences = stepSequences(start, side, die1, die2);
  }
  const moves: Step[] = [];
  const seen = new Set<string>();
  const usable = new Set<number>();
  // Sequences share their first steps: replay each distinct prefix once.
  const reaches = new Map<string, boolean>();
  for (const seq of memo.sequences) {
    if (seq.length <= made) continue;
    let prefix = '';
    for (let k = 0; k < made; k++) prefix += `${seq[k].from}:${seq[k].die},`;
    let matches = reaches.get(prefix);
    if (matches === undefined) {
      let board: Points = start;
      matches = true;
      for (let k = 0; k < made; k++) {
        const r = applyStep(board, seq[k].from, seq[k].die, side, false, true);
        if (!r.moved) {
          matches = false;
          break;
        }
        board = r.points;
      }
      matches = matches && boardKey(board, side) === target;
      reaches.set(prefix, matches);
    }
    if (!matches) continue;
    for (let k = made; k < seq.length; k++) usable.add(seq[k].die);
    const step = seq[made];
    const id = `${step.from}:${step.to}:${step.die}`;
    if (!seen.has(id)) {
      seen.add(id);
      moves.push(step);
    }
  }
  return { moves, dice: [...usable].sort((a, b) => b - a) };
};
