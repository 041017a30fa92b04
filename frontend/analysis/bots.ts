// Levels and bots: one common measure of search depth across engines, the
// default levels for checker play and the cube, the default bots, the bot
// list, side-by-side comparison, the play screen's catalogue and a bot's play.
import { logger } from '../app/logger';
import { legalPlays, parseMove, playResultKey, positionIds } from '../model';
import type { PlayMove, Position, Side } from '../model';
import {
  cachedDescription,
  describeEngine,
  EngineMethod,
  evaluateMoves,
  evaluatePosition,
  listEngines,
  supportsMethod,
} from './engineClient';
import type { EngineDescription, EngineEntry, EngineLevel, MovesResult, PositionResult } from './engineClient';
import { evaluationEngineIdFor, preferredFamily } from './evaluationEngines';
import type { CatalogueOption } from '../shared/engines';
import { failureMessage, failureText } from '../shared/failure';

export interface BotChoice {
  readonly engineId: string;
  readonly engineName: string;
  readonly family: string;
  readonly level: string;
  readonly levelLabel: string;
  readonly name: string;
  readonly canonicalDepth: number | null;
  readonly evaluationEngineId: number | null;
}

export interface BotLevel {
  readonly levelId: string;
  readonly label: string;
  readonly name: string;
  readonly kind: string;
  readonly canonicalDepth: number | null;
  readonly methods?: readonly string[];
}

export interface BotOption {
  readonly engineId: string;
  readonly engineName: string;
  readonly family: string;
  readonly levels: readonly BotLevel[];
  readonly defaultLevelId: string;
}

export interface BotTarget {
  readonly engineId: string;
  readonly engineName: string;
  readonly levelId: string;
}

export interface BotVerdict {
  readonly engineId: string;
  readonly engineName: string;
  readonly family: string;
  readonly levelId: string;
  readonly levelLabel: string;
  readonly canonicalDepth: number | null;
  readonly plyConvention: string;
  readonly moves?: MovesResult;
  readonly position?: PositionResult;
  readonly error?: string;
}

export type { CatalogueOption } from '../shared/engines';

export interface CatalogueFailure {
  readonly engineId: string;
  readonly engineName: string;
  readonly reason: string;
}

export interface Graders {
  readonly move: BotChoice;
  readonly cube: BotChoice | null;
}

const TARGET_DEPTH = 2;

export const botKey = (engineId: string, levelId: string): string => `${engineId}::${levelId}`;
export const catalogueOptionId = (engineId: string, levelId: string): string => `${engineId}:${levelId}`;

export const familyOf = (description: EngineDescription): string => String(description.engine.family ?? '');

export const canonicalDepthOf = (description: EngineDescription, level: EngineLevel): number | null => {
  if (typeof level.plyDepth !== 'number') return null;
  const conventions = description.conventions ?? {};
  if (typeof conventions.plyBase === 'number') return level.plyDepth - conventions.plyBase;
  const counting = String(conventions.plyCounting ?? '').toLowerCase();
  if (counting.includes('gnubg')) return level.plyDepth;
  if (counting.includes('xg') || counting.includes('velm')) return level.plyDepth - 1;
  return null;
};

export const formatLevelId = (levelId: string): string => {
  const ply = /^(\d+)ply$/.exec(levelId);
  if (ply) return `${ply[1]}-ply`;
  return levelId.charAt(0).toUpperCase() + levelId.slice(1);
};

export const labelOfLevel = (level: EngineLevel): string => level.displayName || formatLevelId(level.id);

/**
 * A bot's name: its engine and its level. A display name that already names
 * the engine is the whole name; one that names only the level ("2-ply")
 * follows the engine's name, so that the bots of two engines stay apart.
 */
export const levelName = (engineName: string, level: EngineLevel): string => {
  const label = level.displayName || formatLevelId(level.id);
  const named = engineName !== '' && label.toLowerCase().includes(engineName.toLowerCase());
  return named || engineName === '' ? label : `${engineName} ${label}`;
};

export const evaluationEngineIdOf = (description: EngineDescription, level: EngineLevel): number | null =>
  evaluationEngineIdFor(familyOf(description), level.kind, level.plyDepth ?? null);

interface Ranked {
  readonly level: EngineLevel;
  readonly depth: number;
  readonly index: number;
}

const closestToTarget = (ranked: Ranked[]): EngineLevel =>
  [...ranked].sort(
    (a, b) =>
      Math.abs(a.depth - TARGET_DEPTH) - Math.abs(b.depth - TARGET_DEPTH) || b.depth - a.depth || a.index - b.index,
  )[0].level;

const withDepths = (description: EngineDescription, levels: readonly EngineLevel[]): Ranked[] =>
  levels
    .map((level, index) => ({ level, depth: canonicalDepthOf(description, level), index }))
    .filter((r): r is Ranked => r.depth !== null);

export const chooseMoveLevel = (description: EngineDescription): EngineLevel | null => {
  const levels = description.levels;
  const movers = levels.filter((l) => supportsMethod(l, EngineMethod.EvaluateMoves));
  const candidates = movers.length > 0 ? movers : levels;
  const ranked = withDepths(description, candidates);
  if (ranked.length === 0) return candidates[0] ?? null;
  return closestToTarget(ranked);
};

export const chooseCubeLevel = (description: EngineDescription): EngineLevel | null => {
  const candidates = description.levels.filter((l) => supportsMethod(l, EngineMethod.EvaluateCube));
  if (candidates.length === 0) return null;
  let ranked = withDepths(description, candidates);
  const even = ranked.filter((r) => r.depth > 0 && r.depth % 2 === 0);
  if (even.length > 0) ranked = even;
  if (ranked.length === 0) return candidates[0];
  return closestToTarget(ranked);
};

export const botChoiceOf = (engine: EngineEntry, description: EngineDescription, level: EngineLevel): BotChoice => ({
  engineId: engine.id,
  engineName: engine.name,
  family: familyOf(description),
  level: level.id,
  levelLabel: labelOfLevel(level),
  name: levelName(engine.name, level),
  canonicalDepth: canonicalDepthOf(description, level),
  evaluationEngineId: evaluationEngineIdOf(description, level),
});

const defaultBot = async (
  engines: readonly EngineEntry[] | undefined,
  choose: (d: EngineDescription) => EngineLevel | null,
): Promise<BotChoice | null> => {
  const list = engines ?? (await listEngines());
  let best: BotChoice | null = null;
  for (const engine of list) {
    let choice: BotChoice | null;
    try {
      const description = await cachedDescription(engine.id);
      const level = choose(description);
      if (!level) continue;
      choice = botChoiceOf(engine, description, level);
    } catch (cause) {
      logger.error(`engine "${engine.name}" could not be asked what it can do; skipping it`, cause);
      continue;
    }
    if (choice.family === preferredFamily) return choice;
    if (best === null || (choice.canonicalDepth ?? -1) > (best.canonicalDepth ?? -1)) best = choice;
  }
  return best;
};

export const defaultMoveBot = (engines?: readonly EngineEntry[]): Promise<BotChoice | null> =>
  defaultBot(engines, chooseMoveLevel);

export const defaultCubeBot = (engines?: readonly EngineEntry[]): Promise<BotChoice | null> =>
  defaultBot(engines, chooseCubeLevel);

export const botForLevel = async (engineId: string, engineName: string, levelId: string): Promise<BotChoice> => {
  const description = await cachedDescription(engineId);
  const level = description.levels.find((l) => l.id === levelId);
  if (!level) throw new Error(`${engineName} has no level "${levelId}"`);
  return botChoiceOf({ id: engineId, name: engineName }, description, level);
};

export const gradersForLevel = async (engineId: string, engineName: string, levelId: string): Promise<Graders> => {
  const [move, description] = await Promise.all([
    botForLevel(engineId, engineName, levelId),
    cachedDescription(engineId),
  ]);
  const cubeLevel = chooseCubeLevel(description);
  const cube: BotChoice | null = cubeLevel
    ? {
        ...move,
        level: cubeLevel.id,
        levelLabel: labelOfLevel(cubeLevel),
        name: levelName(engineName, cubeLevel),
        canonicalDepth: canonicalDepthOf(description, cubeLevel),
      }
    : null;
  return { move, cube };
};

export const NO_ENGINE_TEXT = 'no engine available to evaluate with';

export const defaultGraders = async (engines?: readonly EngineEntry[]): Promise<Graders> => {
  const list = engines ?? (await listEngines());
  const [move, cube] = await Promise.all([defaultMoveBot(list), defaultCubeBot(list)]);
  if (!move) throw new Error(NO_ENGINE_TEXT);
  return { move, cube };
};

export const listBots = async (engines: readonly EngineEntry[]): Promise<BotOption[]> => {
  const out: BotOption[] = [];
  for (const engine of engines) {
    try {
      const description = await cachedDescription(engine.id);
      const levels = description.levels.map((level) => ({
        levelId: level.id,
        label: labelOfLevel(level),
        name: levelName(engine.name, level),
        kind: level.kind,
        canonicalDepth: canonicalDepthOf(description, level),
        methods: level.methods,
      }));
      out.push({
        engineId: engine.id,
        engineName: engine.name,
        family: familyOf(description),
        levels,
        defaultLevelId: chooseMoveLevel(description)?.id ?? description.levels[0]?.id ?? '',
      });
    } catch (cause) {
      logger.error(`engine "${engine.name}" could not be listed for comparison`, cause);
    }
  }
  return out;
};

const failedVerdict = (target: BotTarget, error: string): BotVerdict => ({
  engineId: target.engineId,
  engineName: target.engineName,
  family: '',
  levelId: target.levelId,
  levelLabel: '',
  canonicalDepth: null,
  plyConvention: '',
  error,
});

const CHANCES = ['WinProb', 'WinGammon', 'WinBackgammon', 'LoseGammon', 'LoseBackgammon'] as const;
const ALTERNATIVE_NUMBERS = ['Rank', 'Equity', 'ErrorVsBest', ...CHANCES] as const;
const POSITION_NUMBERS = ['Equity', 'CubefulEquity', ...CHANCES] as const;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const badNumber = (record: Record<string, unknown>, names: readonly string[]): string | undefined =>
  names.find((name) => typeof record[name] !== 'number' || !Number.isFinite(record[name]));

/** An engine's ranked plays, refused with a clear text when the panels could not show them. */
export const checkedMoves = (reply: unknown): MovesResult => {
  const alternatives = isRecord(reply) ? reply.Alternatives : undefined;
  if (!Array.isArray(alternatives)) throw new Error('the engine replied without a list of Alternatives');
  alternatives.forEach((alt: unknown, i) => {
    if (!isRecord(alt)) throw new Error(`candidate ${i + 1} of the engine's reply is not a record`);
    if (typeof alt.MoveNotation !== 'string')
      throw new Error(`candidate ${i + 1} of the engine's reply has no notation`);
    const bad = badNumber(alt, ALTERNATIVE_NUMBERS);
    if (bad) throw new Error(`candidate ${i + 1} of the engine's reply has no finite ${bad}`);
  });
  return reply as unknown as MovesResult;
};

/** An engine's position evaluation, refused with a clear text when a figure is not a finite number. */
export const checkedPosition = (reply: unknown): PositionResult => {
  if (!isRecord(reply)) throw new Error('the engine replied without a position evaluation');
  const bad = badNumber(reply, POSITION_NUMBERS);
  if (bad) throw new Error(`the engine's position evaluation has no finite ${bad}`);
  return reply as unknown as PositionResult;
};

/** Every target asked at once about one position; a failing target answers with `error`. */
export const compareBots = async (position: Position, targets: readonly BotTarget[]): Promise<BotVerdict[]> => {
  const { positionId, matchId } = positionIds(position);
  const { die1, die2 } = position.dice;
  const withDice = die1 > 0 && die2 > 0;
  return Promise.all(
    targets.map(async (target): Promise<BotVerdict> => {
      try {
        const description = await cachedDescription(target.engineId);
        const level = description.levels.find((l) => l.id === target.levelId);
        if (!level) throw new Error(`engine ${target.engineId} has no level ${target.levelId}`);
        const head = {
          engineId: target.engineId,
          engineName: target.engineName,
          family: familyOf(description),
          levelId: target.levelId,
          levelLabel: labelOfLevel(level),
          canonicalDepth: canonicalDepthOf(description, level),
          plyConvention: String(description.conventions?.plyCounting ?? ''),
        };
        if (withDice) {
          if (!supportsMethod(level, EngineMethod.EvaluateMoves)) throw new Error(`${level.id} can't evaluate moves`);
          return {
            ...head,
            moves: checkedMoves(await evaluateMoves(target.engineId, level.id, positionId, matchId, die1, die2)),
          };
        }
        if (!supportsMethod(level, EngineMethod.EvaluatePosition))
          throw new Error(`${level.id} can't evaluate a position`);
        return {
          ...head,
          position: checkedPosition(await evaluatePosition(target.engineId, level.id, positionId, matchId)),
        };
      } catch (cause) {
        logger.error(`${target.engineId} could not evaluate this position`, cause);
        return failedVerdict(target, failureText(cause));
      }
    }),
  );
};

/** The levels that can play, engine by engine, each engine asked afresh. */
export const botCatalogue = async (
  engines: readonly EngineEntry[],
): Promise<{ options: CatalogueOption[]; failures: CatalogueFailure[] }> => {
  const options: CatalogueOption[] = [];
  const failures: CatalogueFailure[] = [];
  for (const engine of engines) {
    let description: EngineDescription;
    try {
      description = await describeEngine(engine.id);
      for (const level of description.levels) {
        if (!supportsMethod(level, EngineMethod.EvaluateMoves)) continue;
        options.push({
          id: catalogueOptionId(engine.id, level.id),
          name: levelName(engine.name, level),
          engineId: engine.id,
          family: familyOf(description),
          levelId: level.id,
          canonicalDepth: canonicalDepthOf(description, level),
          plyDepth: typeof level.plyDepth === 'number' ? level.plyDepth : null,
          evaluationEngineId: evaluationEngineIdOf(description, level),
        });
      }
    } catch (cause) {
      logger.error(`engine "${engine.name}" could not be asked what it can do`, cause);
      failures.push({ engineId: engine.id, engineName: engine.name, reason: failureMessage(cause) });
    }
  }
  return { options, failures };
};

export const bestCatalogueOption = (options: readonly CatalogueOption[]): CatalogueOption | null => {
  if (options.length === 0) return null;
  const distance = (o: CatalogueOption) => (o.canonicalDepth === null ? 99 : Math.abs(o.canonicalDepth - TARGET_DEPTH));
  const preferred = (o: CatalogueOption) => (o.family === preferredFamily ? 0 : 1);
  return options
    .map((o, index) => ({ o, index }))
    .sort(
      (a, b) =>
        distance(a.o) - distance(b.o) ||
        preferred(a.o) - preferred(b.o) ||
        (b.o.canonicalDepth ?? -1) - (a.o.canonicalDepth ?? -1) ||
        (a.o.plyDepth ?? 99) - (b.o.plyDepth ?? 99) ||
        a.index - b.index,
    )[0].o;
};

/** The steps of the bot's play for the roll; an empty list, without asking, when nothing can be played. */
export const botMove = async (
  position: Position,
  die1: number,
  die2: number,
  option: { readonly engineId: string; readonly levelId: string; readonly name: string },
): Promise<PlayMove[]> => {
  const side = position.turn as Side;
  const plays = legalPlays(position.points, side, die1, die2);
  if (plays.length === 0) return [];
  const { positionId, matchId } = positionIds(position);
  const result = await evaluateMoves(option.engineId, option.levelId, positionId, matchId, die1, die2);
  const first = result?.Alternatives?.[0];
  if (!first) throw new Error(`${option.name} returned no move`);
  const pairs = parseMove(first.MoveNotation).map((m) => [m.from, m.to] as const);
  const key = pairs.length === 0 ? null : playResultKey(position.points, side, pairs);
  const play = key === null ? undefined : plays.find((p) => p.resultKey === key);
  if (!play) throw new Error(`could not map ${option.name}'s move "${first.MoveNotation}"`);
  return [...play.moves];
};
