// What the parts of a play session share: the match state, the way to change
// it, the pauses, the log and the grader. The session owns the state; its
// parts read and patch it through this context and check it again whenever a
// wait resumes.
import type { PlayMove, Position } from '../model';
import type { MatchState, PlayTurnRecord, TurnEvaluation } from './matchState';

/** Grading of turns by the checker-play and cube grading engines. */
export interface Grader {
  /** False when no checker-play grading engine is resolved: no tutor, no grading. */
  readonly available: boolean;
  grade(record: PlayTurnRecord): Promise<TurnEvaluation>;
  /** At least two alternatives whose equities differ by 0.001 or more. */
  isCheckerDecision(evaluation: TurnEvaluation): boolean;
  isTrivialCube(evaluation: TurnEvaluation): boolean;
  hasCube(evaluation: TurnEvaluation): boolean;
  /** Grading must wait while the bot is busy (a shared single-process engine). */
  waitsForBot?: boolean;
  /** The greedy bear-off play (the checker-play grading engine as the bot), when it can give one. */
  bearOff?(position: Position): Promise<readonly PlayMove[]>;
}

export interface Logger {
  error(message: string, detail?: unknown): void;
}

export interface SessionContext {
  readonly state: MatchState;
  set(patch: Partial<MatchState>): void;
  readonly delay: (ms: number) => Promise<void>;
  readonly now: () => Date;
  readonly logger: Logger;
  /** The grader while a checker-play grading engine is resolved. */
  readonly grader: Grader | undefined;
  /** Changes whenever a game is closed: late results of the old game are dropped. */
  readonly gameEpoch: number;
}
