import { describe, expect, test } from 'vitest';
import { boardKey, legalPlays, startPosition, type Points, type Position, type Side, type Slot } from '../model';
import {
  applyStepResult,
  applyWholePlay,
  completedPlay,
  continuationsOf,
  fillTargetPoint,
  isTurnComplete,
  makePoint,
  moveCheckerToTarget,
  moveUsingDie,
  moveUsingFirstUnusedDie,
  newTurnSession,
  notationOfSteps,
  positionBeforeTurn,
  rollOfEntry,
  setTurnDice,
  swapDiceOrder,
  undoAllSteps,
  undoLastStep,
  WholePlayError,
  type TurnSession,
} from './turnEntry';

const board = (spec: Record<number, [Side, number]>): Points => {
  const out: Slot[] = Array.from({ length: 26 }, () => ({ owner: null, count: 0 }));
  for (const [slot, [owner, count]] of Object.entries(spec)) out[Number(slot)] = { owner, count };
  return out;
};

const rolled = (points: Points, turn: Side, d1: number, d2: number): TurnSession =>
  setTurnDice(newTurnSession({ ...startPosition(), points, turn }), d1, d2);

const opening = (d1: number, d2: number) => rolled(startPosition().points, 'bottom', d1, d2);

const count = (s: TurnSession, slot: number) => s.position.points[slot].count;

describe('setTurnDice', () => {
  test('an opening double changes nothing; the higher die1 gives Bottom the turn', () => {
    const s = newTurnSession(startPosition());
    expect(setTurnDice(s, 4, 4)).toBe(s);
    const b = setTurnDice(s, 5, 2);
    expect(b.position.turn).toBe('bottom');
    expect(b.entry.diceOrder).toEqual([5, 2]);
    expect(setTurnDice(s, 2, 5).position.turn).toBe('top');
  });
});

describe('step operations', () => {
  test('a click plays the other die when the first cannot be played from that point', () => {
    // Bottom 6-1, the 6 from 8 lands on Top's made 2-point.
    const s = rolled(board({ 8: ['bottom', 2], 2: ['top', 2], 13: ['bottom', 13] }), 'bottom', 6, 1);
    const r = moveUsingFirstUnusedDie(s.entry, s.position.points, 'bottom', false, 8);
    expect(r.moves.map((m) => [m.from, m.to, m.die])).toEqual([[8, 7, 1]]);
    expect(r.state.diceOrder).toEqual([6]);
  });

  test('after the left die is played, moveUsingDie with it does nothing', () => {
    const s = opening(6, 1);
    const r = moveUsingDie(s.entry, s.position.points, 'bottom', false, 13, 6);
    const again = moveUsingDie(r.state, r.points, 'bottom', false, 13, 6);
    expect(again.moves).toEqual([]);
    expect(again.state).toBe(r.state);
  });

  test('undo gives a double its die back and keeps the swapped order', () => {
    let s = opening(3, 3);
    let r = moveUsingFirstUnusedDie(s.entry, s.position.points, 'bottom', false, 24);
    r = undoLastStep(r.state, r.points, 'bottom');
    expect(r.state.diceOrder).toEqual([3, 3, 3, 3]);
    s = opening(5, 2);
    const swapped = swapDiceOrder(s.entry);
    expect(swapped.diceOrder).toEqual([2, 5]);
    r = moveUsingFirstUnusedDie(swapped, s.position.points, 'bottom', false, 13);
    expect(r.moves[0].die).toBe(2);
    r = undoLastStep(r.state, r.points, 'bottom');
    expect(r.state.diceOrder).toEqual([2, 5]);
    expect(boardKey(r.points, 'bottom')).toBe(boardKey(s.position.points, 'bottom'));
  });

  test('with a checker on the bar and 6-3, the 6 may come first while the 3 enters', () => {
    const points = board({
      25: ['bottom', 1],
      13: ['bottom', 14],
      19: ['top', 2],
      20: ['top', 2],
      21: ['top', 2],
      23: ['top', 2],
      24: ['top', 2],
    });
    const s = rolled(points, 'bottom', 6, 3);
    const r = moveUsingDie(s.entry, s.position.points, 'bottom', false, 13, 6);
    expect(r.moves.map((m) => [m.from, m.to])).toEqual([[13, 7]]);
    const two = rolled(board({ 25: ['bottom', 2], 13: ['bottom', 13] }), 'bottom', 6, 3);
    expect(moveUsingDie(two.entry, two.position.points, 'bottom', false, 13, 6).moves).toEqual([]);
  });

  test('makePoint is all or nothing; fillTargetPoint brings two single dice to an empty point', () => {
    const s = opening(3, 1);
    const made = makePoint(s.entry, s.position.points, 'bottom', false, 5);
    expect(made.moves.map((m) => [m.from, m.to])).toEqual([
      [8, 5],
      [6, 5],
    ]);
    expect(makePoint(s.entry, s.position.points, 'bottom', false, 6).moves).toEqual([]);
    const filled = fillTargetPoint(s.entry, s.position.points, 'bottom', false, 5);
    expect(filled.moves).toHaveLength(2);
    // No single die reaches 4 from anywhere but 8 (4 away): one checker by both dice from 8.
    const both = fillTargetPoint(opening(6, 5).entry, startPosition().points, 'bottom', false, 2);
    expect(both.moves.map((m) => [m.from, m.to])).toEqual([[8, 2]]);
  });

  test('a drag two dice away lands through the open intermediate point', () => {
    const s = opening(6, 5);
    const r = moveCheckerToTarget(s.entry, s.position.points, 'bottom', false, 24, 13);
    expect(r.moves.map((m) => [m.from, m.to, m.die])).toEqual([
      [24, 18, 6],
      [18, 13, 5],
    ]);
  });

  test('rollOfEntry keeps the roll of a finished entry and gives 0-0 for none', () => {
    const s = opening(6, 5);
    const r = moveCheckerToTarget(s.entry, s.position.points, 'bottom', false, 24, 13);
    expect(rollOfEntry(r.state)).toEqual([6, 5]);
    expect(continuationsOf(r.state, r.points, 'bottom').moves).toEqual([]);
    expect(rollOfEntry(newTurnSession(startPosition()).entry)).toEqual([0, 0]);
  });

  test('notation of no steps is empty', () => {
    expect(notationOfSteps(startPosition().points, 'bottom', [])).toBe('');
  });
});

describe('a play entered out of order', () => {
  // Bottom on the bar with 6-5: 13/7 first is allowed because the 5 still enters.
  const points = board({ 25: ['bottom', 1], 13: ['bottom', 14], 19: ['top', 2], 22: ['top', 1] });

  test('completes to the legal play whose moves replay in their own order', () => {
    let s = rolled(points, 'bottom', 6, 5);
    s = applyStepResult(s, moveUsingDie(s.entry, s.position.points, 'bottom', false, 13, 6)).session;
    s = applyStepResult(s, moveUsingDie(s.entry, s.position.points, 'bottom', false, 25, 5)).session;
    expect(s.entry.applied.map((a) => a.from)).toEqual([13, 25]);
    expect(isTurnComplete(s)).toBe(true);
    const play = completedPlay(s);
    expect(play?.[0].from).toBe(25);
    const again = applyWholePlay(rolled(points, 'bottom', 6, 5), play ?? []);
    expect(boardKey(again.position.points, 'bottom')).toBe(boardKey(s.position.points, 'bottom'));
  });

  test('applying the entry order whole fails loudly instead of skipping the blocked move', () => {
    const s = rolled(points, 'bottom', 6, 5);
    expect(() =>
      applyWholePlay(s, [
        { from: 13, to: 7, die: 6 },
        { from: 25, to: 20, die: 5 },
      ]),
    ).toThrow(WholePlayError);
  });

  test('a Top move from 25 takes the checker from slot 0', () => {
    const s = rolled(board({ 0: ['top', 1], 12: ['top', 14] }), 'top', 3, 1);
    const r = applyWholePlay(s, [
      { from: 25, to: 3, die: 3 },
      { from: 12, to: 13, die: 1 },
    ]);
    expect(count(r, 0)).toBe(0);
    expect(count(r, 3)).toBe(1);
    expect(r.entry.movesCompleted).toBe(true);
  });
});

// A small deterministic generator, so a failing run can be replayed.
const rng = (seed: number) => () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x80000000;
};

const randomBoard = (next: () => number): Points => {
  const out: Slot[] = Array.from({ length: 26 }, () => ({ owner: null, count: 0 }));
  const place = (side: Side) => {
    let left = 15 - Math.floor(next() * 4);
    while (left > 0) {
      const slot = next() < 0.06 ? (side === 'bottom' ? 25 : 0) : 1 + Math.floor(next() * 24);
      const s = out[slot];
      if (s.owner && s.owner !== side) continue;
      const n = Math.min(left, 1 + Math.floor(next() * 3));
      out[slot] = { owner: side, count: s.count + n };
      left -= n;
    }
  };
  place('bottom');
  place('top');
  return out;
};

describe('property: entered turns complete to a legal play', () => {
  test('random clicks, drags, undos and swaps always end on a member of legalPlays', () => {
    const next = rng(20260515);
    let checked = 0;
    for (let game = 0; game < 400; game++) {
      const side: Side = next() < 0.5 ? 'bottom' : 'top';
      const d1 = 1 + Math.floor(next() * 6);
      const d2 = 1 + Math.floor(next() * 6);
      const start: Position = {
        ...startPosition(),
        points: game % 5 === 0 ? startPosition().points : randomBoard(next),
        turn: side,
      };
      let s = setTurnDice(newTurnSession(start), d1, d2);
      const plays = legalPlays(start.points, side, d1, d2);
      for (let guard = 0; guard < 60 && !isTurnComplete(s); guard++) {
        const pick = next();
        const slot = Math.floor(next() * 26);
        const target = Math.floor(next() * 26);
        const { entry, position } = s;
        const r =
          pick < 0.45
            ? moveUsingFirstUnusedDie(entry, position.points, side, false, slot)
            : pick < 0.7
              ? moveCheckerToTarget(entry, position.points, side, false, slot, target)
              : pick < 0.8
                ? fillTargetPoint(entry, position.points, side, false, target)
                : pick < 0.87
                  ? makePoint(entry, position.points, side, false, target)
                  : pick < 0.94
                    ? undoLastStep(entry, position.points, side)
                    : { state: swapDiceOrder(entry), points: position.points, moves: [] };
        s = applyStepResult(s, r).session;
        expect(boardKey(positionBeforeTurn(s.entry, s.position.points, side), side)).toBe(boardKey(start.points, side));
      }
      if (!isTurnComplete(s)) continue;
      checked++;
      const play = completedPlay(s);
      if (plays.length === 0) {
        expect(s.entry.applied).toEqual([]);
        continue;
      }
      expect(play).toBeDefined();
      expect(plays.some((p) => JSON.stringify(p.moves) === JSON.stringify(play))).toBe(true);
      // The canonical moves replay move by move to the board entered.
      const replayed = applyWholePlay(setTurnDice(newTurnSession(start), d1, d2), play ?? []);
      expect(boardKey(replayed.position.points, side)).toBe(boardKey(s.position.points, side));
      const undone = undoAllSteps(s.entry, s.position.points, side);
      expect(boardKey(undone.points, side)).toBe(boardKey(start.points, side));
    }
    expect(checked).toBeGreaterThan(200);
  }, 60_000);
});
