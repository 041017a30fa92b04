import { describe, expect, test } from 'vitest';
import idsFixture from './fixtures/ids.json?raw';
import {
  decodeMatchId,
  decodePositionId,
  encodeMatchId,
  encodePositionId,
  engineMatchId,
  parseMatchId,
  parsePositionId,
  parsePositionIds,
  positionFromIds,
  positionIds,
} from './ids';
import { startPosition } from './position';
import { board, signedOf, slotsOf } from './testBoards';
import { toXgid } from './xgid';
import type { Position, Side, WinType } from './types';

interface IdCase {
  board: number[];
  turn: Side;
  cubeValue: number;
  cubeOwner: Position['cubeOwner'];
  matchLength: number;
  bottomScore: number;
  topScore: number;
  crawford: boolean;
  die1: number;
  die2: number;
  doubleOffered: boolean;
  resignOffered: WinType;
  positionId: string;
  /** As gnubg writes it: bit 66 set in matches. */
  matchId: string;
  /** The same with the bits past 66 cleared, as we write it. */
  matchIdClean: string;
}
// Random positions and match states written by gnubg 1.07.
const cases: IdCase[] = JSON.parse(idsFixture);

const positionOf = (c: IdCase): Position => ({
  points: slotsOf(c.board),
  dice: {
    die1: c.die1,
    die2: c.die2,
    needsToRoll: c.die1 === 0 && c.die2 === 0,
    movesCompleted: false,
    isDoubleOffered: c.doubleOffered,
  },
  turn: c.turn,
  cubeValue: c.cubeValue,
  cubeOwner: c.cubeOwner,
  topScore: c.topScore,
  bottomScore: c.bottomScore,
  matchLength: c.matchLength,
  crawford: c.crawford,
  resignOffered: c.resignOffered,
});

const start = startPosition();
const rolled = (d1: number, d2: number) => ({ die1: d1, die2: d2, needsToRoll: false, movesCompleted: false });

describe('identifiers against gnubg', () => {
  test.each(cases.map((c, i) => [i, c] as const))('case %i: written as gnubg writes it and read back', (_i, c) => {
    const position = positionOf(c);
    expect(positionIds(position)).toEqual({ positionId: c.positionId, matchId: c.matchIdClean });
    const back = positionFromIds(c.positionId, c.matchId);
    expect(signedOf(back.points)).toEqual(c.board);
    const { resignOffered: _r, ...rest } = position;
    expect(back).toEqual({ ...rest, points: back.points });
    expect(decodeMatchId(c.matchId).resignOffered).toBe(c.resignOffered);
  });
});

describe('identifier vectors', () => {
  test.each<[string, Position, string, string]>([
    ['money start, Bottom on roll', { ...start, turn: 'bottom' }, '4HPwATDgc/ABMA', 'MAEAAAAAAAAA'],
    ['money start, Top on roll', { ...start, turn: 'top' }, '4HPwATDgc/ABMA', 'cAkAAAAAAAAA'],
    ['money start, nobody on turn', start, '4HPwATDgc/ABMA', 'MAEAAAAAAAAA'],
    [
      '5-point match, Bottom rolled 3-1',
      { ...start, turn: 'bottom', matchLength: 5, dice: rolled(3, 1) },
      '4HPwATDgc/ABMA',
      'MIGlAAAAAAAA',
    ],
    [
      '5-point match at 4-2, Crawford, Top to play 6-2',
      { ...start, turn: 'top', matchLength: 5, bottomScore: 4, topScore: 2, crawford: true, dice: rolled(6, 2) },
      '4HPwATDgc/ABMA',
      '8AmrAEAAEAAA',
    ],
    [
      '7-point match at 1-3, cube 4 owned by Top',
      { ...start, turn: 'bottom', matchLength: 7, bottomScore: 1, topScore: 3, cubeValue: 4, cubeOwner: 'top' },
      '4HPwATDgc/ABMA',
      'EgHgABAAGAAA',
    ],
  ])('%s', (_n, position, pid, mid) => {
    expect(positionIds(position)).toEqual({ positionId: pid, matchId: mid });
  });

  test('after 8/5 6/5, Top to roll', () => {
    const points = board({ 24: 2, 13: 5, 8: 2, 6: 4, 5: 2, 1: -2, 12: -5, 17: -3, 19: -5 });
    expect(encodePositionId(points, 'top')).toBe('sGfwATDgc/ABMA');
  });

  test('the roller with 15 on its 6-point, and 14 there with one on the bar', () => {
    const top = { 1: -2, 12: -5, 17: -3, 19: -5 };
    expect(encodePositionId(board({ ...top, 6: 15 }), 'bottom')).toBe('4HPwATDg/w8AAA');
    expect(encodePositionId(board({ ...top, 6: 14, 25: 1 }), 'bottom')).toBe('4HPwATDg/wcAQA');
  });

  test.each([
    ['a cube of 3 as 4', { cubeValue: 3 }, { cubeValue: 4 }],
    ['a cube of 0 as 1', { cubeValue: 0 }, { cubeValue: 1 }],
    [
      'a score past 32767 clamped',
      { matchLength: 40000, bottomScore: 40000, topScore: -5 },
      { matchLength: 32767, bottomScore: 32767, topScore: 0 },
    ],
  ])('%s', (_n, o, expected) => {
    expect(decodeMatchId(encodeMatchId({ ...start, ...o }))).toMatchObject(expected);
  });

  test('a double on offer names the doubler as on turn', () => {
    const offered: Position = {
      ...start,
      turn: 'bottom',
      matchLength: 5,
      dice: { ...start.dice, isDoubleOffered: true },
    };
    const mid = encodeMatchId(offered);
    expect(decodeMatchId(mid)).toMatchObject({ doubleOffered: true, turn: 'bottom' });
    expect(positionFromIds('4HPwATDgc/ABMA', mid)).toMatchObject({ turn: 'bottom', dice: { isDoubleOffered: true } });
  });

  test('bits past the 66 of the format are ignored', () => {
    expect(decodeMatchId('cAmuAAAAAAAE')).toMatchObject({ matchLength: 5, turn: 'top', die1: 4, die2: 3 });
  });

  test('a pair written for Top comes back on Top’s slots', () => {
    const points = board({ 24: 2, 13: 5, 8: 3, 6: 5, 1: -2, 12: -4, 17: -3, 19: -5, 0: -1 });
    const ids = positionIds({ ...start, points, turn: 'top' });
    expect(signedOf(positionFromIds(ids.positionId, ids.matchId).points)).toEqual(signedOf(points));
  });
});

describe('the match identifier sent to an engine', () => {
  // gnubg, given the 1-point one with the flag set, holds it as 'MIElAAAAAAAE'
  // (bit 66 set, as it writes matches): the same with the flag clear.
  const crawfordAt = (matchLength: number, bottomScore: number, topScore: number): Position => ({
    ...start,
    turn: 'bottom',
    matchLength,
    bottomScore,
    topScore,
    crawford: true,
    dice: rolled(3, 1),
  });
  test.each<[string, string, string]>([
    ['a 1-point match loses its Crawford flag', encodeMatchId(crawfordAt(1, 0, 0)), 'MIElAAAAAAAA'],
    [
      'a 1-point match without it is left as it is',
      encodeMatchId({ ...crawfordAt(1, 0, 0), crawford: false }),
      'MIElAAAAAAAA',
    ],
    ['a 2-point match at 1-0 keeps it', encodeMatchId(crawfordAt(2, 1, 0)), 'sIFFABAAAAAA'],
    ['a 3-point match at 2-2 keeps it', encodeMatchId(crawfordAt(3, 2, 2)), 'sIFlACAAEAAA'],
    ['money play is left as it is', encodeMatchId({ ...start, turn: 'top' }), 'cAkAAAAAAAAA'],
    ['an unreadable identifier is left to the engine to refuse', 'not-an-id', 'not-an-id'],
  ])('%s', (_n, id, sent) => {
    expect(engineMatchId(id)).toBe(sent);
  });

  test('nothing but the flag changes', () => {
    const id = encodeMatchId(crawfordAt(1, 0, 0));
    expect(decodeMatchId(id).crawford).toBe(true);
    expect(decodeMatchId(engineMatchId(id))).toEqual({ ...decodeMatchId(id), crawford: false });
  });
});

describe('bad identifiers', () => {
  // 16 Bottom checkers: fifteen 1 bits for Top's start, then sixteen for the roller's 6-point.
  const sixteen = encodePositionId(board({ 1: -2, 12: -5, 17: -3, 19: -5, 6: 15 }), 'bottom').replace('/w8A', '/x8A');
  // Fifty empty places close both rows; the 1 bits after them have nowhere to go.
  const pastBoard = btoa(String.fromCharCode(0, 0, 0, 0, 0, 0, 0xfc, 0, 0, 0)).slice(0, 14);
  test.each([
    [
      '13 characters',
      () => parsePositionId('4HPwATDgc/ABM'),
      'ERR_POSITION_ID_LENGTH',
      'position id has wrong length 13',
    ],
    [
      '15 characters',
      () => parsePositionId('4HPwATDgc/ABMAA'),
      'ERR_POSITION_ID_LENGTH',
      'position id has wrong length 15',
    ],
    [
      'a bad character',
      () => parsePositionId('4HPwATDgc/AB!A'),
      'ERR_POSITION_ID_ALPHABET',
      'position id 4HPwATDgc/AB!A has a character outside the base64 alphabet at position 13',
    ],
    [
      'past the board',
      () => parsePositionId(pastBoard),
      'ERR_POSITION_ID_PAST_BOARD',
      `position id ${pastBoard} decodes past the board`,
    ],
    [
      '16 checkers',
      () => parsePositionId(sixteen),
      'ERR_POSITION_ID_CHECKERS',
      `position id ${sixteen} has more than 15 checkers for one side`,
    ],
    ['a short match id', () => parseMatchId('MAEAAAAAAAA'), 'ERR_MATCH_ID_LENGTH', 'match id has wrong length 11'],
    ['padding', () => parseMatchId('MAEAAAAAAA=='), 'ERR_MATCH_ID_BYTES', 'match id must decode to 9 bytes'],
    [
      'a bad match character',
      () => parseMatchId('MAEAAAAA AAA'),
      'ERR_MATCH_ID_ALPHABET',
      'match id MAEAAAAA AAA has a character outside the base64 alphabet at position 9',
    ],
  ])('%s', (_n, run, code, message) => {
    const r = run();
    expect(r.ok).toBe(false);
    if (r.ok) return;
    expect(r.error.code).toBe(code);
    if (message) expect(r.error.message).toBe(message);
  });

  test('both players on a point names the point from the roller', () => {
    // One roller checker on its point 1, one opponent checker on its point 24 (the same point).
    const bytes = new Uint8Array(10);
    let k = 0;
    // Opponent row: 23 zero bits, a checker on its point 24, then close it and its bar.
    const stream = [...new Array(23).fill(0), 1, 0, 0, 1, 0];
    stream.forEach((b) => {
      if (b) bytes[k >> 3] |= 1 << (k & 7);
      k++;
    });
    const id = btoa(String.fromCharCode(...bytes)).slice(0, 14);
    const r = parsePositionId(id);
    expect(r).toEqual({
      ok: false,
      error: { code: 'ERR_POSITION_ID_BOTH_ON_POINT', message: 'both players on point 1' },
    });
  });

  test('the throwing readers carry the same message, the match id read first', () => {
    expect(() => decodePositionId('abc')).toThrow('position id has wrong length 3');
    expect(() => positionFromIds('abc', 'MAEAAAAAAA==')).toThrow('match id must decode to 9 bytes');
    expect(parsePositionIds('abc', 'MAEAAAAAAAAA')).toMatchObject({
      ok: false,
      error: { code: 'ERR_POSITION_ID_LENGTH' },
    });
  });
});

describe('XGID', () => {
  const xg = (o: Partial<Position>) => toXgid({ ...start, turn: 'bottom', ...o });
  test.each<[string, Partial<Position>, string]>([
    ['the start, Bottom to roll', {}, 'XGID=-b----E-C---eE---c-e----B-:0:0:1:00:0:0:0:0:8'],
    ['nobody on turn', { turn: 'none' }, 'XGID=-b----E-C---eE---c-e----B-:0:0:1:00:0:0:0:0:8'],
    ['Top on turn', { turn: 'top' }, 'XGID=-b----E-C---eE---c-e----B-:0:0:-1:00:0:0:0:0:8'],
    ['cube 2 owned by Top', { cubeValue: 2, cubeOwner: 'top' }, 'XGID=-b----E-C---eE---c-e----B-:1:-1:1:00:0:0:0:0:8'],
    ['cube 3', { cubeValue: 3 }, 'XGID=-b----E-C---eE---c-e----B-:2:0:1:00:0:0:0:0:8'],
    ['dice 6-2', { dice: rolled(6, 2) }, 'XGID=-b----E-C---eE---c-e----B-:0:0:1:62:0:0:0:0:8'],
    [
      'moves completed',
      { dice: { die1: 0, die2: 0, needsToRoll: false, movesCompleted: true } },
      'XGID=-b----E-C---eE---c-e----B-:0:0:1:0:0:0:0:0:8',
    ],
    [
      'neither',
      { dice: { die1: 0, die2: 0, needsToRoll: false, movesCompleted: false } },
      'XGID=-b----E-C---eE---c-e----B-:0:0:1:00:0:0:0:0:8',
    ],
    [
      'a double on offer',
      { dice: { ...start.dice, isDoubleOffered: true } },
      'XGID=-b----E-C---eE---c-e----B-:0:0:1:D:0:0:0:0:8',
    ],
    [
      'a match at 3-4 Crawford',
      { matchLength: 5, bottomScore: 3, topScore: 4, crawford: true },
      'XGID=-b----E-C---eE---c-e----B-:0:0:1:00:3:4:1:5:8',
    ],
    [
      'more than sixteen on a point',
      { points: board({ 6: 20, 19: -17 }) },
      'XGID=------P------------p------:0:0:1:00:0:0:0:0:8',
    ],
  ])('%s', (_n, o, text) => {
    expect(xg(o)).toBe(text);
  });
});
