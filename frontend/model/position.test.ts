import { describe, expect, test } from 'vitest';
import { acceptDouble, canDouble, dropResult } from './cube';
import {
  applyGameResult,
  applyStep,
  borneOff,
  canClearBar,
  checkStep,
  freeMove,
  gameResult,
  hasContact,
  isClosedOut,
  isCrawfordGame,
  nextCrawford,
  pipCounts,
  setSlotCount,
  startPosition,
  undoStep,
  winTypeForPoints,
} from './position';
import { board, signedOf } from './testBoards';
import type { BoardLocation, Position, Side } from './types';

const start = startPosition();

describe('board edits', () => {
  test('the starting position has 167 pips a side and nothing off', () => {
    expect(pipCounts(start.points)).toEqual([167, 167]);
    expect(borneOff(start.points)).toEqual([0, 0]);
    expect(start).not.toHaveProperty('crawford');
    expect(start).not.toHaveProperty('resignOffered');
  });

  test.each([
    ['room for 5 of 7 asked', { 6: 10 }, 7, 5],
    ['a full side leaves the slot as it was', { 6: 15, 3: -2 }, 7, -2],
    ['a fraction is taken down', {}, 2.7, 2],
    ['a negative count empties', { 3: 4 }, -3, 0],
    ['zero empties', { 3: 4 }, 0, 0],
  ])('setSlotCount: %s', (_name, spec, count, expected) => {
    const before = board(spec);
    const copy = signedOf(before);
    const after = setSlotCount(before, { slot: 3, player: 'bottom', count });
    expect(signedOf(after)[3]).toBe(expected);
    expect(signedOf(before)).toEqual(copy);
  });

  test('setSlotCount ignores a slot outside the board', () => {
    expect(signedOf(setSlotCount(start.points, { slot: 26, player: 'top', count: 1 }))).toEqual(signedOf(start.points));
  });

  const pt = (slot: number): BoardLocation => ({ kind: 'point', slot });
  test.each<[string, BoardLocation, BoardLocation, Record<number, number> | string, boolean]>([
    ['from an empty point', pt(2), pt(3), 'empty-source', false],
    ['from an empty tray', { kind: 'off', side: 'bottom' }, pt(3), 'empty-source', false],
    ['onto a made point', pt(13), pt(12), 'made-point', false],
    ['onto a blot hits it', pt(13), pt(9), { 13: 4, 9: 1, 0: -1 }, true],
    ["onto Top's bar lands on Bottom's own bar", pt(13), { kind: 'bar', side: 'top' }, { 13: 4, 25: 1 }, false],
    ['onto a tray bears the checker off', pt(13), { kind: 'off', side: 'top' }, { 13: 4 }, false],
    ['onto its own slot changes nothing', pt(13), pt(13), { 13: 5 }, false],
  ])('freeMove %s', (_name, from, to, expected, hit) => {
    const points = board({ 13: 5, 6: 10, 12: -2, 9: -1 });
    const r = freeMove(points, from, to);
    if (typeof expected === 'string') {
      expect(r).toEqual({ ok: false, reason: expected });
      return;
    }
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.hit).toBe(hit);
    const s = signedOf(r.points);
    for (const [slot, v] of Object.entries(expected)) expect(s[Number(slot)]).toBe(v);
  });
});

describe('one checker step', () => {
  test.each<[string, Record<number, number>, number, number, Side, boolean, boolean]>([
    ['bar first', { 25: 1, 13: 1 }, 13, 1, 'bottom', false, false],
    ['bar first waived', { 25: 1, 13: 1 }, 13, 1, 'bottom', true, true],
    ['overshoot from the rearmost point', { 5: 1, 3: 1 }, 5, 6, 'bottom', false, true],
    ['overshoot with a checker behind', { 5: 1, 3: 1 }, 3, 6, 'bottom', false, false],
    ['exact bear-off', { 5: 1, 3: 1 }, 3, 3, 'bottom', false, true],
    ['not all home', { 7: 1, 3: 1 }, 3, 3, 'bottom', false, false],
    ['Top overshoot from the rearmost point', { 20: -1, 22: -1 }, 20, 6, 'top', false, true],
    ['Top overshoot with a checker behind', { 20: -1, 22: -1 }, 22, 6, 'top', false, false],
    ['onto a made point', { 13: 1, 8: -2 }, 13, 5, 'bottom', false, false],
    ['Top enters from its bar', { 0: -1, 3: 1 }, 0, 3, 'top', false, true],
  ])('%s', (_name, spec, from, die, side, skipBar, can) => {
    expect(checkStep(board(spec), from, die, side, false, skipBar).canMove).toBe(can);
  });

  test('a hit and its undo', () => {
    const before = board({ 13: 5, 8: -1 });
    const r = applyStep(before, 13, 5, 'bottom');
    expect(r).toMatchObject({ moved: true, destination: 8, isHit: true, isBearOff: false });
    expect(signedOf(r.points).slice(0, 14)).toEqual([-1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4]);
    const back = undoStep(r.points, { from: 13, to: 8, isHit: true, isBearOff: false }, 'bottom');
    expect(signedOf(back)).toEqual(signedOf(before));
    expect(signedOf(before)[8]).toBe(-1);
  });

  test('random steps undo to the board they came from and keep 15 a side', () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    let points = startPosition().points;
    for (let k = 0; k < 3000; k++) {
      const side: Side = k % 2 ? 'top' : 'bottom';
      const from = rand(26);
      const die = 1 + rand(6);
      const r = applyStep(points, from, die, side);
      if (!r.moved) continue;
      const back = undoStep(r.points, { from, to: r.destination, isHit: r.isHit, isBearOff: r.isBearOff }, side);
      expect(signedOf(back)).toEqual(signedOf(points));
      const [b, t] = borneOff(r.points);
      const onBoard = (s: Side) => r.points.reduce((a, x) => a + (x.owner === s ? x.count : 0), 0);
      expect(onBoard('bottom') + b).toBe(15);
      expect(onBoard('top') + t).toBe(15);
      points = borneOff(r.points).some((n) => n > 10) ? startPosition().points : r.points;
    }
  });

  test.each([
    ['6-5 against a made 19', [6, 5], { 25: 2, 19: -2 }, false],
    ['5-5 with 20 open', [5, 5], { 25: 2, 19: -2 }, true],
  ])('canClearBar %s', (_n, dice, spec, expected) => {
    expect(canClearBar(board(spec), 'bottom', dice)).toBe(expected);
  });

  test('closed out only when all six entry points are made', () => {
    const closed = { 25: 1, 19: -2, 20: -2, 21: -2, 22: -2, 23: -2, 24: -2 };
    expect(isClosedOut(board(closed), 'bottom')).toBe(true);
    expect(isClosedOut(board({ ...closed, 24: -1 }), 'bottom')).toBe(false);
  });

  test('contact', () => {
    expect(hasContact(start.points)).toBe(true);
    expect(hasContact(board({ 3: 2, 20: -2 }))).toBe(false);
    expect(hasContact(board({ 0: -1, 20: -2, 3: 1 }))).toBe(true);
  });
});

describe('end of a game', () => {
  const won = (spec: Record<number, number>, cubeValue: number): Position => ({
    ...startPosition(),
    points: board(spec),
    cubeValue,
  });
  test.each([
    ['single', { 20: -14 }, 1, 'single', 1],
    ['gammon at cube 4', { 20: -15 }, 4, 'gammon', 8],
    ['backgammon, loser in the home board, cube 0 counts 1', { 3: -15 }, 0, 'backgammon', 3],
    ['backgammon, loser on the bar', { 0: -1, 20: -14 }, 2, 'backgammon', 6],
  ])('Bottom wins a %s', (_n, spec, cube, winType, points) => {
    expect(gameResult(won(spec, cube))).toEqual({ winner: 'bottom', winType, points });
  });

  test('nobody has won at the start', () => {
    expect(gameResult(start)).toBeNull();
  });

  test.each([
    [4, 2, 'gammon'],
    [3, 2, 'none'],
    [3, 1, 'backgammon'],
  ])('winTypeForPoints(%i, %i) is %s', (points, cube, type) => {
    expect(winTypeForPoints(points, cube)).toBe(type);
  });

  test('scores are capped in a match and not in money play', () => {
    const at = { ...start, matchLength: 5, bottomScore: 3, topScore: 4 };
    expect(applyGameResult(at, { winner: 'bottom', winType: 'gammon', points: 4 })).toEqual({
      bottomScore: 5,
      topScore: 4,
      matchOver: true,
      matchWinner: 'bottom',
    });
    expect(applyGameResult(start, { winner: 'bottom', winType: 'gammon', points: 4 })).toEqual({
      bottomScore: 4,
      topScore: 0,
      matchOver: false,
      matchWinner: null,
    });
  });

  test('one Crawford game a match', () => {
    expect(isCrawfordGame(5, 4, 2, false)).toBe(true);
    expect(isCrawfordGame(5, 4, 2, true)).toBe(false);
    expect(isCrawfordGame(0, 4, 2, false)).toBe(false);
    const after = nextCrawford({ ...start, matchLength: 5, bottomScore: 4, topScore: 3, crawford: true }, false);
    expect(after).toEqual({ crawford: false, crawfordPlayed: true });
  });
});

describe('cube', () => {
  const at = (o: Partial<Position>): Position => ({ ...startPosition(), ...o });
  test.each<[string, Partial<Position>, Side, boolean]>([
    ['not in the Crawford game', { crawford: true, matchLength: 5, bottomScore: 4 }, 'top', false],
    ['not on a cube the other side owns', { cubeOwner: 'top', cubeValue: 2 }, 'bottom', false],
    ['on its own cube', { cubeOwner: 'top', cubeValue: 2 }, 'top', true],
    ['2 + 2 below 5', { matchLength: 5, bottomScore: 2, cubeValue: 2, cubeOwner: 'bottom' }, 'bottom', true],
    ['3 + 2 not below 5', { matchLength: 5, bottomScore: 3, cubeValue: 2, cubeOwner: 'bottom' }, 'bottom', false],
    ['after Crawford the trailer', { matchLength: 5, bottomScore: 2, topScore: 4 }, 'bottom', true],
    ['after Crawford the leader', { matchLength: 5, bottomScore: 2, topScore: 4 }, 'top', false],
    ['money at any score', { bottomScore: 99 }, 'bottom', true],
  ])('canDouble: %s', (_n, o, side, expected) => {
    expect(canDouble(at(o), side)).toBe(expected);
  });

  test('take and drop', () => {
    const offered = at({ cubeValue: 64, dice: { ...start.dice, isDoubleOffered: true } });
    const taken = acceptDouble(offered, 'top');
    expect(taken).toMatchObject({ cubeValue: 128, cubeOwner: 'top', dice: { isDoubleOffered: false } });
    expect(offered.cubeValue).toBe(64);
    expect(dropResult(at({ cubeValue: 0 }), 'bottom')).toEqual({ winner: 'bottom', winType: 'single', points: 1 });
  });
});
