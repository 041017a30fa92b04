// What the review of one opened match works out from its grades, and what it
// asks the archive to keep.
import type { MatchSaveRequest, StagedMatch } from '../archive';
import type { matchPrProgress, matchStats, TurnEvaluation } from './grading';

export type MatchEvals = readonly (readonly (TurnEvaluation | null)[])[];
export type OpenedMatch = StagedMatch['match'];
export type MatchFigures = ReturnType<typeof matchStats>;
export type MatchPrPoints = ReturnType<typeof matchPrProgress>;

/** Some turn has a grade. */
export const isGraded = (evals: MatchEvals): boolean => evals.some((g) => g.some((e) => e != null));

/** Some graded turn ranked its checker plays: only then are decisions counted. */
export const hasMoveRows = (evals: MatchEvals): boolean =>
  evals.some((g) => g.some((e) => e != null && e.moveRows.length > 0));

/** The grades of a match just opened: its first game's only, the others' left to read. */
export const firstGameEvals = (staged: StagedMatch): (TurnEvaluation | null)[][] => {
  const first = staged.evalsOf(0);
  return staged.match.review.games.map((_, n) => (n === 0 ? first : []));
};

/** The grades of every game, the first game's being those already read. */
export const allGameEvals = (staged: StagedMatch, first: (TurnEvaluation | null)[]): (TurnEvaluation | null)[][] =>
  staged.match.review.games.map((_, n) => (n === 0 ? first : staged.evalsOf(n)));

export const gradeLabel = (grading: boolean, done: number, total: number, graded: boolean): string =>
  grading ? `Analyzing ${done}/${total}…` : graded ? 'Re-analyze' : 'Analyze match';

export const gradeTitle = (graderName: string): string =>
  `Grade every move and cube decision of the whole match${graderName ? ` with ${graderName}` : ''}`;

export const turnsOf = (match: OpenedMatch): number => match.review.games.reduce((sum, g) => sum + g.turns.length, 0);

/** The match as the archive is asked to keep it: the stored end keeps a finished money session or import finished. */
export const saveRequestOf = (match: OpenedMatch, evals: MatchEvals): MatchSaveRequest => ({
  id: match.id,
  review: match.review,
  evals,
  source: match.source ?? 'imported',
  seats: match.seats,
  endedUtc: match.endedUtc,
  diceTranscript: match.diceTranscript,
});

export const GRADES_NOT_SAVED_NOTE =
  'Saved without the grades: the grading bot names no evaluation engine the archive knows.';

export const NO_GAMES_ERROR = 'No games in saved match';
