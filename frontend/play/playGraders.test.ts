import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { BotChoice, EngineEntry } from '../analysis';
import { startPosition, type Position } from '../model';

// The engines are not asked: the grading calls are recorded with what they were given.
const engine = vi.hoisted(() => ({
  graded: [] as unknown[][],
  played: [] as unknown[][],
}));
vi.mock('../analysis', async (actual) => ({
  ...(await actual<typeof import('../analysis')>()),
  gradeTurn: async (...args: unknown[]) => (engine.graded.push(args), {}),
  botMove: async (...args: unknown[]) => (engine.played.push(args), []),
}));

import { PlayGraders, botHoldsGrader } from './playGraders.svelte';
import { loggedTurn } from './testing/turns';
import type { PlayTurnRecord } from './session';

const choice = (engineId: string, level = '2ply'): BotChoice => ({
  engineId,
  engineName: engineId,
  family: 'bgvelm',
  level,
  levelLabel: level,
  name: `${engineId} ${level}`,
  canonicalDepth: 2,
  evaluationEngineId: null,
});
const entry = (id: string, instances?: number) => ({ id, name: id, instances }) as unknown as EngineEntry;
const turn = loggedTurn;

beforeEach(() => {
  engine.graded = [];
  engine.played = [];
});

describe('a bot that shares a grading engine', () => {
  test.each<[string, string | null, number | undefined, boolean]>([
    ['no bot', null, 1, false],
    ['a bot of another engine', 'other', 1, false],
    ['the checker-play engine of one process', 'gnu', 1, true],
    ['the cube engine of one process', 'cubist', 1, true],
    ['the checker-play engine of two processes', 'gnu', 2, false],
    ['an engine that gives no process count runs one', 'gnu', undefined, true],
    ['an engine that says none runs one', 'gnu', 0, true],
  ])('%s', (_name, botEngine, instances, waits) => {
    const engines = botEngine ? [entry(botEngine, instances)] : [];
    const bot = botEngine ? { engineId: botEngine } : null;
    expect(botHoldsGrader(bot, choice('gnu'), choice('cubist'), engines)).toBe(waits);
  });

  test('an engine missing from the list counts as one process', () => {
    expect(botHoldsGrader({ engineId: 'gnu' }, choice('gnu'), null, [entry('other', 4)])).toBe(true);
  });
});

describe('the session grader', () => {
  const log = [turn('a'), turn('b'), turn('c')];
  const graders = () => {
    const g = new PlayGraders();
    g.move = choice('gnu');
    g.cube = choice('cubist', '0ply');
    return g;
  };

  test('is available only while a checker-play grader is resolved, and reads the graders as they are now', async () => {
    const g = new PlayGraders();
    const grader = g.grader(
      () => ({ log, bot: null }),
      () => [],
    );
    expect(grader.available).toBe(false);
    g.move = choice('gnu', '3ply');
    g.cube = choice('cubist', '0ply');
    expect(grader.available).toBe(true);
    await grader.grade(log[0]!);
    expect(engine.graded[0]!.slice(0, 2)).toEqual([choice('gnu', '3ply'), choice('cubist', '0ply')]);
  });

  test.each<[string, PlayTurnRecord, object]>([
    ['the first turn of the log opens the game', log[0]!, { firstOfGame: true, previous: null }],
    ['a later turn follows the one before it', log[2]!, { firstOfGame: false, previous: log[1] }],
    ['a turn not yet logged follows the last one', turn('d'), { firstOfGame: false, previous: log[2] }],
  ])('%s', async (_name, record, context) => {
    await graders()
      .grader(
        () => ({ log, bot: null }),
        () => [],
      )
      .grade(record);
    expect(engine.graded).toEqual([[choice('gnu'), choice('cubist', '0ply'), record, context]]);
  });

  test('a turn not yet logged into an empty game opens it', async () => {
    const record = turn('a');
    await graders()
      .grader(
        () => ({ log: [], bot: null }),
        () => [],
      )
      .grade(record);
    expect(engine.graded[0]![3]).toEqual({ firstOfGame: true, previous: null });
  });

  test('bears off with the checker-play grader on the roll of the position', async () => {
    const p: Position = { ...startPosition(), dice: { die1: 6, die2: 4, needsToRoll: false } } as Position;
    await graders().grader(
      () => ({ log, bot: null }),
      () => [],
    ).bearOff!(p);
    expect(engine.played).toEqual([[p, 6, 4, { engineId: 'gnu', levelId: '2ply', name: 'gnu 2ply' }]]);
  });

  test('waits for the bot as the engine list now stands', () => {
    let engines = [entry('gnu', 1)];
    const grader = graders().grader(
      () => ({ log, bot: { engineId: 'gnu' } as never }),
      () => engines,
    );
    expect(grader.waitsForBot).toBe(true);
    engines = [entry('gnu', 3)];
    expect(grader.waitsForBot).toBe(false);
  });
});
