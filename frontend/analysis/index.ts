// The engine client and grading: import from here.
export * from './engineClient';
export * from './evaluationEngines';
export * from './bots';
export * from './measures';
export * from './grading';
export { BotSelection, botSelection } from './botSelection.svelte';

// The names the analysis and review screens use for the same services.
import { compareBots, defaultGraders, gradersForLevel } from './bots';
import { botSelection } from './botSelection.svelte';
import { toMoveRows } from './engineClient';
import { errorRateRating, prRating } from './measures';
import { arrowsToShow, decisionRecords, hasSecondAttempts, largestTurnError, tutorUse, turnErrors } from './grading';
import type { GradingModeName, StatsGame } from './grading';
import { decisionStats, prProgress } from './measures';
import type { BotChoice, BotTarget, BotVerdict, Graders } from './bots';

export type AnalysisTarget = BotTarget;
export type BotAnalysis = BotVerdict;
export type GraderLevel = BotChoice;
export type Grader = Graders;
export type StatisticsBasis = GradingModeName;
export type TurnGrade = ReturnType<typeof turnErrors>;

export const analyzeTargets = compareBots;
export const buildMoveRows = toMoveRows;
export const botOptions = botSelection;
export const resolveGrader = gradersForLevel;
export const resolveDefaultGrader = defaultGraders;
export const turnGrades = turnErrors;
export const largestError = largestTurnError;
export const boardArrows = arrowsToShow;
export const tutorUseBySide = tutorUse;
export const hasTutorUse = hasSecondAttempts;

/** The name of the PR's rating. */
export const ratingName = (pr: number): string => prRating(pr).name;
export const errorRateRatingName = (errorRate: number): string => errorRateRating(errorRate).name;

/** Statistics of games that carry their own evaluation lists. */
export const matchStatistics = (
  games: readonly StatsGame[],
  matchLength: number,
  basis: StatisticsBasis = 'asPlayed',
) => decisionStats(decisionRecords(games, basis), { matchLength });

/** Running PR of games that carry their own evaluation lists, as played. */
export const runningPr = (games: readonly StatsGame[], matchLength: number) =>
  prProgress(decisionRecords(games), { matchLength });

// The analysis panels and their state.
export { AnalysisState, positionKey, previewOf, referenceOf, runningKey } from './analysisState.svelte';
export type { PreviewCallback, RowPreview } from './analysisState.svelte';
export { compareMoves, comparePositions, failureLines, hiddenLine, shownRows } from './comparison';
export type { ComparisonCell, ComparisonRow, MovesComparison, PositionComparison } from './comparison';
export { cubeView } from './cubeView';
export * from './formats';
export { identifiersOf } from './identifiers';
export { default as MoveRankingTable, default as RankingTable } from './MoveRankingTable.svelte';
export { default as TopMovesSection } from './TopMovesSection.svelte';
export { default as CubePanel } from './CubePanel.svelte';
export { default as IdentifierPanel } from './IdentifierPanel.svelte';
export { default as BotPicker } from './BotPicker.svelte';
export { default as BotComparisonDrawer } from './BotComparisonDrawer.svelte';
export { default as BotComparisonMatrix } from './BotComparisonMatrix.svelte';
export { default as EvaluationControls } from './EvaluationControls.svelte';
export { default as EvaluationPanel, default as PositionEvaluationPanel } from './EvaluationPanel.svelte';
// Its own lossText writes a review row's loss; the panels' one is in ./formats.
export {
  gradesOf,
  pendingOf,
  isErrorTurn,
  errorTurnFrom,
  type LogBadges,
  logBadges,
  type Severity,
  severityOf,
  PROGRESS_EVERY_MS,
  WIN_CHART_HEIGHT,
  type WinPoint,
  winChanceOf,
  winPoints,
  decisionsText,
  type PrFigures,
  prFigures,
  type GraderOption,
  graderOptions,
  selectedOption,
  cubeNote,
  matchStem,
  NO_ENGINES_TEXT,
  gradeStatus,
  gradesWithoutEngine,
  type MoveLogInputs,
} from './reviewView';
export { default as Icon } from './Icon.svelte';
export { default as ReviewColumn } from './ReviewColumn.svelte';
export { default as ReviewPane } from './ReviewPane.svelte';
export { default as PerformanceRatingPanel } from './PerformanceRatingPanel.svelte';
export { default as PrProgressionChart } from './PrProgressionChart.svelte';
export { followDefaultGraders, type GraderTargets } from './graders';
