// Grading a whole match game by game, with the progress drawn as it comes.
import type { TurnRecord } from '../model';
import type { GradingProgress, TurnEvaluation } from './grading';
import { browserClock, progressDrawer, type FrameClock } from './progressDrawing';
import { PROGRESS_EVERY_MS } from './reviewView';

export type GameGrades = (TurnEvaluation | null)[];

/** Grades the turns of one game, telling its progress. */
export type GradeGame = (turns: readonly TurnRecord[], onProgress: GradingProgress) => Promise<GameGrades>;

export interface MatchGradingView {
  /** The game whose turns are asked for now. */
  readonly gameStarted: (game: number) => void;
  /** The grades of a game so far (or all of them), and the turns of the match graded in all. */
  readonly show: (game: number, grades: GameGrades, turnsDone: number) => void;
}

/** Grades every game of a match in turn; a failure ends it and is thrown. */
export const gradeWholeMatch = async (
  games: readonly { readonly turns: readonly TurnRecord[] }[],
  grade: GradeGame,
  view: MatchGradingView,
  clock: FrameClock = browserClock,
): Promise<void> => {
  let earlier = 0;
  const drawer = progressDrawer<{ game: number; grades: GameGrades; done: number }>(
    ({ game, grades, done }) => view.show(game, grades, done),
    PROGRESS_EVERY_MS,
    clock,
  );
  try {
    for (const [i, g] of games.entries()) {
      view.gameStarted(i);
      const results = await grade(g.turns, (done, total, sofar) => {
        // A game's last answer is drawn at once, so the count is seen reaching its end; but
        // before a next game, with the game's results below, once that game's first requests
        // are on their way: drawn here, the page would redraw before asking.
        if (done < total) drawer.offer({ game: i, grades: sofar, done: earlier + done });
        else {
          drawer.drop();
          if (i === games.length - 1) view.show(i, sofar, earlier + done);
        }
      });
      drawer.drop();
      earlier += g.turns.length;
      view.show(i, results, earlier);
    }
  } finally {
    drawer.drop();
  }
};
