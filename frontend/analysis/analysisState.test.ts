// The analysis state over a scripted engine host: what a run asks, answers
// landing out of order and after the position changed, the reference, the
// key that decides when answers belong to the shown position, replies the
// panels could not show, and the row preview.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { flushSync } from 'svelte';
import { startPosition } from '../model';
import type { Position } from '../model';
import { logger } from '../app/logger';
import { alternative, deferred, fakeEngines, positionAnswer, type FakeEngines } from './fakeEngine';

// Each test's fake engines answer the host's engine calls.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a) });

import { AnalysisState, positionKey, type RowPreview } from './analysisState.svelte';
import { BotSelection } from './botSelection.svelte';
import { clearDescriptionCache, type EngineLevel } from './engineClient';
import { WAIT_DEADLINE_MS } from '../app/testing/deadlines';

const rolled = (die1: number, die2: number, more: Partial<Position> = {}): Position => {
  const p = startPosition();
  return { ...p, turn: 'bottom', dice: { ...p.dice, die1, die2, needsToRoll: false }, ...more };
};

let fake: FakeEngines;
let logged: string[];
let selection: BotSelection;

/** Engines by id, each with its family and levels; every level selected. */
async function engines(spec: Record<string, { family: string; levels: EngineLevel[] }>) {
  fake = fakeEngines(Object.keys(spec).map((id) => ({ id, name: id.toUpperCase(), instances: 1 })));
  host.fake = fake;
  for (const [id, { family, levels }] of Object.entries(spec))
    fake.handlers[id] = { describe: () => ({ engine: { family }, levels, conventions: { plyBase: 0 } }) };
  selection = new BotSelection();
  await selection.ensureLoaded(fake.engines);
  for (const option of selection.options)
    for (const level of option.levels)
      if (!selection.isSelected(option.engineId, level.levelId)) selection.toggle(option.engineId, level.levelId);
}

beforeEach(() => {
  clearDescriptionCache();
  logged = [];
  vi.spyOn(logger, 'error').mockImplementation((m: string) => void logged.push(m));
});
afterEach(() => vi.restoreAllMocks());

const until = async (what: () => boolean) => {
  await vi.waitFor(() => expect(what()).toBe(true), WAIT_DEADLINE_MS);
};

describe('a run', () => {
  test('asks each usable level the method the dice call for, with the position identifiers', async () => {
    await engines({
      a: { family: 'gnubg', levels: [{ id: 'A', kind: 'ply', plyDepth: 2, methods: ['evaluateMoves'] }] },
      b: { family: 'gnubg', levels: [{ id: 'B', kind: 'ply', plyDepth: 2 }] },
      c: { family: 'gnubg', levels: [{ id: 'C', kind: 'ply', plyDepth: 2, methods: ['evaluatePosition'] }] },
    });
    for (const id of ['a', 'b', 'c']) {
      fake.handlers[id].evaluateMoves = () => ({ Alternatives: [alternative(1, '8/5 6/5', 0.2)] });
      fake.handlers[id].evaluatePosition = () => positionAnswer(0.1);
    }
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(0, 0);
    expect(state.targets.map((t) => t.levelId)).toEqual(['B', 'C']);
    state.analyze();
    await until(() => !state.analyzing);
    const still = fake.calls.filter((c) => c.method === 'evaluatePosition');
    expect(still.map((c) => c.engineId)).toEqual(['b', 'c']);
    expect(Object.keys(still[0].params!)).toEqual(['positionId', 'matchId', 'level']);
    expect(state.analyses!.every((a) => a.position !== undefined)).toBe(true);

    state.position = rolled(3, 1);
    expect(state.analyses).toBeNull();
    state.analyze();
    await until(() => !state.analyzing);
    const moves = fake.calls.filter((c) => c.method === 'evaluateMoves');
    expect(moves.map((c) => [c.engineId, c.params!.die1, c.params!.die2])).toEqual([
      ['a', 3, 1],
      ['b', 3, 1],
    ]);
    expect(state.moveRows.map((r) => r.notation)).toEqual(['8/5 6/5']);
  });

  test('keeps target order whatever the order of the answers, and ends only with the last', async () => {
    await engines({
      t1: { family: 'gnubg', levels: [{ id: '2ply', kind: 'ply', plyDepth: 2 }] },
      t2: { family: 'gnubg', levels: [{ id: '2ply', kind: 'ply', plyDepth: 2 }] },
    });
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    fake.handlers.t1.evaluatePosition = () => first.promise;
    fake.handlers.t2.evaluatePosition = () => second.promise;
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(0, 0);
    state.analyze();
    // Both requests leave before either answer lands.
    await until(() => fake.count('evaluatePosition') === 2);
    expect(state.running).toEqual(['t1:2ply', 't2:2ply']);
    second.resolve(positionAnswer(0.2));
    await until(() => state.analyses?.length === 1);
    expect(state.analyses!.map((a) => a.engineId)).toEqual(['t2']);
    expect([state.analyzing, state.running]).toEqual([true, ['t1:2ply']]);
    first.resolve(positionAnswer(0.1));
    await until(() => !state.analyzing);
    expect(state.analyses!.map((a) => a.engineId)).toEqual(['t1', 't2']);
  });

  test('drops an answer that lands after the dice changed; keeps it when the same position comes anew', async () => {
    await engines({ t: { family: 'gnubg', levels: [{ id: '2ply', kind: 'ply', plyDepth: 2 }] } });
    const late = deferred<unknown>();
    fake.handlers.t.evaluateMoves = () => late.promise;
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(3, 1);
    state.analyze();
    await until(() => fake.count('evaluateMoves') === 1);
    state.position = rolled(3, 1); // an equal position in a new object
    expect(state.running).toEqual(['t:2ply']);
    state.position = rolled(5, 2);
    expect([state.analyses, state.running, state.analyzing]).toEqual([null, [], true]);
    late.resolve({ Alternatives: [alternative(1, '8/5 6/5', 0.2)] });
    await until(() => !state.analyzing);
    expect(state.analyses).toBeNull();
  });
});

describe('the position key', () => {
  const base = rolled(3, 1);
  test.each([
    ['the dice', { dice: { ...base.dice, die1: 4 } }],
    ['the side on roll', { turn: 'top' as const }],
    ['the cube value', { cubeValue: 2 }],
    ['the cube owner', { cubeOwner: 'top' as const }],
    ['a score', { bottomScore: 1 }],
    ['the match length', { matchLength: 7 }],
    ['the Crawford mark', { crawford: true }],
  ])('changes with %s', (_what, change) => {
    expect(positionKey({ ...base, ...change } as Position)).not.toBe(positionKey(base));
  });

  test('is "∅" without a position and the same for an equal position', () => {
    expect(positionKey(null)).toBe('∅');
    expect(positionKey(rolled(3, 1))).toBe(positionKey(base));
  });
});

describe('the reference', () => {
  test.each([
    [
      'the deepest bgvelm level even when another family goes deeper',
      [
        ['v2', 'bgvelm', 2],
        ['v3', 'bgvelm', 3],
        ['g4', 'gnubg', 4],
      ],
      'v3',
    ],
    [
      'the first of equal depths',
      [
        ['x', 'gnubg', 2],
        ['y', 'gnubg', 2],
      ],
      'x',
    ],
  ] as const)('is %s', async (_what, spec, expected) => {
    await engines(
      Object.fromEntries(
        spec.map(([id, family, depth]) => [id, { family, levels: [{ id: 'L', kind: 'ply', plyDepth: depth }] }]),
      ),
    );
    for (const [id] of spec) fake.handlers[id].evaluatePosition = () => positionAnswer(0.1);
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(0, 0);
    state.analyze();
    await until(() => !state.analyzing);
    expect(state.reference?.engineId).toBe(expected);
  });

  test('is none when every bot failed', async () => {
    await engines({ t: { family: 'bgvelm', levels: [{ id: 'L', kind: 'ply', plyDepth: 2 }] } });
    fake.handlers.t.evaluatePosition = () => Promise.reject('engine error: busy');
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(0, 0);
    state.analyze();
    await until(() => !state.analyzing);
    expect([state.reference, state.analyses![0].error]).toEqual([null, 'engine error: busy']);
  });
});

describe('replies the panels could not show fail that bot with a clear text', () => {
  test.each([
    [
      'Alternatives not a list',
      { Alternatives: { 0: 'x' } },
      'Error: the engine replied without a list of Alternatives',
    ],
    [
      'a candidate without a text notation',
      { Alternatives: [{ ...alternative(1, '', 0.1), MoveNotation: 42 }] },
      "Error: candidate 1 of the engine's reply has no notation",
    ],
    [
      'a candidate with a missing number',
      { Alternatives: [alternative(1, '8/5 6/5', 0.1), { ...alternative(2, '24/21 24/23', 0), Equity: null }] },
      "Error: candidate 2 of the engine's reply has no finite Equity",
    ],
  ])('%s', async (_what, reply, text) => {
    await engines({ t: { family: 'bgvelm', levels: [{ id: 'L', kind: 'ply', plyDepth: 2 }] } });
    fake.handlers.t.evaluateMoves = () => reply;
    const state = new AnalysisState(undefined, selection);
    state.position = rolled(3, 1);
    state.analyze();
    await until(() => !state.analyzing);
    expect(state.analyses![0].error).toBe(text);
    expect(state.moveRows).toEqual([]);
  });
});

describe('the row preview', () => {
  async function analysed(onPreview: (p: RowPreview | null) => void, notation: string, more: Partial<Position> = {}) {
    await engines({ t: { family: 'bgvelm', levels: [{ id: 'L', kind: 'ply', plyDepth: 2 }] } });
    fake.handlers.t.evaluateMoves = () => ({ Alternatives: [alternative(1, notation, 0.2)] });
    const state = new AnalysisState(onPreview, selection);
    state.position = rolled(3, 1, more);
    state.analyze();
    await until(() => !state.analyzing);
    flushSync();
    return state;
  }

  test('follows a row selected and then cleared', async () => {
    const seen: (RowPreview | null)[] = [];
    const state = await analysed((p) => seen.push(p), '8/5 6/5');
    state.select(0);
    state.select(0);
    expect(seen.at(-2)?.arrows.map((a) => [a.from, a.to])).toEqual([
      [8, 5],
      [6, 5],
    ]);
    expect(seen.at(-2)?.position.points[5]).toEqual({ owner: 'bottom', count: 2 });
    expect(seen.at(-2)?.position.dice.movesCompleted).toBe(true);
    expect(seen.at(-1)).toBeNull();
  });

  test('is none, with a log line, for a play that cannot be made on the board', async () => {
    const seen: (RowPreview | null)[] = [];
    const state = await analysed((p) => seen.push(p), '25/22 25/24');
    state.select(0);
    expect(seen.at(-1)).toBeNull();
    expect(logged).toContain('the board preview for "25/22 25/24" could not be built');
  });
});
