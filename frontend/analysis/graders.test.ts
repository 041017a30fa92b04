import { afterEach, expect, test, vi } from 'vitest';
import { logger } from '../app/logger';
import type { BotChoice } from './bots';

const bots = vi.hoisted(() => ({
  move: null as null | ((list: unknown) => Promise<unknown>),
  cube: null as null | ((list: unknown) => Promise<unknown>),
}));
vi.mock('./bots', () => ({
  defaultMoveBot: (list: unknown) => bots.move!(list),
  defaultCubeBot: (list: unknown) => bots.cube!(list),
}));

import { followDefaultGraders } from './graders';

const bot = (name: string) => ({ engineId: name, engineName: name, levelId: '2ply' }) as unknown as BotChoice;

afterEach(() => vi.restoreAllMocks());

test('each grader goes to its target; one that cannot be resolved is logged and set to none', async () => {
  const logged = vi.spyOn(logger, 'error').mockImplementation(() => {});
  bots.move = async () => bot('gnu');
  bots.cube = async () => null;
  const got: Record<string, BotChoice | null> = {};
  followDefaultGraders([], () => true, { move: (b) => (got.move = b), cube: (b) => (got.cube = b) });
  await vi.waitFor(() => expect(Object.keys(got)).toHaveLength(2));
  expect(got).toEqual({ move: bot('gnu'), cube: null });
  expect(logged.mock.calls.map((c) => c[0])).toEqual(['no engine could be resolved to grade cube decisions']);
});

test('an answer for a list that is no longer current is dropped; a failure is logged with its cause', async () => {
  const logged = vi.spyOn(logger, 'error').mockImplementation(() => {});
  const failure = new Error('gone');
  bots.move = async () => bot('old');
  bots.cube = async () => Promise.reject(failure);
  let current = true;
  const got: (BotChoice | null)[] = [];
  followDefaultGraders([], () => current, { move: (b) => got.push(b), cube: (b) => got.push(b) });
  current = false;
  await vi.waitFor(() => expect(logged).toHaveBeenCalled());
  await Promise.resolve();
  expect(got).toEqual([]);
  expect(logged).toHaveBeenCalledWith('no engine could be resolved to grade cube decisions', failure);
});
