// The numbers by which play is judged: classes and badges of an equity loss,
// which turns are decisions, cube errors, totals per side, performance rating,
// error rate, rating names and the Elo estimate. Pure functions, no engines.
//
// An error's size is its absolute value wherever it meets a threshold: some
// engines report the loss of a play as a negative difference.
import type { CubeOwner, Side, TurnAction } from '../model';

export const millipointsPerPoint = 1000;
export const equityLossThresholds = { outplay: 0.01, error: 0.02, blunder: 0.08 } as const;
export const badgeThresholds = { doubtful: 15, bad: 40, blunder: 80 } as const;
export const errorRateFactor = 1000;
export const anyDifferenceThreshold = 0.001;
export const onePointFactor = 1.5;
export const prFactor = 500;

export interface EquityLossClass {
  readonly key: 'Outplay' | 'Good' | 'Error' | 'Blunder';
  readonly label: string;
  readonly cssClass: string;
}

export const EquityLossClasses = {
  Outplay: { key: 'Outplay', label: 'Outplay', cssClass: 'cls-outplay' },
  Good: { key: 'Good', label: 'Good', cssClass: 'cls-good' },
  Error: { key: 'Error', label: 'Error', cssClass: 'cls-error' },
  Blunder: { key: 'Blunder', label: 'Blunder', cssClass: 'cls-blunder' },
} as const satisfies Record<string, EquityLossClass>;

export interface ErrorBadge {
  readonly key: 'Doubtful' | 'Bad' | 'Blunder';
  readonly badge: string;
  readonly label: string;
  readonly cssClass: string;
}

export const ErrorBadges = {
  Doubtful: { key: 'Doubtful', badge: '?!', label: 'doubtful', cssClass: 'err-doubtful' },
  Bad: { key: 'Bad', badge: '?', label: 'error', cssClass: 'err-bad' },
  Blunder: { key: 'Blunder', badge: '??', label: 'blunder', cssClass: 'err-blunder' },
} as const satisfies Record<string, ErrorBadge>;

/**
 * A computed figure with float noise rounded away (to 1e-9) before it meets a
 * threshold: 0.30 - 0.26 is 0.03999…, which is a loss of 40 millipoints.
 */
export const settled = (value: number): number => Math.round(value * 1e9) / 1e9;

/** The size of an equity loss, whatever sign the engine gave it. */
export const lossSize = (loss: number): number => settled(Math.abs(loss));

/**
 * An equity loss in the whole thousandths a saved match keeps, its sign kept.
 * Grades are held so from the start: figures worked out from finer errors
 * would move in their last digit once the match is saved and opened again.
 */
export const keptLoss = (loss: number | null): number | null =>
  loss === null ? null : (Math.sign(loss) * Math.round(lossSize(loss) * millipointsPerPoint)) / millipointsPerPoint;

export const classifyEquityLoss = (loss: number): EquityLossClass => {
  const t = lossSize(loss);
  if (t <= equityLossThresholds.outplay) return EquityLossClasses.Outplay;
  if (t < equityLossThresholds.error) return EquityLossClasses.Good;
  if (t < equityLossThresholds.blunder) return EquityLossClasses.Error;
  return EquityLossClasses.Blunder;
};

export const errorBadge = (loss: number | null | undefined): ErrorBadge | null => {
  if (loss === null || loss === undefined || Number.isNaN(loss)) return null;
  const t = settled(lossSize(loss) * millipointsPerPoint);
  if (t >= badgeThresholds.blunder) return ErrorBadges.Blunder;
  if (t >= badgeThresholds.bad) return ErrorBadges.Bad;
  if (t >= badgeThresholds.doubtful) return ErrorBadges.Doubtful;
  return null;
};

export interface CubeEquities {
  readonly noDouble: number;
  readonly take: number;
  readonly drop: number;
}

const answerEquity = (cube: CubeEquities): number => Math.min(cube.take, cube.drop);

export const bestCubeEquity = (cube: CubeEquities): number => Math.max(cube.noDouble, answerEquity(cube));

export const doublerError = (cube: CubeEquities, doubled: boolean): number =>
  Math.max(0, bestCubeEquity(cube) - (doubled ? answerEquity(cube) : cube.noDouble));

export const takerError = (cube: CubeEquities, took: boolean): number =>
  Math.max(0, (took ? cube.take : cube.drop) - answerEquity(cube));

export const isTrivialCube = (cube: CubeEquities): boolean =>
  Math.abs(cube.noDouble - cube.take) < anyDifferenceThreshold ||
  cube.noDouble - cube.take > 0.2 ||
  cube.noDouble - cube.drop > 0.2 ||
  (cube.noDouble < -0.9 && cube.take < -0.9);

export const equitySpread = (equities: readonly number[]): number =>
  equities.length < 2 ? 0 : equities[0] - equities[equities.length - 1];

export const isCheckerDecision = (equities: readonly number[]): boolean =>
  equities.length >= 2 && equitySpread(equities) >= anyDifferenceThreshold;

export const mayUseCube = (cubeOwner: CubeOwner, player: Side): boolean =>
  cubeOwner === 'center' || cubeOwner === player;

export const errorFactor = (matchLength: number | undefined): number => (matchLength === 1 ? onePointFactor : 1);

export interface DecisionRecord {
  readonly player: Side;
  readonly action: TurnAction;
  readonly cubeOwner: CubeOwner;
  readonly checkerEquities: readonly number[];
  readonly checkerError: number | null;
  readonly cube: CubeEquities | null;
  readonly cubeErrorOverride?: number;
}

export interface SideTotals {
  side: Side;
  chequerError: number;
  chequerDecisions: number;
  cubeError: number;
  cubeDecisions: number;
  blunders: number;
  errors: number;
}

export interface SideStats extends Readonly<SideTotals> {
  readonly totalError: number;
  readonly totalDecisions: number;
  readonly pr: number | null;
  readonly errorRate: number | null;
  readonly prChequer: number | null;
  readonly prCube: number | null;
}

export interface StatsOptions {
  /** 0 for money. */
  readonly matchLength?: number;
}

const zeroTotals = (side: Side): SideTotals => ({
  side,
  chequerError: 0,
  chequerDecisions: 0,
  cubeError: 0,
  cubeDecisions: 0,
  blunders: 0,
  errors: 0,
});

const countError = (totals: SideTotals, e: number): void => {
  const t = lossSize(e);
  if (t >= equityLossThresholds.blunder) totals.blunders += 1;
  else if (t >= equityLossThresholds.error) totals.errors += 1;
};

const tallyCube = (totals: SideTotals, e: number): void => {
  totals.cubeDecisions += 1;
  totals.cubeError += e;
  countError(totals, e);
};

/** Adds one record to the totals; returns the pending double after it. */
export const addDecision = (
  totals: { bottom: SideTotals; top: SideTotals },
  pending: CubeEquities | null,
  record: DecisionRecord,
  options: StatsOptions = {},
): CubeEquities | null => {
  const side = totals[record.player];
  const factor = errorFactor(options.matchLength);
  if (isCheckerDecision(record.checkerEquities)) {
    const e = lossSize(record.checkerError ?? 0) * factor;
    side.chequerDecisions += 1;
    side.chequerError += e;
    countError(side, e);
  }
  const override = record.cubeErrorOverride;
  if (
    (record.action === 'normal' || record.action === 'double') &&
    record.cube &&
    mayUseCube(record.cubeOwner, record.player)
  ) {
    const doubled = record.action === 'double';
    const e = lossSize(override ?? doublerError(record.cube, doubled)) * factor;
    if (doubled || !isTrivialCube(record.cube)) tallyCube(side, e);
  }
  if (record.action === 'double' && record.cube) return record.cube;
  if (record.action === 'take' || record.action === 'drop') {
    if (pending) tallyCube(side, lossSize(override ?? takerError(pending, record.action === 'take')) * factor);
    return null;
  }
  return pending;
};

const ratio = (value: number, count: number, factor: number): number | null =>
  count === 0 ? null : (value / count) * factor;

const prOf = (t: SideTotals): number | null =>
  ratio(t.chequerError + t.cubeError, t.chequerDecisions + t.cubeDecisions, prFactor);

const summarise = (t: SideTotals): SideStats => {
  const totalError = t.chequerError + t.cubeError;
  const totalDecisions = t.chequerDecisions + t.cubeDecisions;
  return {
    ...t,
    totalError,
    totalDecisions,
    pr: prOf(t),
    errorRate: ratio(totalError, totalDecisions, errorRateFactor),
    prChequer: ratio(t.chequerError, t.chequerDecisions, prFactor),
    prCube: ratio(t.cubeError, t.cubeDecisions, prFactor),
  };
};

export const decisionStats = (
  records: readonly DecisionRecord[],
  options: StatsOptions = {},
): { bottom: SideStats; top: SideStats } => {
  const totals = { bottom: zeroTotals('bottom'), top: zeroTotals('top') };
  let pending: CubeEquities | null = null;
  for (const record of records) pending = addDecision(totals, pending, record, options);
  return { bottom: summarise(totals.bottom), top: summarise(totals.top) };
};

export interface PrPoint {
  readonly turn: number;
  readonly bottom: number | null;
  readonly top: number | null;
}

export const prProgress = (records: readonly DecisionRecord[], options: StatsOptions = {}): PrPoint[] => {
  const totals = { bottom: zeroTotals('bottom'), top: zeroTotals('top') };
  let pending: CubeEquities | null = null;
  return records.map((record, turn) => {
    pending = addDecision(totals, pending, record, options);
    // Only the rating is kept at each turn: the whole summary of both sides, made
    // for every turn of a long match, cost many times the tally itself.
    return { turn, bottom: prOf(totals.bottom), top: prOf(totals.top) };
  });
};

export interface RatingRow {
  readonly name: string;
  readonly min: number;
}

export const prRatings: readonly RatingRow[] = [
  { name: 'Wow!', min: -Infinity },
  { name: 'World champ', min: 0 },
  { name: 'World class', min: 2.5 },
  { name: 'Expert', min: 5 },
  { name: 'Advanced', min: 7.5 },
  { name: 'Intermediate', min: 12.5 },
  { name: 'Casual', min: 17.5 },
  { name: 'Beginner', min: 22.5 },
  { name: 'Distracted', min: 30 },
];

export const errorRateRatings: readonly RatingRow[] = [
  { name: 'Supernatural', min: 0 },
  { name: 'World class', min: 2 },
  { name: 'Expert', min: 5 },
  { name: 'Advanced', min: 8 },
  { name: 'Intermediate', min: 12 },
  { name: 'Casual player', min: 18 },
  { name: 'Beginner', min: 26 },
  { name: 'Awful!', min: 35 },
];

const ratingOf = (rows: readonly RatingRow[], value: number): RatingRow => {
  let found = rows[0];
  for (const row of rows) {
    if (!(value >= row.min)) break;
    found = row;
  }
  return found;
};

export const prRating = (pr: number): RatingRow => ratingOf(prRatings, pr);
export const errorRateRating = (errorRate: number): RatingRow => ratingOf(errorRateRatings, errorRate);

export const estimateElo = (pr: number): number => 732 + 2000 / (1 + Math.exp(0.08 * pr - 1.12));
