// Grading the recorded turns in the background: each graded turn shows as
// grading at once, its request goes out once the frame showing it is drawn,
// and its answer lands only in the turn it was asked for. A turn taken back,
// or one of a game since left, keeps its late grade to itself.
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import { failureMessage } from '../shared/failure';
import { NO_GRADER_TEXT, type TranscriptionState } from './transcriptionState';

export type GradeTurn = (record: GradedTurn, turns: readonly GradedTurn[], index: number) => Promise<TurnEvaluation>;

/** What the recorder's grading takes from its callers. */
export interface GradingDeps {
  /** Grades a turn with the default bots; null while no move grader is known. */
  readonly grade: GradeTurn | null;
  readonly logger: { error: (text: string, cause?: unknown) => void };
  /** Runs a grading's request; by default once the frame showing the turn is drawn. */
  readonly startGrading?: (run: () => void) => void;
}

/** The recorder the grades land in: its state now, and the one way to change it. */
export interface GradingContext {
  readonly deps: GradingDeps;
  readonly state: () => TranscriptionState;
  readonly set: (patch: Partial<TranscriptionState>) => void;
}

type TaskScheduler = { postTask?: (task: () => void, options: object) => Promise<void> };

/** How long a grading waits for a frame that does not come (a hidden page, a clock standing still). */
export const GRADING_FRAME_WAIT = 250;

/**
 * A turn's grading request (its position encoded and sent) is background work: it starts after
 * the frame that shows the recorded turn, as a task posted from that frame's callbacks, which runs
 * once the frame is drawn (a task merely posted in the background would often run before it, the
 * frame not being due yet). A page that draws no frame callbacks, hidden or with its clock
 * standing still, starts it a quarter of a second later all the same: the task scheduler's delay
 * waits on no page timer.
 */
export const afterNextFrame = (run: () => void): void => {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    run();
  };
  const tasks = (globalThis as { scheduler?: TaskScheduler }).scheduler;
  const post = (delay: number) =>
    typeof tasks?.postTask === 'function'
      ? void tasks.postTask(once, { priority: 'background', delay })
      : void setTimeout(once, delay);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => post(0));
  post(GRADING_FRAME_WAIT);
};

interface GradingToken {
  readonly game: number;
  readonly index: number;
  readonly record: GradedTurn;
}

export class TurnGrading {
  /** Counts the games begun, so a late grading never lands in another game's turn. */
  #game = 0;
  #gradings = new Set<GradingToken>();

  constructor(private readonly ctx: GradingContext) {}

  /** The game being recorded, by the count of games begun. */
  get game(): number {
    return this.#game;
  }

  /** Another game begins: the gradings still running belong to none of its turns. */
  newGame(): void {
    this.#game++;
    this.#gradings.clear();
  }

  /** Grades the turn just recorded at `index` of the log. */
  start(index: number, record: GradedTurn): void {
    const { deps } = this.ctx;
    const grade = deps.grade;
    if (!grade) {
      this.ctx.set({ evalError: NO_GRADER_TEXT });
      deps.logger.error('no grader is available; the turn stays ungraded');
      return;
    }
    const token: GradingToken = { game: this.#game, index, record };
    this.#gradings.add(token);
    this.ctx.set({ grading: this.#gradingIndexes() });
    const turns = this.ctx.state().log;
    (deps.startGrading ?? afterNextFrame)(() => this.#run(grade, token, turns));
  }

  #run(grade: GradeTurn, token: GradingToken, turns: readonly GradedTurn[]): void {
    const { index, record } = token;
    // Each answer is one change of the state: its grade, its error and the turns still grading together.
    grade(record, turns, index).then(
      (evaluation) => {
        // A taken-back turn, or one of an earlier game, keeps its grade to itself.
        if (!this.#holds(token)) return this.#done(token, {});
        const evals = this.ctx.state().evals.slice();
        evals[index] = evaluation;
        this.#done(token, { evals, evalError: evaluation.failure ?? null });
      },
      (failure: unknown) => {
        if (!this.#holds(token)) return this.#done(token, {});
        const message = failureMessage(failure);
        this.ctx.deps.logger.error('evaluating the turn failed', failure);
        this.#done(token, { evalError: `This turn could not be evaluated: ${message}` });
      },
    );
  }

  #done(token: GradingToken, patch: Partial<TranscriptionState>): void {
    this.#gradings.delete(token);
    const grading = this.#gradingIndexes();
    const was = this.ctx.state().grading;
    // A dropped answer of a turn no longer shown changes nothing on screen.
    if (Object.keys(patch).length === 0 && grading.length === was.length && grading.every((g, i) => g === was[i]))
      return;
    this.ctx.set({ ...patch, grading });
  }

  #holds(token: GradingToken): boolean {
    return token.game === this.#game && this.ctx.state().log[token.index] === token.record;
  }

  #gradingIndexes(): number[] {
    return [...this.#gradings].filter((t) => this.#holds(t)).map((t) => t.index);
  }
}
