// The bot options of an engine list: the catalogue is asked (and its code
// fetched) only for a list that has engines in it.
import { afterEach, expect, test, vi } from 'vitest';
import { WAIT_DEADLINE_MS } from '../app/testing/deadlines';
import type { CatalogueOption } from '../shared/engines';

const asked = vi.hoisted(() => [] as unknown[]);
vi.mock('../analysis', async (actual) => {
  const real = await actual<typeof import('../analysis')>();
  return {
    ...real,
    botCatalogue: async (engines: unknown) => {
      asked.push(engines);
      return { options: [option], failures: [] };
    },
  };
});

import { BotOptions } from './botOptions.svelte';

const option: CatalogueOption = {
  id: 'e:2ply',
  name: 'E 2-ply',
  engineId: 'e',
  family: 'gnubg',
  levelId: '2ply',
  canonicalDepth: 2,
  plyDepth: 2,
  evaluationEngineId: null,
};

afterEach(() => (asked.length = 0));

test.each([
  ['an empty list builds no bots without asking the catalogue', [], [], null, 0],
  ['a list with an engine is built by the catalogue', [{ id: 'e', name: 'E', instances: 1 }], [option], option, 1],
])('%s', async (_, engines, options, best, asks) => {
  const bots = new BotOptions();
  const built = vi.fn();
  bots.follow(engines, null, true, { onBuilt: built });
  await vi.waitFor(() => expect(bots.loading).toBe(false), WAIT_DEADLINE_MS);
  expect(bots.options).toEqual(options);
  expect(bots.best).toEqual(best);
  expect(built).toHaveBeenCalledWith(options, best, engines);
  expect(asked).toHaveLength(asks);
});
