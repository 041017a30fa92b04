// A scripted stand-in for the host's engine commands, for the analysis tests
// and benchmarks: it records every request and answers from handlers, at once
// or when the test releases it.
import type { EngineDescription, EngineEntry, MoveAlternative, PositionResult } from './engineClient';

export interface EngineCall {
  readonly command: string;
  readonly engineId?: string;
  readonly method?: string;
  readonly params?: Record<string, unknown>;
  readonly args: Record<string, unknown>;
}

export type MethodHandler = (params: Record<string, unknown>, engineId: string) => unknown | Promise<unknown>;

export interface FakeEngines {
  engines: EngineEntry[];
  calls: EngineCall[];
  /** Handlers by engine id, then by method; a thrown or rejected value is the host's error. */
  handlers: Record<string, Record<string, MethodHandler>>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  count(method: string): number;
  inFlight: number;
  maxInFlight: number;
}

export const gnubgLike = (family = 'gnubg'): EngineDescription => ({
  engine: { family },
  levels: [
    { id: '0ply', kind: 'ply', plyDepth: 0 },
    { id: '1ply', kind: 'ply', plyDepth: 1 },
    { id: '2ply', kind: 'ply', plyDepth: 2 },
    { id: '3ply', kind: 'ply', plyDepth: 3 },
  ],
  conventions: { plyCounting: 'gnubg' },
});

export const fakeEngines = (engines: EngineEntry[] = [{ id: 'e1', name: 'Echo', instances: 1 }]): FakeEngines => {
  const fake: FakeEngines = {
    engines,
    calls: [],
    handlers: {},
    inFlight: 0,
    maxInFlight: 0,
    count: (method) => fake.calls.filter((c) => c.method === method).length,
    async invoke(command, args = {}) {
      const call: EngineCall = {
        command,
        args,
        engineId: args.engineId as string | undefined,
        method: args.method as string | undefined,
        params: args.params as Record<string, unknown> | undefined,
      };
      fake.calls.push(call);
      if (command === 'list_engines') return fake.engines;
      if (command !== 'engine_request') throw `unknown command ${command}`;
      const handler = fake.handlers[call.engineId ?? '']?.[call.method ?? ''];
      if (!handler) throw `unknown engine ${call.engineId}`;
      fake.inFlight += 1;
      fake.maxInFlight = Math.max(fake.maxInFlight, fake.inFlight);
      try {
        return await handler(call.params ?? {}, call.engineId as string);
      } finally {
        fake.inFlight -= 1;
      }
    },
  };
  return fake;
};

/** A promise and the functions that settle it. */
export const deferred = <T>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

/** A ranked play with middling chances. */
export const alternative = (rank: number, notation: string, equity: number, errorVsBest = 0): MoveAlternative => ({
  Rank: rank,
  MoveNotation: notation,
  Equity: equity,
  ErrorVsBest: errorVsBest,
  WinProb: 0.5,
  WinGammon: 0.1,
  WinBackgammon: 0.01,
  LoseGammon: 0.1,
  LoseBackgammon: 0.01,
});

/** A position evaluation of the given equity. */
export const positionAnswer = (equity: number): PositionResult => ({
  Equity: equity,
  CubefulEquity: equity,
  WinProb: 0.5,
  WinGammon: 0.1,
  WinBackgammon: 0.01,
  LoseGammon: 0.1,
  LoseBackgammon: 0.01,
});
