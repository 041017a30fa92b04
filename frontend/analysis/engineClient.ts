// The page's only road to the engine programs: the engine list, the four
// engine methods over `engine_request`, the shared cache of `describe`
// replies, and the reading of ranked plays back onto the board.
import { currentHost } from '../host';
import { logger } from '../app/logger';
import { canonicalNotation, engineMatchId, parseMove, playResultKey } from '../model';
import type { Points, Side } from '../model';
import type { EngineDescription, EngineEntry, EngineLevel } from '../shared/engines';
import type { CubeResult, MoveAlternative, MoveRow, MovesResult, PositionResult } from '../shared/evaluation';

export const EngineMethod = {
  Describe: 'describe',
  EvaluatePosition: 'evaluatePosition',
  EvaluateMoves: 'evaluateMoves',
  EvaluateCube: 'evaluateCube',
} as const;
export type EngineMethodName = (typeof EngineMethod)[keyof typeof EngineMethod];

export type { EngineConventions, EngineDescription, EngineEntry, EngineLevel, LevelKind } from '../shared/engines';
export type { CubeResult, MoveAlternative, MoveRow, MovesResult, PositionResult } from '../shared/evaluation';

export { listEngines } from './engineList';

export const engineRequest = <T = unknown>(
  engineId: string,
  method: string,
  params?: Record<string, unknown>,
): Promise<T> => currentHost().engineRequest<T>(engineId, method, params);

export const describeEngine = (engineId: string): Promise<EngineDescription> =>
  engineRequest<EngineDescription>(engineId, EngineMethod.Describe);

const descriptions = new Map<string, Promise<EngineDescription>>();

/**
 * The engine's description, asked once per page. Concurrent callers share the
 * pending request; a failure is forgotten so that the next call asks again.
 */
export const cachedDescription = (engineId: string): Promise<EngineDescription> => {
  const held = descriptions.get(engineId);
  if (held) return held;
  const asked = describeEngine(engineId).catch((cause: unknown) => {
    if (descriptions.get(engineId) === asked) descriptions.delete(engineId);
    throw cause;
  });
  descriptions.set(engineId, asked);
  return asked;
};

/** Forgets every cached description (tests, and a changed engine list). */
export const clearDescriptionCache = (): void => descriptions.clear();

export const supportsMethod = (level: EngineLevel, method: string): boolean =>
  !Array.isArray(level.methods) || level.methods.includes(method);

export interface EngineClient {
  position(engineId: string, level: string, positionId: string, matchId: string): Promise<PositionResult>;
  moves(
    engineId: string,
    level: string,
    positionId: string,
    matchId: string,
    die1: number,
    die2: number,
  ): Promise<MovesResult>;
  cube(engineId: string, level: string, positionId: string, matchId: string): Promise<CubeResult>;
}

export const engineClient: EngineClient = {
  position: (engineId, level, positionId, matchId) =>
    engineRequest(engineId, EngineMethod.EvaluatePosition, { positionId, matchId: engineMatchId(matchId), level }),
  moves: (engineId, level, positionId, matchId, die1, die2) =>
    engineRequest(engineId, EngineMethod.EvaluateMoves, {
      positionId,
      matchId: engineMatchId(matchId),
      level,
      die1,
      die2,
    }),
  cube: (engineId, level, positionId, matchId) =>
    engineRequest(engineId, EngineMethod.EvaluateCube, { positionId, matchId: engineMatchId(matchId), level }),
};

export const evaluatePosition: EngineClient['position'] = (...a) => engineClient.position(...a);
export const evaluateMoves: EngineClient['moves'] = (...a) => engineClient.moves(...a);
export const evaluateCube: EngineClient['cube'] = (...a) => engineClient.cube(...a);

/**
 * The key of the board a written play leads to, or null when it cannot be read
 * or applied; an unreadable notation is logged with `what` names the reading.
 */
export const resultKeyOfNotation = (
  points: Points,
  side: Side,
  notation: string,
  what = 'hint matching',
): string | null => {
  try {
    const steps = parseMove(notation);
    if (steps.length === 0) return null;
    return playResultKey(
      points,
      side,
      steps.map((s) => [s.from, s.to] as const),
    );
  } catch (cause) {
    logger.error(`could not read move notation for ${what}`, { notation, cause: String(cause) });
    return null;
  }
};

const tidy = (text: string): string =>
  String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();

/** A play as the panels write it: its canonical form on the board, else its own text tidied. */
export const displayNotation = (points: Points, side: Side, notation: string): string => {
  let canonical = '';
  try {
    canonical = canonicalNotation(points, side, notation);
  } catch {
    canonical = '';
  }
  return canonical !== '' ? canonical : tidy(notation);
};

export interface MoveRowOptions {
  readonly playedNotation?: string;
  readonly selectedIndex?: number;
}

export const toMoveRows = (
  alternatives: readonly MoveAlternative[],
  points: Points,
  side: Side,
  options: MoveRowOptions = {},
): MoveRow[] => {
  const playedKey =
    options.playedNotation === undefined ? null : resultKeyOfNotation(points, side, options.playedNotation);
  return alternatives.map((alt, i) => {
    const key = resultKeyOfNotation(points, side, alt.MoveNotation);
    return {
      rank: alt.Rank,
      notation: displayNotation(points, side, alt.MoveNotation),
      equity: alt.Equity,
      errorVsBest: alt.ErrorVsBest,
      winProb: alt.WinProb,
      winGammon: alt.WinGammon,
      winBackgammon: alt.WinBackgammon,
      loseGammon: alt.LoseGammon,
      loseBackgammon: alt.LoseBackgammon,
      isPlayed: playedKey !== null && key === playedKey,
      isSelected: i === options.selectedIndex,
    };
  });
};
