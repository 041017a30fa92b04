// Grading asks the engines what a turn was worth: the ranked plays of its roll
// with the equity the play made gave up, and the cube decision it was made
// from with the equity its cube action gave up. A game's turns are graded by
// a pool of workers as wide as the busier grader's engine.
import { logger } from '../app/logger';
import { canDouble, opponentOf, positionIds, turnArrows } from '../model';
import type { Arrow, Position, Side, TurnAction, TurnRecord } from '../model';
import { evaluateCube, evaluateMoves, toMoveRows } from './engineClient';
import type { CubeResult, EngineEntry, MoveRow } from './engineClient';
import { GradingMode } from '../shared/grading';
import type { GradedTurn, GradingModeName, TurnEvaluation } from '../shared/grading';
import { defaultGraders, NO_ENGINE_TEXT } from './bots';
import { failureMessage } from '../shared/failure';
import type { BotChoice, Graders } from './bots';
import {
  decisionStats,
  equityLossThresholds,
  keptLoss,
  lossSize,
  prProgress,
  type CubeEquities,
  type DecisionRecord,
  type PrPoint,
  type SideStats,
} from './measures';

export { GradingMode } from '../shared/grading';
export type {
  FirstAttempt,
  FirstAttemptDecision,
  GradedTurn,
  GradingModeName,
  TurnEvaluation,
} from '../shared/grading';

/** Where a turn stands in its game; the first turn can follow no double. */
export interface TurnContext {
  readonly firstOfGame?: boolean;
  /** The turn before it in the same game. */
  readonly previous?: TurnRecord | null;
}

export const turnContext = (turns: readonly TurnRecord[], index: number): TurnContext => ({
  firstOfGame: index === 0,
  previous: index > 0 ? turns[index - 1] : null,
});

export const engineFailureText = (name: string, failure: unknown): string =>
  `${name} could not answer: ${failureMessage(failure)}`;

export const cubeActionError = (cube: CubeResult, action: TurnAction): number => {
  const m = Math.min(cube.TakeEquity, cube.DropEquity);
  const best = Math.max(cube.NoDoubleEquity, m);
  const lost =
    action === 'double'
      ? best - m
      : action === 'take'
        ? cube.TakeEquity - m
        : action === 'drop'
          ? cube.DropEquity - m
          : best - cube.NoDoubleEquity;
  return Math.max(0, lost);
};

const isCubeAction = (action: TurnAction): boolean => action === 'double' || action === 'take' || action === 'drop';

const withoutDice = (position: Position): Position => ({
  ...position,
  dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false, isDoubleOffered: false },
});

/**
 * The position a take or a drop answers: the doubler's, before the double. It
 * is the double's own record when that is at hand, the answer's position when
 * it already is the doubler's (play, transcription), or else a replayed
 * record's, which holds the taker on roll and the cube already doubled.
 */
export const answeredPosition = (turn: TurnRecord, previous?: TurnRecord | null): Position => {
  const doubler: Side = opponentOf(turn.player);
  if (previous && previous.action === 'double' && previous.player === doubler) return previous.positionBefore;
  const before = turn.positionBefore;
  if (before.turn === doubler) return before;
  return { ...before, turn: doubler, cubeValue: Math.max(1, Math.floor(before.cubeValue / 2)) };
};

const answersDouble = (turn: TurnRecord): boolean => turn.action === 'take' || turn.action === 'drop';

/**
 * The position a turn's cube decision was made from. A take or a drop is
 * judged on the doubler's position before the double.
 */
export const cubeDecisionPosition = (turn: TurnRecord, previous?: TurnRecord | null): Position =>
  withoutDice(answersDouble(turn) ? answeredPosition(turn, previous) : turn.positionBefore);

/** Whether the cube part of a turn's grade asks the engine at all. */
export const asksCube = (turn: TurnRecord, cubeGrader: BotChoice | null, context: TurnContext = {}): boolean => {
  if (turn.illegalEdit === true || !cubeGrader) return false;
  if (isCubeAction(turn.action)) return true;
  // No double can come before a game's first roll.
  if (context.firstOfGame === true) return false;
  return canDouble(turn.positionBefore, turn.player);
};

const asksPlays = (turn: TurnRecord): boolean =>
  turn.illegalEdit !== true && !!turn.die1 && !!turn.die2 && typeof turn.notation === 'string' && turn.notation !== '';

interface PlaysPart {
  rows: MoveRow[];
  error: number | null;
  failure: string | null;
}

interface CubePart {
  cube: CubeResult | null;
  error: number | null;
  failure: string | null;
}

const gradePlays = async (grader: BotChoice, turn: TurnRecord): Promise<PlaysPart> => {
  if (!asksPlays(turn)) return { rows: [], error: null, failure: null };
  const notation = turn.notation as string;
  try {
    const { positionId, matchId } = positionIds(turn.positionBefore);
    const result = await evaluateMoves(
      grader.engineId,
      grader.level,
      positionId,
      matchId,
      turn.die1 as number,
      turn.die2 as number,
    );
    const alternatives = result?.Alternatives;
    if (!Array.isArray(alternatives)) throw new Error('the reply holds no ranked plays');
    const points = turn.positionBefore.points;
    const rows = toMoveRows(alternatives, points, turn.player, { playedNotation: notation });
    // The played error is the first row whose board is the played one's: read from
    // the rows, the board of each ranked play is not worked out a second time.
    const played = rows.find((r) => r.isPlayed);
    return { rows, error: played ? played.errorVsBest : null, failure: null };
  } catch (cause) {
    logger.error(`${grader.name} could not rank the plays for ${notation}`, cause);
    return { rows: [], error: null, failure: engineFailureText(grader.name, cause) };
  }
};

const gradeCube = async (grader: BotChoice | null, turn: TurnRecord, context: TurnContext): Promise<CubePart> => {
  if (!grader || !asksCube(turn, grader, context)) return { cube: null, error: null, failure: null };
  try {
    const { positionId, matchId } = positionIds(cubeDecisionPosition(turn, context.previous));
    const cube = await evaluateCube(grader.engineId, grader.level, positionId, matchId);
    return { cube, error: cubeActionError(cube, turn.action), failure: null };
  } catch (cause) {
    logger.error(`${grader.name} could not evaluate the cube decision`, cause);
    return { cube: null, error: null, failure: engineFailureText(grader.name, cause) };
  }
};

/** The grade of one turn; an engine's failure empties its part and never rejects. */
export const gradeTurn = async (
  move: BotChoice,
  cube: BotChoice | null,
  turn: TurnRecord,
  context: TurnContext = {},
): Promise<TurnEvaluation> => {
  const [plays, cubePart] = await Promise.all([gradePlays(move, turn), gradeCube(cube, turn, context)]);
  return {
    moveRows: plays.rows,
    moveError: keptLoss(plays.error),
    moveEngine: move.name,
    moveEngineId: move.evaluationEngineId,
    cube: cubePart.cube,
    cubeError: keptLoss(cubePart.error),
    cubeEngine: cube?.name ?? '',
    cubeEngineId: cube?.evaluationEngineId ?? null,
    cubeAction: turn.action,
    failure: plays.failure ?? cubePart.failure,
  };
};

export type GradingProgress = (done: number, total: number, results: (TurnEvaluation | null)[]) => void;

const instancesOf = (engines: readonly EngineEntry[], engineId: string | undefined): number => {
  if (engineId === undefined) return 1;
  const n = engines.find((e) => e.id === engineId)?.instances;
  return typeof n === 'number' && n >= 1 ? Math.floor(n) : 1;
};

/** How many turns are graded at once. */
export const gradingPoolSize = (graders: Graders, engines: readonly EngineEntry[], turnCount: number): number =>
  Math.min(
    Math.max(instancesOf(engines, graders.move.engineId), instancesOf(engines, graders.cube?.engineId)),
    turnCount,
  );

const isEngineList = (value: unknown): value is readonly EngineEntry[] => Array.isArray(value);

/**
 * Grades one game's turns; the result keeps the turns' order. Takes
 * (turns, engines, on progress, graders); the review screens' order
 * (turns, graders, engines, on progress) is read as well.
 */
export async function gradeTurns(
  turns: readonly TurnRecord[],
  engines: readonly EngineEntry[],
  onProgress?: GradingProgress,
  graders?: Graders | null,
): Promise<(TurnEvaluation | null)[]>;
export async function gradeTurns(
  turns: readonly TurnRecord[],
  graders: Graders | null | undefined,
  engines: readonly EngineEntry[],
  onProgress?: GradingProgress,
): Promise<(TurnEvaluation | null)[]>;
export async function gradeTurns(
  turns: readonly TurnRecord[],
  a: unknown,
  b?: unknown,
  c?: unknown,
): Promise<(TurnEvaluation | null)[]> {
  const [engines, onProgress, given] = isEngineList(a)
    ? [a, b as GradingProgress | undefined, c as Graders | null | undefined]
    : [(b ?? []) as readonly EngineEntry[], c as GradingProgress | undefined, a as Graders | null | undefined];
  if (turns.length === 0) return [];
  const graders = given ?? (await defaultGraders(engines));
  if (!graders?.move) throw new Error(NO_ENGINE_TEXT);
  const results: (TurnEvaluation | null)[] = turns.map(() => null);
  let next = 0;
  let done = 0;
  const worker = async (): Promise<void> => {
    while (next < turns.length) {
      const i = next++;
      try {
        results[i] = await gradeTurn(graders.move, graders.cube, turns[i], turnContext(turns, i));
      } catch (cause) {
        logger.error(`turn ${i + 1} could not be evaluated`, cause);
        results[i] = null;
      }
      done += 1;
      onProgress?.(done, turns.length, [...results]);
    }
  };
  const size = gradingPoolSize(graders, engines, turns.length);
  await Promise.all(Array.from({ length: size }, worker));
  return results;
}

const cubeEquitiesOfResult = (cube: CubeResult): CubeEquities => ({
  noDouble: cube.NoDoubleEquity,
  take: cube.TakeEquity,
  drop: cube.DropEquity,
});

export const cubeEquitiesOf = (cube: CubeResult): CubeEquities => cubeEquitiesOfResult(cube);

/**
 * The decision record of a turn. The first turn of a game can follow no
 * double, so a cube analysis stored with it (from an older grading) is not a
 * decision of that turn unless the turn is itself a cube action.
 */
export const decisionRecord = (
  turn: GradedTurn,
  grade: TurnEvaluation | null | undefined,
  mode: GradingModeName = GradingMode.AsPlayed,
  context: TurnContext = {},
): DecisionRecord => {
  const attempt = mode === GradingMode.Unaided ? turn.firstAttempt : undefined;
  const phantomCube = context.firstOfGame === true && !isCubeAction(turn.action);
  const cube = grade?.cube && !phantomCube ? cubeEquitiesOfResult(grade.cube) : null;
  const record: DecisionRecord = {
    player: turn.player,
    action: turn.action,
    cubeOwner: turn.positionBefore.cubeOwner,
    checkerEquities: grade ? grade.moveRows.map((r) => r.equity) : [],
    checkerError: attempt && attempt.decision === 'checkerPlay' ? attempt.equityLost : (grade?.moveError ?? null),
    cube,
  };
  return attempt && attempt.decision !== 'checkerPlay' ? { ...record, cubeErrorOverride: attempt.equityLost } : record;
};

export interface StatsGame {
  readonly turns: readonly GradedTurn[];
  readonly evals?: readonly (TurnEvaluation | null | undefined)[];
}

const gameRecords = (
  turns: readonly GradedTurn[],
  grades: readonly (TurnEvaluation | null | undefined)[],
  mode: GradingModeName,
): DecisionRecord[] =>
  turns.flatMap((turn, i) =>
    turn.illegalEdit === true ? [] : [decisionRecord(turn, grades[i] ?? null, mode, turnContext(turns, i))],
  );

export const decisionRecords = (games: readonly StatsGame[], mode: GradingModeName = GradingMode.AsPlayed) =>
  games.flatMap((g) => gameRecords(g.turns, g.evals ?? [], mode));

type Stats = { bottom: SideStats; top: SideStats };
type Grades = readonly (readonly (TurnEvaluation | null | undefined)[] | undefined)[];

const withGrades = (games: readonly { readonly turns: readonly GradedTurn[] }[], grades: Grades): StatsGame[] =>
  games.map((g, n) => ({ turns: g.turns, evals: grades[n] ?? [] }));

export const matchStats = (
  games: readonly { readonly turns: readonly GradedTurn[] }[],
  grades: Grades,
  matchLength: number,
  mode: GradingModeName = GradingMode.AsPlayed,
): Stats => decisionStats(decisionRecords(withGrades(games, grades), mode), { matchLength });

export const matchPrProgress = (
  games: readonly { readonly turns: readonly GradedTurn[] }[],
  grades: Grades,
  matchLength: number,
): PrPoint[] => prProgress(decisionRecords(withGrades(games, grades)), { matchLength });

type GameGradesList = readonly (TurnEvaluation | null | undefined)[];

/**
 * The match figures of one review, whose games' grades are replaced, never
 * changed in place: each game's decision records are made once for its grades
 * and kept while those grades are, so a match graded game by game works out
 * only the game that changed at each redraw, not the whole match's records
 * again (grading a 1000-turn match made about 100 MiB of them, all short-lived).
 */
export const reviewFigures = () => {
  const made = new WeakMap<
    GameGradesList,
    { turns: readonly GradedTurn[]; mode: GradingModeName; records: DecisionRecord[] }[]
  >();
  const none: GameGradesList = [];
  const recordsOf = (
    games: readonly { readonly turns: readonly GradedTurn[] }[],
    grades: Grades,
    mode: GradingModeName,
  ): DecisionRecord[] =>
    games.flatMap((g, n) => {
      const of = grades[n] ?? none;
      const kept = made.get(of) ?? [];
      const found = kept.find((k) => k.turns === g.turns && k.mode === mode);
      if (found) return found.records;
      const records = gameRecords(g.turns, of, mode);
      if (of !== none) made.set(of, [...kept, { turns: g.turns, mode, records }]);
      return records;
    });
  return {
    stats: (
      games: readonly { readonly turns: readonly GradedTurn[] }[],
      grades: Grades,
      matchLength: number,
      mode: GradingModeName = GradingMode.AsPlayed,
    ): Stats => decisionStats(recordsOf(games, grades, mode), { matchLength }),
    prProgress: (
      games: readonly { readonly turns: readonly GradedTurn[] }[],
      grades: Grades,
      matchLength: number,
    ): PrPoint[] => prProgress(recordsOf(games, grades, GradingMode.AsPlayed), { matchLength }),
  };
};

const withCurrent = (
  finished: readonly StatsGame[],
  turns: readonly GradedTurn[],
  grades: readonly (TurnEvaluation | null | undefined)[],
): StatsGame[] => [...finished, { turns, evals: grades }];

export const statsWithCurrentGame = (
  finished: readonly StatsGame[],
  turns: readonly GradedTurn[],
  grades: readonly (TurnEvaluation | null | undefined)[],
  matchLength: number,
  mode: GradingModeName = GradingMode.AsPlayed,
): Stats => decisionStats(decisionRecords(withCurrent(finished, turns, grades), mode), { matchLength });

export const gameStats = (
  turns: readonly GradedTurn[],
  grades: readonly (TurnEvaluation | null | undefined)[],
  matchLength: number,
  mode: GradingModeName = GradingMode.AsPlayed,
): Stats => decisionStats(gameRecords(turns, grades, mode), { matchLength });

export const prProgressWithCurrentGame = (
  finished: readonly StatsGame[],
  turns: readonly GradedTurn[],
  grades: readonly (TurnEvaluation | null | undefined)[],
  matchLength: number,
): PrPoint[] => prProgress(decisionRecords(withCurrent(finished, turns, grades)), { matchLength });

export const gradingEngineName = (grades: Grades): string => {
  for (const game of grades)
    for (const grade of game ?? []) {
      if (!grade) continue;
      if (grade.moveEngine) return grade.moveEngine;
      if (grade.cubeEngine) return grade.cubeEngine;
    }
  return '';
};

/**
 * Whether grading the games again with these graders would give the same
 * figures: every play and cube decision they would be asked about has its
 * answer from them, and no turn's engine call failed (a failed turn is asked
 * again and counts as a decision then).
 */
export const gradedWhollyBy = (
  games: readonly { readonly turns: readonly TurnRecord[] }[],
  grades: Grades,
  graders: Graders,
): boolean =>
  games.every((game, g) =>
    game.turns.every((turn, i) => {
      const plays = asksPlays(turn);
      const cube = asksCube(turn, graders.cube, turnContext(game.turns, i));
      if (!plays && !cube) return true;
      const grade = grades[g]?.[i];
      if (!grade || grade.failure !== null) return false;
      const playsAnswered = !plays || (grade.moveEngine === graders.move.name && grade.moveRows.length > 0);
      const cubeAnswered = !cube || (grade.cubeEngine === graders.cube?.name && grade.cube !== null);
      return playsAnswered && cubeAnswered;
    }),
  );

export interface TutorUse {
  improved: number;
  blundersAvoided: number;
  errorsAvoided: number;
  equitySaved: number;
  unimproved: number;
}

const noTutorUse = (): TutorUse => ({
  improved: 0,
  blundersAvoided: 0,
  errorsAvoided: 0,
  equitySaved: 0,
  unimproved: 0,
});

/** The size of the error the decision finally made gave up; 0 when not graded. */
export const finalDecisionError = (turn: GradedTurn, grade: TurnEvaluation | null | undefined): number => {
  if (!grade || !turn.firstAttempt) return 0;
  const value = turn.firstAttempt.decision === 'checkerPlay' ? grade.moveError : grade.cubeError;
  return value === null || value === undefined ? 0 : lossSize(value);
};

export const tutorUse = (
  games: readonly { readonly turns: readonly GradedTurn[] }[],
  grades: Grades,
): { bottom: TutorUse; top: TutorUse } => {
  const use = { bottom: noTutorUse(), top: noTutorUse() };
  games.forEach((game, n) =>
    game.turns.forEach((turn, i) => {
      if (!turn.firstAttempt || turn.illegalEdit === true) return;
      const side = use[turn.player];
      const first = lossSize(turn.firstAttempt.equityLost);
      const saved = first - finalDecisionError(turn, grades[n]?.[i]);
      if (saved <= 0) {
        side.unimproved += 1;
        return;
      }
      side.improved += 1;
      side.equitySaved += saved;
      if (first >= equityLossThresholds.blunder) side.blundersAvoided += 1;
      else if (first >= equityLossThresholds.error) side.errorsAvoided += 1;
    }),
  );
  return use;
};

export const hasSecondAttempts = (use: TutorUse): boolean => use.improved > 0 || use.unimproved > 0;

export interface TurnErrors {
  readonly move: number | null;
  readonly cube: number | null;
}

export const turnErrors = (grade: TurnEvaluation | null | undefined): TurnErrors => ({
  move: grade?.moveError ?? null,
  cube: grade?.cubeError ?? null,
});

export const largestTurnError = (errors: TurnErrors): number | null => {
  const present = [errors.move, errors.cube].filter((e): e is number => typeof e === 'number');
  return present.length === 0 ? null : Math.max(...present.map(lossSize));
};

export interface ArrowsPreview {
  readonly arrows: readonly Arrow[];
  readonly side: Side;
}

export const arrowsToShow = (
  enabled: boolean,
  preview: ArrowsPreview | null | undefined,
  showAfter: boolean,
  turn: TurnRecord | null | undefined,
): { arrows?: readonly Arrow[]; side?: Side } => {
  if (!enabled) return {};
  if (preview) return { arrows: preview.arrows, side: preview.side };
  if (showAfter && turn) return { arrows: turnArrows(turn), side: turn.player };
  return {};
};
