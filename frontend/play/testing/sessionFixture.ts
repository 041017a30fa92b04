// The play session as its tests build it: scripted dice, a session with no
// waits, a bot, the tutor's grader and an archive kept in memory.
import { expect, vi } from 'vitest';
import { legalPlays, type Position, type Side } from '../../model';
import { applyWholePlay } from '../../board/turnEntry';
import type { DiceSource } from '../../shared/fairDie';
import type { MatchSaveRequest } from '../../archive/client';
import { fromMatchDocument } from '../../archive/fromDocument';
import { toMatchDocument } from '../../archive/toDocument';
import { echoGrade, rankedRow } from '../../analysis/matFixture';
import {
  PlaySession,
  positionOf,
  sideOnRoll,
  type BotDriver,
  type Grader,
  type SessionDeps,
  type TurnEvaluation,
} from '../session';

/** Scripted rolls first, then a fixed pseudo-random sequence. */
export const scriptedDice = (...pairs: [number, number][]): DiceSource & { asked: number[] } => {
  let seed = 7;
  const asked: number[] = [];
  return {
    asked,
    roll: async (n: number) => {
      asked.push(n);
      const next = pairs.shift();
      if (next) return next;
      const face = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return (seed % 6) + 1;
      };
      return [face(), face()];
    },
  };
};

/**
 * The opening roll 5-2 (Bottom first), then pseudo-random dice until a side is
 * favoured: from then on it rolls 6-6 and the other side 2-1, so it wins the game.
 */
export const loadedDice = (session: () => PlaySession) => {
  const inner = scriptedDice([5, 2]);
  let favoured: Side | null = null;
  return {
    favour: (side: Side) => void (favoured = side),
    roll: async (n: number): Promise<number[]> => {
      const s = session().state;
      if (favoured === null || s.awaitingOpening) return inner.roll(n);
      return sideOnRoll(s) === favoured ? [6, 6] : [2, 1];
    },
  };
};

export const flush = async (times = 20) => {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
};

export const make = (over: Partial<SessionDeps> = {}, dice: DiceSource = scriptedDice()) =>
  new PlaySession({
    dice,
    delay: () => Promise.resolve(),
    logger: { error: vi.fn() },
    newMatchId: () => 'm-1',
    archive: { save: async () => null, load: () => Promise.reject(new Error('no archive here')) },
    ...over,
  });

export const bot = {
  id: 't:1ply',
  name: 'Testbot',
  engineId: 't',
  family: 'bgvelm',
  levelId: '1ply',
  canonicalDepth: 1,
  plyDepth: null,
  evaluationEngineId: 30,
};
export const twoPlayer = { opponentMode: 'two-player' as const, bot: null, bottomScore: 0, topScore: 0 };

export const firstPlay = (p: Position) => {
  const side = p.turn as 'top' | 'bottom';
  return legalPlays(p.points, side, p.dice.die1, p.dice.die2)[0]?.moves ?? [];
};

/** Enters the first legal play of the side on roll through the turn entry and finalizes it. */
export const playTurn = async (s: PlaySession) => {
  const st = s.state;
  if (positionOf(st).dice.needsToRoll) await s.roll();
  await flush(2);
  if (s.state.turnStart === null || s.state.result) return;
  const moves = firstPlay(positionOf(s.state));
  s.applySession(applyWholePlay(s.state.session, moves));
  await s.finalize();
  await flush(2);
};

export const playOutGame = async (s: PlaySession) => {
  for (let i = 0; i < 400 && !s.state.result; i++) await playTurn(s);
  expect(s.state.result).not.toBeNull();
};

export const driver = (over: Partial<BotDriver> = {}): BotDriver => ({
  shouldDouble: async () => false,
  shouldTake: async () => true,
  play: async (p) => firstPlay(p),
  ...over,
});

export const row = (rank: number, equity: number) =>
  rankedRow({ rank, notation: `row ${rank}`, equity, errorVsBest: 0.1 - equity, winProb: 0.5 });

export const evaluation = (moveError: number): TurnEvaluation =>
  echoGrade({ moveRows: [row(1, 0.1), row(2, 0)], moveError, moveEngine: 'Test 1-ply', moveEngineId: 30 });

export const grader = (moveError: number): Grader & { grade: ReturnType<typeof vi.fn> } => ({
  available: true,
  grade: vi.fn(async (): Promise<TurnEvaluation> => evaluation(moveError)),
  isCheckerDecision: (ev) => (ev.moveRows?.length ?? 0) >= 2,
  isTrivialCube: () => false,
  hasCube: () => false,
});

/** An archive that keeps each match as the store would: a document, as JSON text. */
export const memoryArchive = (fail: () => Error | null = () => null) => {
  const docs = new Map<string, string>();
  const saves: MatchSaveRequest[] = [];
  return {
    docs,
    saves,
    save: async (r: MatchSaveRequest) => {
      const failure = fail();
      if (failure) throw failure;
      saves.push(r);
      const doc = toMatchDocument(r.id!, r.review, r.evals, r.seats ?? [], r.endedUtc ?? null, r.source, null);
      docs.set(r.id!, JSON.stringify(doc));
    },
    load: async (id: string) => {
      const doc = docs.get(id);
      if (doc === undefined) throw new Error(`match ${id} not found`);
      return fromMatchDocument(JSON.parse(doc));
    },
  };
};

/** Dice that stop answering while `hold` is set, so a state can be looked at before anything moves on. */
export const heldDice = (inner: DiceSource = scriptedDice([5, 2])) => ({
  hold: false,
  roll(n: number): Promise<number[]> {
    return this.hold ? new Promise<number[]>(() => {}) : inner.roll(n);
  },
});
