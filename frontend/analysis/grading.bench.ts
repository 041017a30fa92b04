// Grading a 60-turn game against an engine whose processes each answer one
// request at a time after a fixed latency L, as the host's runner serves them
// (requests handed to the processes in turn). With 4 instances the game
// should take close to 60·L/4; the bench reports the time per run.
import { bench, describe, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { parseMove, replayMatch } from '../model';
import type { TurnRecord } from '../model';
import { fakeEngines } from './fakeEngine';

// Each test's fake engines answer the host's engine calls.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a) });

import { gradeTurns } from './grading';
import type { BotChoice } from './bots';

const LATENCY_MS = 20;
const TURNS = 60;

const processes = (count: number) => {
  const tails: Promise<unknown>[] = Array.from({ length: count }, () => Promise.resolve());
  let next = 0;
  return <T>(answer: T): Promise<T> => {
    const k = next++ % count;
    const done = tails[k].then(() => new Promise<T>((r) => setTimeout(() => r(answer), LATENCY_MS)));
    tails[k] = done;
    return done;
  };
};

const turn: TurnRecord = replayMatch({
  matchLength: 0,
  games: [
    {
      gameNumber: 1,
      score1Before: 0,
      score2Before: 0,
      turns: [{ player: 0, action: 'normal', die1: 3, die2: 1, moves: parseMove('8/5 6/5'), notation: '8/5 6/5' }],
    },
  ],
}).games[0].turns[0];
const game = Array.from({ length: TURNS }, () => turn);

const move: BotChoice = {
  engineId: 'e1',
  engineName: 'Echo',
  family: 'gnubg',
  level: '2ply',
  levelLabel: '2-ply',
  name: 'Echo 2-ply',
  canonicalDepth: 2,
  evaluationEngineId: 1,
};

const engineWith = (instances: number) => {
  const fake = fakeEngines([{ id: 'e1', name: 'Echo', instances }]);
  const serve = processes(instances);
  fake.handlers.e1 = {
    evaluateMoves: () => serve({ Alternatives: [{ Rank: 1, MoveNotation: '8/5 6/5', Equity: 0, ErrorVsBest: 0 }] }),
  };
  host.fake = fake;
  return fake.engines;
};

describe(`60 turns, latency ${LATENCY_MS} ms (expect about ${(TURNS * LATENCY_MS) / 4} ms with 4 instances)`, () => {
  for (const instances of [1, 4]) {
    bench(
      `${instances} instance(s)`,
      async () => {
        await gradeTurns(game, engineWith(instances), undefined, { move, cube: null });
      },
      { iterations: 3, time: 0, warmupIterations: 0 },
    );
  }
});
