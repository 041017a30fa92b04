// What the review's move log, navigator, charts and match section show, as
// plain functions of the turns and their grades.
import type { Side, TurnRecord } from '../model';
import { cubeErrorLabel } from '../shared/display';
import type { BotOption, Graders } from './bots';
import { EngineMethod } from './engineClient';
import { largestTurnError, turnErrors } from './grading';
import type { GradedTurn, TurnErrors, TurnEvaluation } from './grading';
import { badgeThresholds, errorBadge, lossSize, millipointsPerPoint, settled } from './measures';
import type { ErrorBadge, SideStats } from './measures';
import { CHART_WIDTH, xAt } from './chartGeometry';

type Evals = readonly (TurnEvaluation | null | undefined)[];

/** A loss as the log writes it: an ASCII minus and three decimals. */
export const lossText = (loss: number): string => `-${lossSize(loss).toFixed(3)}`;

export const gradesOf = (evals: Evals): TurnErrors[] => evals.map((e) => turnErrors(e));

/** A turn waits for its grade while its game is graded and it has none yet. */
export const pendingOf = (evals: Evals, analyzing: boolean): boolean[] => evals.map((e) => analyzing && !e);

/** An error turn gave up at least the doubtful limit on its checker play or its cube action. */
export const isErrorTurn = (grade: TurnErrors | undefined): boolean => {
  const largest = grade ? largestTurnError(grade) : null;
  return largest !== null && settled(largest * millipointsPerPoint) >= badgeThresholds.doubtful;
};

/** The nearest error turn after (step 1) or before (step -1) the given one; nothing when there is none. */
export const errorTurnFrom = (grades: readonly TurnErrors[], from: number, step: 1 | -1): number | null => {
  for (let i = from + step; i >= 0 && i < grades.length; i += step) if (isErrorTurn(grades[i])) return i;
  return null;
};

export interface LogBadges {
  readonly cube: { readonly badge: ErrorBadge; readonly loss: string; readonly tooltip: string } | null;
  readonly move: { readonly badge: ErrorBadge; readonly loss: string; readonly tooltip: string } | null;
  /** The badge of the larger of the two errors, which tints the row. */
  readonly row: ErrorBadge | null;
}

export const logBadges = (turn: TurnRecord, grade: TurnErrors | undefined): LogBadges => {
  const cubeBadge = grade?.cube == null ? null : errorBadge(grade.cube);
  const moveBadge = grade?.move == null ? null : errorBadge(grade.move);
  const largest = grade ? largestTurnError(grade) : null;
  return {
    cube:
      cubeBadge && grade?.cube != null
        ? {
            badge: cubeBadge,
            loss: lossText(grade.cube),
            tooltip: `Cube error (${cubeErrorLabel(turn.action).toLowerCase()}) — lost ${lossText(grade.cube)} vs the best cube action (${cubeBadge.label})`,
          }
        : null,
    move:
      moveBadge && grade?.move != null
        ? {
            badge: moveBadge,
            loss: lossText(grade.move),
            tooltip: `Checker play — lost ${lossText(grade.move)} vs the best play (${moveBadge.badge} = ${moveBadge.label})`,
          }
        : null,
    row: errorBadge(largest),
  };
};

export type Severity = 'clean' | 'doubtful' | 'bad' | 'blunder';

export const severityOf = (grade: TurnErrors | undefined): Severity | null => {
  const largest = grade ? largestTurnError(grade) : null;
  if (largest === null) return null;
  const badge = errorBadge(largest);
  return badge === null ? 'clean' : badge.key === 'Doubtful' ? 'doubtful' : badge.key === 'Bad' ? 'bad' : 'blunder';
};

/** How often a grading under way redraws the screen with its newest answers. */
export const PROGRESS_EVERY_MS = 100;

export const WIN_CHART_HEIGHT = 72;

export interface WinPoint {
  readonly index: number;
  readonly x: number;
  readonly y: number;
  /** Bottom's chance to win after the turn's best play. */
  readonly chance: number;
  readonly severity: Severity | null;
  /** The larger of the turn's errors, 0 when it has none. */
  readonly error: number;
}

/** Bottom's chance to win after the best play of a turn: the engine gives it for the side on roll. */
export const winChanceOf = (player: Side, grade: TurnEvaluation | null | undefined): number | null => {
  const best = grade?.moveRows[0];
  if (!best) return null;
  return player === 'top' ? 1 - best.winProb : best.winProb;
};

export const winPoints = (turns: readonly TurnRecord[], evals: Evals): WinPoint[] => {
  const n = turns.length;
  const points: WinPoint[] = [];
  turns.forEach((turn, i) => {
    const chance = winChanceOf(turn.player, evals[i]);
    if (chance === null) return;
    const grade = turnErrors(evals[i]);
    points.push({
      index: i,
      x: Number(xAt(i, n, CHART_WIDTH).toFixed(1)),
      y: Number((WIN_CHART_HEIGHT - chance * WIN_CHART_HEIGHT).toFixed(1)),
      chance,
      severity: severityOf(grade),
      error: largestTurnError(grade) ?? 0,
    });
  });
  return points;
};

export const decisionsText = (count: number | null | undefined): string =>
  count == null ? '' : `${count} ${count === 1 ? 'decision' : 'decisions'}`;

/** One scope of the performance-rating panel. */
export interface PrFigures {
  readonly label: string;
  readonly bottom: number | null;
  readonly top: number | null;
  readonly bottomDecisions?: number | null;
  readonly topDecisions?: number | null;
}

/**
 * The figures of a scope. Figures read back from the archive carry no
 * decision counts (their 0 is not a count), so they are passed without any.
 */
export const prFigures = (
  label: string,
  stats: { readonly bottom: SideStats; readonly top: SideStats } | null,
  countsKnown: boolean,
): PrFigures => ({
  label,
  bottom: stats?.bottom.pr ?? null,
  top: stats?.top.pr ?? null,
  bottomDecisions: stats && countsKnown ? stats.bottom.totalDecisions : null,
  topDecisions: stats && countsKnown ? stats.top.totalDecisions : null,
});

/** One entry of "Grade with". */
export interface GraderOption {
  readonly engineId: string;
  readonly engineName: string;
  readonly levelId: string;
  /** The level's name with its engine's ("Echo 2-ply"), so two engines' levels of one depth stay apart. */
  readonly label: string;
}

/** Every level of every bot that can rank checker plays, in order. */
export const graderOptions = (bots: readonly BotOption[]): GraderOption[] =>
  bots.flatMap((bot) =>
    bot.levels
      .filter((l) => !l.methods || l.methods.includes(EngineMethod.EvaluateMoves))
      .map((l) => ({ engineId: bot.engineId, engineName: bot.engineName, levelId: l.levelId, label: l.name })),
  );

export const selectedOption = (options: readonly GraderOption[], graders: Graders | null): number =>
  graders ? options.findIndex((o) => o.engineId === graders.move.engineId && o.levelId === graders.move.level) : -1;

/** Which bot judges the cube when it is not the one that judges the plays. */
export const cubeNote = (graders: Graders | null): string => {
  const move = graders?.move.name ?? '';
  const cube = graders?.cube;
  if (!cube || move === '' || cube.name === move) return '';
  return cube.engineName === graders!.move.engineName
    ? `Cube decisions at ${cube.levelLabel}`
    : `Cube decisions by ${cube.name}`;
};

/** The players' names as a file name's stem. */
export const matchStem = (match: { player1?: string; player2?: string } | null): string =>
  match ? `${match.player1 ?? 'player1'}-${match.player2 ?? 'player2'}`.replace(/[^A-Za-z0-9_.-]+/g, '-') : 'match';

export const NO_ENGINES_TEXT = 'No engines configured to analyze with.';

/** The line under the grade button, the first that applies. */
export const gradeStatus = (
  graderError: string | null,
  engineCount: number,
  graders: Graders | null,
  grading: boolean,
): string => {
  if (graderError && engineCount > 0) return graderError;
  if (engineCount === 0) return NO_ENGINES_TEXT;
  if (graders) return grading ? '' : cubeNote(graders);
  return 'Resolving the grading engine…';
};

/** Whether some grade of the evaluations could be stored: the archive keeps grades by their engine. */
export const gradesWithoutEngine = (evals: readonly (Evals | undefined)[]): boolean => {
  let graded = false;
  for (const game of evals)
    for (const e of game ?? []) {
      if (!e) continue;
      if (e.moveEngineId != null || e.cubeEngineId != null) return false;
      if (e.moveRows.length > 0 || e.moveError != null || e.cubeError != null || e.cube) graded = true;
    }
  return graded;
};

/** What a move log is drawn from. */
export interface MoveLogInputs {
  turns: readonly GradedTurn[];
  /** The selected turn; below 0 while none is (a live game). */
  selectedIndex: number;
  onSelect?: (index: number) => void;
  player1?: string | null;
  player2?: string | null;
  grades?: readonly TurnErrors[] | null;
  pending?: readonly boolean[] | null;
}
