import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { startPosition } from '../model';
import type { Position } from '../model';
import { logger } from '../app/logger';
import { fakeEngines, gnubgLike, positionAnswer, type FakeEngines } from './fakeEngine';

// Each test's fake engines answer the host's engine calls.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a) });

import { clearDescriptionCache, type EngineDescription, type EngineLevel } from './engineClient';
import {
  bestCatalogueOption,
  botCatalogue,
  botMove,
  canonicalDepthOf,
  chooseCubeLevel,
  chooseMoveLevel,
  compareBots,
  defaultCubeBot,
  defaultGraders,
  defaultMoveBot,
  formatLevelId,
  gradersForLevel,
  levelName,
  type CatalogueOption,
} from './bots';
import { BotSelection } from './botSelection.svelte';
import {
  evaluationEngineIdFor,
  evaluationEngines,
  evaluationEnginePlyDepth,
  evaluationEngineName,
} from './evaluationEngines';

let fake: FakeEngines;
let logged: string[];
beforeEach(() => {
  fake = fakeEngines();
  host.fake = fake;
  clearDescriptionCache();
  logged = [];
  vi.spyOn(logger, 'error').mockImplementation((m: string) => void logged.push(m));
});
afterEach(() => vi.restoreAllMocks());

const describing = (levels: EngineLevel[], conventions: EngineDescription['conventions'], family = 'gnubg') => ({
  engine: { family },
  levels,
  conventions,
});
const ply = (id: string, plyDepth?: number, methods?: string[]): EngineLevel => ({
  id,
  kind: 'ply',
  plyDepth,
  methods,
});

describe('catalogue of evaluation engines', () => {
  test('twelve rows with the store ids', () => {
    expect(evaluationEngines.map((e) => e.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 30, 31, 32, 33]);
  });

  test.each([
    ['gnubg', 'ply', 2, 1],
    ['gnubg', 'ply', 4, 3],
    ['gnubg', 'ply', 5, null],
    ['xg', 'ply', 3, 5],
    ['xg', 'roller_plus', null, 8],
    ['bgvelm', 'roller', 7, 32],
    ['bgvelm', 'ply', 3, 31],
    ['bgvelm', 'rollout', null, null],
    ['other', 'ply', 2, null],
  ] as const)('%s %s depth %s is %s', (family, kind, depth, id) => {
    expect(evaluationEngineIdFor(family, kind, depth)).toBe(id);
  });

  test('names and depths by id', () => {
    expect([
      evaluationEngineName(33),
      evaluationEngineName(9),
      evaluationEnginePlyDepth(7),
      evaluationEnginePlyDepth(6),
    ]).toEqual(['Open Velm 3T', '', 0, 4]);
  });
});

describe('depths and levels', () => {
  test.each([
    ['XG counting', { plyCounting: 'XG' }, 3, 2],
    ['a ply base', { plyBase: 1 }, 3, 2],
    ['a ply base wins over counting', { plyBase: 0, plyCounting: 'xg' }, 3, 3],
    ['gnubg counting', { plyCounting: 'GNUBG-style' }, 3, 3],
    ['velm counting', { plyCounting: 'velm' }, 3, 2],
    ['no convention', {}, 3, null],
    ['no depth', { plyCounting: 'gnubg' }, undefined, null],
  ])('%s', (_n, conventions, depth, expected) => {
    expect(canonicalDepthOf(describing([], conventions), ply('x', depth))).toBe(expected);
  });

  test.each([
    ['2ply', '2-ply'],
    ['12ply', '12-ply'],
    ['roller', 'Roller'],
    ['ply2', 'Ply2'],
  ])('level id %s reads %s', (id, text) => expect(formatLevelId(id)).toBe(text));

  test.each([
    ['the engine and the level id', ply('3ply'), 'Echo 3-ply'],
    [
      'a display name that names the engine, as it is',
      { id: 'r', kind: 'roller', displayName: 'Echo Roller' },
      'Echo Roller',
    ],
    [
      'the engine before a display name of the level only',
      { id: '2ply', kind: 'ply', displayName: '2-ply' },
      'Echo 2-ply',
    ],
    ['the engine named in any case', { id: 'x', kind: 'ply', displayName: 'ECHO world class' }, 'ECHO world class'],
  ])('a level name: %s', (_name, level, name) => {
    expect(levelName('Echo', level as EngineLevel)).toBe(name);
  });

  const gnubg = (depths: number[], methods?: string[]) =>
    describing(
      depths.map((d) => ply(`${d}ply`, d, methods)),
      { plyCounting: 'gnubg' },
    );

  test.each([
    ['1, 2, 3 give 2', [1, 2, 3], '2ply'],
    ['1 and 3 give the deeper', [1, 3], '3ply'],
    ['3 and 4 give 3', [3, 4], '3ply'],
  ])('checker level: %s', (_n, depths, id) => expect(chooseMoveLevel(gnubg(depths))?.id).toBe(id));

  test.each([
    ['1, 3, 4 give the even 4', [1, 3, 4], '4ply'],
    ['1 and 3 give 3', [1, 3], '3ply'],
    ['0, 2, 4 give 2', [0, 2, 4], '2ply'],
  ])('cube level: %s', (_n, depths, id) => expect(chooseCubeLevel(gnubg(depths))?.id).toBe(id));

  test('levels without the method are no candidates; no cube method means no cube level', () => {
    const d = describing([ply('1ply', 1, ['evaluateMoves']), ply('2ply', 2, ['evaluatePosition'])], {
      plyCounting: 'gnubg',
    });
    expect(chooseMoveLevel(d)?.id).toBe('1ply');
    expect(chooseCubeLevel(d)).toBeNull();
    const noDepths = describing([ply('a'), ply('b')], {});
    expect([chooseMoveLevel(noDepths)?.id, chooseCubeLevel(noDepths)?.id]).toEqual(['a', 'a']);
  });
});

describe('default bots', () => {
  const twoEngines = (first: string, second: string) => {
    fake.engines = [
      { id: 'a', name: 'A', instances: 1 },
      { id: 'b', name: 'B', instances: 2 },
    ];
    fake.handlers.a = { describe: () => gnubgLike(first) };
    fake.handlers.b = { describe: () => gnubgLike(second) };
  };

  test('a bgvelm engine wins whatever its place', async () => {
    twoEngines('gnubg', 'bgvelm');
    expect(await defaultMoveBot(fake.engines)).toMatchObject({ engineId: 'b', family: 'bgvelm', level: '2ply' });
  });

  test('equal depths keep the earlier engine; the list is fetched when absent', async () => {
    twoEngines('gnubg', 'xg');
    expect((await defaultMoveBot())?.engineId).toBe('a');
    expect(fake.calls[0].command).toBe('list_engines');
  });

  test('an engine that cannot describe itself is skipped and logged', async () => {
    twoEngines('gnubg', 'gnubg');
    fake.handlers.a = { describe: () => Promise.reject('engine error: {"message":"a: down"}') };
    expect((await defaultCubeBot(fake.engines))?.engineId).toBe('b');
    expect(logged).toEqual(['engine "A" could not be asked what it can do; skipping it']);
  });

  test('no engine at all fails the graders with the fixed text', async () => {
    fake.engines = [];
    await expect(defaultGraders([])).rejects.toThrow('no engine available to evaluate with');
  });

  test('the cube grader of a named level keeps the move level catalogue id', async () => {
    fake.handlers.e1 = {
      describe: () =>
        describing([ply('2ply', 2, ['evaluateMoves']), ply('3ply', 3), ply('4ply', 4)], { plyCounting: 'gnubg' }),
    };
    const graders = await gradersForLevel('e1', 'Echo', '2ply');
    expect(graders.move).toMatchObject({ level: '2ply', evaluationEngineId: 1, name: 'Echo 2-ply' });
    expect(graders.cube).toMatchObject({ level: '4ply', evaluationEngineId: 1, canonicalDepth: 4, name: 'Echo 4-ply' });
    await expect(gradersForLevel('e1', 'Echo', '9ply')).rejects.toThrow('Echo has no level "9ply"');
  });
});

describe('comparison, catalogue and bot play', () => {
  const rolled = (die1: number, die2: number): Position => ({
    ...startPosition(),
    turn: 'bottom',
    dice: { die1, die2, needsToRoll: false, movesCompleted: false },
  });

  test('a position with one die 0 is asked as a position; a failing target answers with its error', async () => {
    fake.handlers.e1 = {
      describe: () => describing([ply('2ply', 2), ply('m', 2, ['evaluateMoves'])], { plyCounting: 'gnubg' }),
      evaluatePosition: () => positionAnswer(0.1),
    };
    const verdicts = await compareBots(rolled(3, 0), [
      { engineId: 'e1', engineName: 'Echo', levelId: '2ply' },
      { engineId: 'e1', engineName: 'Echo', levelId: 'm' },
      { engineId: 'e1', engineName: 'Echo', levelId: 'zz' },
    ]);
    expect(fake.count('evaluateMoves')).toBe(0);
    expect(verdicts[0]).toMatchObject({
      position: { Equity: 0.1 },
      family: 'gnubg',
      levelLabel: '2-ply',
      canonicalDepth: 2,
    });
    expect(verdicts.slice(1).map((v) => [v.error, v.family, v.canonicalDepth])).toEqual([
      ["Error: m can't evaluate a position", '', null],
      ['Error: engine e1 has no level zz', '', null],
    ]);
    expect(logged).toEqual(['e1 could not evaluate this position', 'e1 could not evaluate this position']);
  });

  test('a roll with no legal play gives no steps and asks nothing', async () => {
    // Bottom on the bar against a closed board from 19 to 23 and a block on 18: 6-6 cannot enter.
    const blocked = rolled(6, 6);
    const points = [...blocked.points];
    points[25] = { owner: 'bottom', count: 1 };
    points[24] = { owner: 'bottom', count: 1 };
    for (const s of [18, 19, 20, 21, 22, 23]) points[s] = { owner: 'top', count: 2 };
    points[17] = { owner: 'top', count: 1 };
    points[12] = { owner: null, count: 0 };
    points[1] = { owner: null, count: 0 };
    expect(
      await botMove({ ...blocked, points }, 6, 6, { engineId: 'e1', levelId: '2ply', name: 'Echo 2-ply' }),
    ).toEqual([]);
    expect(fake.calls).toEqual([]);
  });

  test('a bot play maps onto the legal play, and an illegal one fails with the fixed text', async () => {
    let answer = '6/5 8/5';
    fake.handlers.e1 = { evaluateMoves: () => ({ Alternatives: [{ Rank: 1, MoveNotation: answer }] }) };
    const option = { engineId: 'e1', levelId: '2ply', name: 'Echo 2-ply' };
    const moves = await botMove(rolled(3, 1), 3, 1, option);
    expect([...moves].sort((x, y) => y.from - x.from)).toEqual([
      { from: 8, to: 5, die: 3 },
      { from: 6, to: 5, die: 1 },
    ]);
    answer = '13/8';
    await expect(botMove(rolled(3, 1), 3, 1, option)).rejects.toThrow(`could not map Echo 2-ply's move "13/8"`);
    fake.handlers.e1 = { evaluateMoves: () => ({ Alternatives: [] }) };
    await expect(botMove(rolled(3, 1), 3, 1, option)).rejects.toThrow('Echo 2-ply returned no move');
  });

  test('the catalogue asks afresh, keeps playing levels and lists failures', async () => {
    fake.engines = [
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ];
    fake.handlers.a = {
      describe: () => describing([ply('1ply', 1), ply('2ply', 2, ['evaluateCube'])], { plyCounting: 'gnubg' }),
    };
    fake.handlers.b = { describe: () => Promise.reject('cannot spawn engine "b" (x): not found') };
    const first = await botCatalogue(fake.engines);
    await botCatalogue(fake.engines);
    expect(fake.count('describe')).toBe(4);
    expect(first.options.map((o) => [o.id, o.name, o.evaluationEngineId])).toEqual([['a:1ply', 'A 1-ply', null]]);
    expect(first.failures).toEqual([
      { engineId: 'b', engineName: 'B', reason: 'cannot spawn engine "b" (x): not found' },
    ]);
    expect(logged).toContain('engine "B" could not be asked what it can do');
  });

  const option = (
    id: string,
    family: string,
    canonicalDepth: number | null,
    plyDepth: number | null,
  ): CatalogueOption => ({
    id,
    name: id,
    engineId: id,
    family,
    levelId: id,
    canonicalDepth,
    plyDepth,
    evaluationEngineId: null,
  });

  test.each([
    ['closest to 2 first', [option('a', 'gnubg', 1, 1), option('b', 'gnubg', 2, 2)], 'b'],
    ['bgvelm before others at equal distance', [option('a', 'gnubg', 2, 2), option('b', 'bgvelm', 2, 3)], 'b'],
    ['deeper at equal distance', [option('a', 'gnubg', 1, 1), option('b', 'gnubg', 3, 3)], 'b'],
    ['smaller ply depth last', [option('a', 'xg', 2, 3), option('b', 'xg', 2, 2)], 'b'],
    ['no depth last', [option('a', 'bgvelm', null, null), option('b', 'gnubg', 0, 0)], 'b'],
  ])('best catalogue entry: %s', (_n, options, id) => expect(bestCatalogueOption(options)?.id).toBe(id));

  test('an empty catalogue has no best entry', () => expect(bestCatalogueOption([])).toBeNull());
});

describe('bot selection', () => {
  test('loads once per engine list, defaults one level per engine, keeps a user choice across lists', async () => {
    fake.engines = [{ id: 'a', name: 'A' }];
    fake.handlers.a = {
      describe: () => describing([ply('1ply', 1), ply('2ply', 2), ply('3ply', 3), ply('r')], { plyCounting: 'gnubg' }),
    };
    fake.handlers.b = { describe: () => gnubgLike('xg') };
    const s = new BotSelection();
    await s.ensureLoaded(fake.engines);
    await s.ensureLoaded([...fake.engines]);
    expect(fake.count('describe')).toBe(1);
    expect(s.options[0].levels.map((l) => l.levelId)).toEqual(['2ply', '3ply', 'r']);
    expect([...s.selected]).toEqual(['a::2ply']);

    s.toggle('a', '3ply');
    s.toggle('a', 'r');
    fake.handlers.a.describe = () => describing([ply('2ply', 2), ply('3ply', 3)], { plyCounting: 'gnubg' });
    clearDescriptionCache();
    await s.ensureLoaded([
      { id: 'a', name: 'A' },
      { id: 'b', name: 'B' },
    ]);
    expect([...s.selected].sort()).toEqual(['a::2ply', 'a::3ply']);
    expect(s.isSelected('b', '2ply')).toBe(false);

    s.applyDefault();
    expect([...s.selected].sort()).toEqual(['a::2ply', 'b::2ply']);
    expect(s.loading).toBe(false);
  });

  test('an engine that fails is left out of the list and logged', async () => {
    fake.engines = [
      { id: 'a', name: 'A' },
      { id: 'gone', name: 'Gone' },
    ];
    fake.handlers.a = { describe: () => gnubgLike() };
    const s = new BotSelection();
    await s.ensureLoaded(fake.engines);
    expect(s.options.map((o) => o.engineId)).toEqual(['a']);
    expect(s.error).toBeNull();
    expect(logged).toEqual(['engine "Gone" could not be listed for comparison']);
  });
});
