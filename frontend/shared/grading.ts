// A turn as grading reads it and what grading makes of it: the records that
// play, transcription, the review and the stored documents hand one another.
import type { TurnAction, TurnRecord } from '../model';
import type { CubeResult, MoveRow } from './evaluation';

export type FirstAttemptDecision = 'checkerPlay' | 'double' | 'take';

/** The decision a player first tried before the tutor intervened. */
export interface FirstAttempt {
  readonly decision: FirstAttemptDecision;
  readonly notation?: string;
  readonly equityLost: number;
}

/** A turn as grading reads it: the model's record with what play and transcription add. */
export interface GradedTurn extends TurnRecord {
  readonly firstAttempt?: FirstAttempt;
}

export interface TurnEvaluation {
  readonly moveRows: readonly MoveRow[];
  readonly moveError: number | null;
  readonly moveEngine: string;
  readonly moveEngineId: number | null;
  readonly cube: CubeResult | null;
  readonly cubeError: number | null;
  readonly cubeEngine: string;
  readonly cubeEngineId: number | null;
  readonly cubeAction: TurnAction;
  readonly failure: string | null;
}

export const GradingMode = { AsPlayed: 'asPlayed', Unaided: 'unaided' } as const;
export type GradingModeName = (typeof GradingMode)[keyof typeof GradingMode];
