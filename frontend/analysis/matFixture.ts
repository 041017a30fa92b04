// Turns of a recorded match for the grading tests and the analysis browser
// probe: both replay the same opening game, so both build it here; and the
// plain grade and ranked play the review's tests give its turns.
import { parseMove } from '../model';
import type { MatTurn } from '../model';
import type { MoveRow } from './engineClient';
import type { TurnEvaluation } from './grading';

/** One turn as a match file records it; dice and notation only for a play. */
export const mat = (
  player: 0 | 1,
  action: MatTurn['action'],
  die1?: number,
  die2?: number,
  notation?: string,
): MatTurn => ({
  player,
  action,
  ...(die1 ? { die1, die2 } : {}),
  moves: notation ? parseMove(notation) : [],
  ...(notation ? { notation } : {}),
});

/** Two plays, Bottom doubles and Top takes, then a play by each side. */
export const doubledGameTurns = (): MatTurn[] => [
  mat(0, 'normal', 3, 1, '8/5 6/5'),
  mat(1, 'normal', 4, 2, '8/4 6/4'),
  mat(0, 'double'),
  mat(1, 'take'),
  mat(0, 'normal', 6, 5, '24/13'),
  mat(1, 'normal', 6, 5, '24/13'),
];

/** A checker play's grade by engine 3 as the archive keeps it: no cube, no ranked plays unless given. */
export const echoGrade = (more: Partial<TurnEvaluation> = {}): TurnEvaluation => ({
  moveRows: [],
  moveError: null,
  moveEngine: 'Echo 2-ply',
  moveEngineId: 3,
  cube: null,
  cubeError: null,
  cubeEngine: '',
  cubeEngineId: null,
  cubeAction: 'normal',
  failure: null,
  ...more,
});

/** A ranked play of a grade: rank 1, no equity and no chances unless a test names them. */
export const rankedRow = (more: Partial<MoveRow> = {}): MoveRow => ({
  rank: 1,
  notation: '',
  equity: 0,
  errorVsBest: 0,
  winProb: 0,
  winGammon: 0,
  winBackgammon: 0,
  loseGammon: 0,
  loseBackgammon: 0,
  isPlayed: false,
  isSelected: false,
  ...more,
});
