// The review's grading bot: only the newest answer of each kind applies, and a
// level that cannot grade is named in the failure.
import { expect, test, vi } from 'vitest';
import { logger } from '../app/logger';
import { NO_ENGINE_TEXT, type BotOption, type Graders } from './bots';
import type { EngineEntry } from './engineClient';
import { deferred } from './fakeEngine';
import { GraderChoice, type GraderSources } from './graderChoice.svelte';
import type { GraderOption } from './reviewView';

const gradersOf = (name: string) => ({ move: { name } }) as unknown as Graders;
const botsOf = (name: string) => [{ name, levels: [] }] as unknown as BotOption[];
const level: GraderOption = { engineId: 'e1', engineName: 'Echo', levelId: 'deep', label: 'Echo · deep' };
const engines = [{ id: 'e1', name: 'Echo' }] as EngineEntry[];

const scripted = () => {
  const asked: ReturnType<typeof deferred<Graders>>[] = [];
  const listed: ReturnType<typeof deferred<BotOption[]>>[] = [];
  const sources: GraderSources = {
    listBots: () => {
      listed.push(deferred<BotOption[]>());
      return listed.at(-1)!.promise;
    },
    forLevel: () => {
      asked.push(deferred<Graders>());
      return asked.at(-1)!.promise;
    },
    byDefault: () => {
      asked.push(deferred<Graders>());
      return asked.at(-1)!.promise;
    },
  };
  return { choice: new GraderChoice(sources), asked, listed };
};
const settle = () => new Promise<void>((resolve) => queueMicrotask(resolve)).then(() => Promise.resolve());

test('an older resolution answering last is dropped, and none is held while one runs', async () => {
  const { choice, asked } = scripted();
  choice.resolve(engines, null);
  choice.resolve(engines, level);
  expect(choice.graders).toBeNull();
  asked[1]!.resolve(gradersOf('deep'));
  await settle();
  asked[0]!.resolve(gradersOf('default'));
  await settle();
  expect(choice.graders).toEqual(gradersOf('deep'));
  choice.resolve(engines, null);
  expect(choice.graders).toBeNull();
});

test.each([
  ['a level picked', level, 'cannot grade with Echo · deep: no such level'],
  ['the default', null, 'no such level'],
])('a failure with %s says so; an older failure answering last says nothing', async (_, picked, message) => {
  const { choice, asked } = scripted();
  choice.resolve(engines, picked);
  asked[0]!.reject(new Error('no such level'));
  await settle();
  expect(choice.error).toBe(message);
  choice.resolve(engines, null);
  choice.resolve(engines, null);
  asked[2]!.resolve(gradersOf('default'));
  await settle();
  asked[1]!.reject(new Error('late'));
  await settle();
  expect([choice.error, choice.graders]).toEqual([null, gradersOf('default')]);
});

test('the empty engine list the review opens on before the host lists them logs no failure', async () => {
  const spy = vi.spyOn(logger, 'error').mockImplementation(() => {});
  const choice = new GraderChoice();
  choice.resolve([], null);
  await settle();
  expect([choice.graders, choice.error]).toEqual([null, NO_ENGINE_TEXT]);
  expect(spy).not.toHaveBeenCalled();
  spy.mockRestore();
});

test('no engines and no pick ask nothing; a pick is still asked for', async () => {
  const { choice, asked } = scripted();
  choice.resolve(engines, null);
  choice.resolve([], null);
  expect([asked.length, choice.graders, choice.error]).toEqual([1, null, NO_ENGINE_TEXT]);
  // The older resolution answering after it changes nothing.
  asked[0]!.resolve(gradersOf('default'));
  await settle();
  expect([choice.graders, choice.error]).toEqual([null, NO_ENGINE_TEXT]);
  choice.resolve([], level);
  expect(asked).toHaveLength(2);
  asked[1]!.resolve(gradersOf('deep'));
  await settle();
  expect([choice.graders, choice.error]).toEqual([gradersOf('deep'), null]);
});

test('the bots of the newest engine list are kept', async () => {
  const { choice, listed } = scripted();
  choice.list([]);
  choice.list([]);
  listed[1]!.resolve(botsOf('new'));
  await settle();
  listed[0]!.resolve(botsOf('old'));
  await settle();
  expect(choice.bots).toEqual(botsOf('new'));
});
