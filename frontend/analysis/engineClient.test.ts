import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HostError } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { startPosition } from '../model';
import { logger } from '../app/logger';
import { deferred, fakeEngines, gnubgLike, type FakeEngines } from './fakeEngine';

// Each test's fake engines answer the host's engine calls.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a) });

import {
  cachedDescription,
  clearDescriptionCache,
  engineClient,
  engineRequest,
  resultKeyOfNotation,
  supportsMethod,
  toMoveRows,
  type MoveAlternative,
} from './engineClient';

let fake: FakeEngines;
beforeEach(() => {
  fake = fakeEngines();
  host.fake = fake;
  clearDescriptionCache();
});
afterEach(() => vi.restoreAllMocks());

const alt = (Rank: number, MoveNotation: string, Equity: number, ErrorVsBest: number): MoveAlternative => ({
  Rank,
  MoveNotation,
  Equity,
  ErrorVsBest,
  WinProb: 0.5,
  WinGammon: 0.1,
  WinBackgammon: 0.01,
  LoseGammon: 0.12,
  LoseBackgammon: 0.005,
});

describe('requests', () => {
  test('params are left out when absent and sent exactly when given', async () => {
    fake.handlers.e1 = { describe: () => gnubgLike(), evaluateMoves: () => ({ Alternatives: [] }) };
    await engineRequest('e1', 'describe');
    await engineClient.moves('e1', '2ply', '4HPwATDgc/ABMA', 'cAkAAAAAAAAA', 3, 1);
    expect(fake.calls.map((c) => c.args)).toEqual([
      { engineId: 'e1', method: 'describe' },
      {
        engineId: 'e1',
        method: 'evaluateMoves',
        params: { positionId: '4HPwATDgc/ABMA', matchId: 'cAkAAAAAAAAA', level: '2ply', die1: 3, die2: 1 },
      },
    ]);
    expect(Object.keys(fake.calls[0].args)).not.toContain('params');
  });

  test('every evaluation is asked with the match identifier as engines take it', async () => {
    // A 1-point match's game with the Crawford flag, as the page writes it, and without.
    const [written, sent] = ['sIElAAAAAAAA', 'MIElAAAAAAAA'];
    fake.handlers.e1 = {
      evaluatePosition: () => ({}),
      evaluateMoves: () => ({ Alternatives: [] }),
      evaluateCube: () => ({}),
    };
    await engineClient.position('e1', '2ply', '4HPwATDgc/ABMA', written);
    await engineClient.moves('e1', '2ply', '4HPwATDgc/ABMA', written, 3, 1);
    await engineClient.cube('e1', '2ply', '4HPwATDgc/ABMA', written);
    expect(fake.calls.map((c) => (c.args.params as { matchId: string }).matchId)).toEqual([sent, sent, sent]);
  });

  test('the host error text reaches the caller unchanged, in a HostError', async () => {
    await expect(engineRequest('nope', 'describe')).rejects.toEqual(new HostError('refused', 'unknown engine nope'));
  });

  test('concurrent descriptions share one request, and a failure is not kept', async () => {
    const first = deferred<unknown>();
    let asked = 0;
    fake.handlers.e1 = {
      describe: () => {
        asked += 1;
        return asked === 1 ? first.promise : gnubgLike();
      },
    };
    const a = cachedDescription('e1');
    const b = cachedDescription('e1');
    expect(a).toBe(b);
    first.reject('engine error: {"message":"e1: busy"}');
    await expect(a).rejects.toEqual(new HostError('refused', 'engine error: {"message":"e1: busy"}'));
    await expect(cachedDescription('e1')).resolves.toEqual(gnubgLike());
    await cachedDescription('e1');
    expect(fake.count('describe')).toBe(2);
  });

  test.each([
    ['no methods list', undefined, true],
    ['listed', ['evaluateMoves'], true],
    ['not listed', ['evaluateCube'], false],
  ])('a level with %s supports evaluateMoves: %s', (_n, methods, expected) => {
    expect(supportsMethod({ id: 'x', kind: 'ply', methods }, 'evaluateMoves')).toBe(expected);
  });
});

describe('ranked plays on the board', () => {
  const points = startPosition().points;

  test.each([
    ['steps in another order', '8/5 6/5', '6/5 8/5', true],
    ['a repeat count against written-out steps', '13/7(2) 24/18(2)', '24/18 13/7 24/18 13/7', true],
    ['a different play', '24/21 6/5', '8/5 6/5', false],
    ['unreadable engine text', 'pass', '8/5 6/5', false],
  ])('%s', (_n, engineText, played, isPlayed) => {
    const rows = toMoveRows([alt(1, engineText, 0.1, 0)], points, 'bottom', { playedNotation: played });
    expect(rows[0].isPlayed).toBe(isPlayed);
  });

  test('rows carry the engine numbers, canonical notation and the selection', () => {
    const rows = toMoveRows(
      [alt(1, '6/5  8/5', 0.12, 0), alt(2, '24/23   24/21', 0.05, -0.07), alt(3, '  not a   move ', 0, 0.1)],
      points,
      'bottom',
      { playedNotation: '24/21 24/23', selectedIndex: 2 },
    );
    expect(rows.map((r) => [r.rank, r.notation, r.errorVsBest, r.isPlayed, r.isSelected])).toEqual([
      [1, '8/5 6/5', 0, false, false],
      [2, '24/23 24/21', -0.07, true, false],
      [3, 'not a move', 0.1, false, true],
    ]);
    expect(rows[0]).toMatchObject({ equity: 0.12, winProb: 0.5, loseBackgammon: 0.005 });
  });

  test('an empty list gives no rows', () => {
    expect(toMoveRows([], points, 'bottom', { playedNotation: '8/5 6/5' })).toEqual([]);
  });

  test('a notation that cannot be applied has no key and throws nothing', () => {
    const spy = vi.spyOn(logger, 'error').mockImplementation(() => {});
    expect(resultKeyOfNotation(points, 'bottom', '')).toBeNull();
    expect(resultKeyOfNotation(points, 'bottom', '3/1')).toBeNull();
    expect(spy).not.toHaveBeenCalled();
  });
});
