// One cube decision as the cube panel reads it: the right action, the
// opponent's answer and, per outcome, its value, its cost against the best
// and its marks.
import { cubeErrorLabel } from '../shared/display';
import type { TurnAction } from '../model';
import type { CubeResult } from './engineClient';
import { signedEquity } from './formats';
import { lossSize } from './measures';

export interface CubeOutcome {
  readonly label: 'No double' | 'Double, take' | 'Double, drop';
  /** The signed equity, or with relative figures the difference to the best. */
  readonly value: string;
  /** The difference to the best; empty for a best outcome and without absolute figures. */
  readonly cost: string;
  readonly best: boolean;
  /** The reply the opponent would not choose. */
  readonly unreached: boolean;
  /** The opponent's answer, marked "◀". */
  readonly answer: boolean;
}

export interface CubeView {
  readonly rightAction: string;
  readonly answer: 'Take' | 'Drop';
  readonly outcomes: readonly CubeOutcome[];
  readonly mistake: { readonly label: string; readonly cost: string } | null;
}

export const cubeView = (
  cube: CubeResult,
  action: TurnAction | string,
  error: number | null | undefined,
  showAbsoluteEquity: boolean,
): CubeView => {
  const nd = cube.NoDoubleEquity;
  const dt = cube.TakeEquity;
  const dp = cube.DropEquity;
  const doubled = Math.min(dt, dp);
  const best = Math.max(nd, doubled);
  const answer = dt < dp ? 'Take' : 'Drop';
  const rightAction = cube.TooGoodToDouble
    ? 'Too good to double'
    : best > nd
      ? `Double, ${answer.toLowerCase()}`
      : 'No double';
  const outcome = (label: CubeOutcome['label'], equity: number, reply: 'Take' | 'Drop' | null): CubeOutcome => {
    const isBest = equity === best;
    const difference = signedEquity(equity - best);
    return {
      label,
      value: showAbsoluteEquity ? signedEquity(equity) : difference,
      cost: showAbsoluteEquity && !isBest ? difference : '',
      best: isBest,
      unreached: reply !== null && reply !== answer,
      answer: reply !== null && reply === answer,
    };
  };
  const mistake =
    typeof error === 'number' && lossSize(error) > 0
      ? { label: cubeErrorLabel(action), cost: signedEquity(-lossSize(error)) }
      : null;
  return {
    rightAction,
    answer,
    outcomes: [
      outcome('No double', nd, null),
      outcome('Double, take', dt, 'Take'),
      outcome('Double, drop', dp, 'Drop'),
    ],
    mistake,
  };
};
