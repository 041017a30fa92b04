import { describe, expect, test } from 'vitest';
import { startPosition, type Points, type Side, type Slot } from '../model';
import { handleBoardAction, handlePointer, schemeById } from './schemes';
import { applyStepResult, moveUsingFirstUnusedDie, newTurnSession, setTurnDice, type TurnSession } from './turnEntry';

const opening = (d1: number, d2: number): TurnSession =>
  setTurnDice(newTurnSession({ ...startPosition(), turn: 'bottom' }), d1, d2);

const moved = (s: TurnSession, r: { session: TurnSession }) =>
  r.session.position.points.map((p, i) => (p.count !== s.position.points[i].count ? i : -1)).filter((i) => i >= 0);

describe('gestures under each scheme, Bottom 6-1 from the start', () => {
  // slot 13 own, 7 empty, 12 Top's.
  test.each([
    ['Vossel', 'leftClick', 13, [7, 13]],
    ['XG', 'leftClick', 13, [7, 13]],
    ['GNUBG', 'leftClick', 13, [7, 13]],
    ['GNUBG', 'rightClick', 24, [23, 24]],
    ['Vossel', 'ctrlLeftClick', 13, [6, 13]],
    ['XG', 'ctrlLeftClick', 13, [6, 13]],
    ['GNUBG', 'ctrlLeftClick', 13, []],
    ['Vossel', 'leftClick', 7, []],
    ['XG', 'leftClick', 12, []],
    ['Vossel', 'rightClick', 7, [7, 8, 13]],
    ['XG', 'rightClick', 7, []],
    ['GNUBG', 'rightClick', 7, []],
    ['Vossel', 'doubleClick', 7, [7, 8, 13]],
    ['GNUBG', 'doubleClick', 7, []],
    ['XG', 'doubleClick', 6, []],
  ] as const)('%s %s on %i changes %j', (id, gesture, slot, changed) => {
    const s = opening(6, 1);
    expect(moved(s, handlePointer(s, schemeById(id), gesture, slot))).toEqual(changed);
  });

  test('XG right click on an own point swaps the dice; Vossel right click swaps when nothing fills', () => {
    const s = opening(6, 1);
    expect(handlePointer(s, schemeById('XG'), 'rightClick', 13).session.entry.diceOrder).toEqual([1, 6]);
    // From 24 no single die reaches 24 itself, and no run ends there: swap instead.
    expect(handlePointer(s, schemeById('Vossel'), 'rightClick', 24).session.entry.swapped).toBe(true);
  });

  test('dice click: Vossel with 5-5 waits until nothing is left, the others always finalize', () => {
    let s = opening(5, 5);
    const vossel = schemeById('Vossel');
    expect(handlePointer(s, vossel, 'diceClick', 0)).toEqual({ session: s, moves: [] });
    for (const from of [13, 13, 8, 8])
      s = applyStepResult(s, moveUsingFirstUnusedDie(s.entry, s.position.points, 'bottom', false, from)).session;
    expect(handlePointer(s, vossel, 'diceClick', 0).shortcut).toBe('finalize');
    expect(handlePointer(opening(5, 5), schemeById('XG'), 'diceClick', 0).shortcut).toBe('finalize');
    expect(handlePointer(opening(3, 1), schemeById('GNUBG'), 'diceClick', 0).shortcut).toBe('finalize');
  });

  test('nothing moves while the dice need rolling, but Undo still works through handleBoardAction', () => {
    const rolledOnce = opening(6, 1);
    const after = handlePointer(rolledOnce, schemeById('Vossel'), 'leftClick', 13).session;
    const waiting = { ...after, position: { ...after.position, dice: { ...after.position.dice, needsToRoll: true } } };
    expect(handlePointer(waiting, schemeById('Vossel'), 'leftClick', 8).session).toBe(waiting);
    expect(handleBoardAction(waiting, 'Undo').session.entry.applied).toEqual([]);
  });

  test.each(['', 'nope', undefined])('schemeById(%j) is Vossel', (id) => {
    expect(schemeById(id).id).toBe('Vossel');
  });
});

const empty = (): Slot[] => Array.from({ length: 26 }, () => ({ owner: null, count: 0 }));
test('a point the mover holds two of is not made again', () => {
  const points: Points = (() => {
    const p = empty();
    p[6] = { owner: 'bottom' as Side, count: 2 };
    p[13] = { owner: 'bottom' as Side, count: 13 };
    return p;
  })();
  const s = setTurnDice(newTurnSession({ ...startPosition(), points, turn: 'bottom' }), 6, 1);
  expect(handlePointer(s, schemeById('Vossel'), 'doubleClick', 6).moves).toEqual([]);
});
