// The screen's look back through the turns: which turns, evaluations and
// grading marks the move list shows, and the session told whenever browsing
// starts or ends, since a browsed board takes no input.
import { gradesOf, type TurnGrade } from '../analysis';
import { isBrowsing, live, shownEvals, shownTurns, type BrowseState } from './browse';
import { gradesVisible } from './modes';
import type { MatchState, PlaySession, PlayTurnRecord, TurnEvaluation } from './session';

export class Browsing {
  readonly #session: Pick<PlaySession, 'setBrowsing'>;

  state: BrowseState = $state.raw(live);
  readonly active = $derived(isBrowsing(this.state));
  readonly turns: readonly PlayTurnRecord[];
  readonly evals: readonly (TurnEvaluation | null)[];
  /** The browsed turn, or null in live play. */
  readonly turn: PlayTurnRecord | null;
  /** Grades may be shown: in the modes that hide errors they wait for the game's result, also of a finished game looked at. */
  readonly errorsShown: boolean;
  readonly grades: readonly TurnGrade[] | null;
  /** Which turns of the current game are still being graded; none are of a finished game. */
  readonly pending: readonly boolean[] | null;
  readonly chartShown: boolean;

  /** `match` reads the screen's match state, which the shown values follow. */
  constructor(match: () => MatchState, session: Pick<PlaySession, 'setBrowsing'>) {
    this.#session = session;
    this.turns = $derived(shownTurns(match(), this.state));
    this.evals = $derived(shownEvals(match(), this.state));
    this.turn = $derived(this.active ? (this.turns[this.state.browseIndex ?? 0] ?? null) : null);
    this.errorsShown = $derived(gradesVisible(match().tutor.mode, match().result !== null));
    this.grades = $derived(this.errorsShown ? gradesOf(this.evals) : null);
    this.pending = $derived(
      this.state.pastGame === null ? this.turns.map((_t, i) => match().gradingPending.includes(i)) : null,
    );
    this.chartShown = $derived(this.turns.length > 1 && this.evals.some((e) => e != null));
  }

  set(next: BrowseState): void {
    this.state = next;
    this.#session.setBrowsing(isBrowsing(next));
  }

  /** A new match or game ends browsing in the session: the screen follows it. */
  follow(sessionBrowsing: boolean): void {
    if (!sessionBrowsing && isBrowsing(this.state)) this.state = live;
  }
}
