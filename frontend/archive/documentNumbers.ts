// Numbers as the store keeps them: codes for owners, actions and decisions,
// losses in millipoints, equities to a fixed number of places.
import { keptLoss, millipointsPerPoint } from '../analysis';
import type { CubeResult } from '../shared/evaluation';
import type { FirstAttemptDecision } from '../shared/grading';
import type { CubeOwner, TurnAction } from '../model';
import type { Row, GameEvals } from './document';

export const OWNER_CODES: Record<CubeOwner, number> = { bottom: 1, top: 2, center: 0 };
export const ACTION_CODES: Partial<Record<TurnAction, number>> = { double: 1, take: 2, drop: 3 };
export const ACTIONS_BY_CODE: Record<number, TurnAction> = { 1: 'double', 2: 'take', 3: 'drop' };
export const DECISION_CODES: Record<FirstAttemptDecision, number> = { checkerPlay: 1, double: 2, take: 3 };
export const DECISIONS_BY_CODE: Record<number, FirstAttemptDecision> = { 1: 'checkerPlay', 2: 'double', 3: 'take' };

/** An equity loss as the store keeps it: whole thousandths of a point, never negative. */
export const toMillipoints = (loss: number | null | undefined): number | null =>
  loss == null ? null : Math.round(Math.abs(loss) * millipointsPerPoint);

export const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
export const fromMillipoints = (v: unknown): number | null => {
  const n = num(v);
  return n === undefined ? null : n / millipointsPerPoint;
};
export const rows = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);

/** An error as the store keeps it: its size in whole thousandths, its sign kept, as grading holds it. */
const storedError = (loss: number | null): number | null => keptLoss(loss);

/** Decimal places of the store's equity columns. */
const equityPlaces = 5;

/**
 * A number as a numeric column with `places` decimals keeps it: the decimal
 * the page writes, rounded half away from zero, as the database rounds it.
 * Rounding the binary value instead would split some ties the other way.
 */
export const asStoredDecimal = (value: number, places: number): number => {
  if (!Number.isFinite(value)) return value;
  const [mantissa, exponent] = Math.abs(value).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const power = Number(exponent);
  const kept = places + power + 1;
  if (kept >= digits.length) return value;
  const whole = (kept > 0 ? Number(digits.slice(0, kept)) : 0) + (kept >= 0 && digits[kept] >= '5' ? 1 : 0);
  const rounded = Number(`${whole}e${-places}`);
  return value < 0 && rounded !== 0 ? -rounded : rounded;
};

const storedCubeEquities = (cube: CubeResult | null): CubeResult | null =>
  cube && {
    ...cube,
    NoDoubleEquity: asStoredDecimal(cube.NoDoubleEquity, equityPlaces),
    TakeEquity: asStoredDecimal(cube.TakeEquity, equityPlaces),
    DropEquity: asStoredDecimal(cube.DropEquity, equityPlaces),
  };

export const asStored = (e: GameEvals[number]): GameEvals[number] =>
  e && {
    ...e,
    moveError: storedError(e.moveError),
    cubeError: storedError(e.cubeError),
    cube: storedCubeEquities(e.cube),
  };
