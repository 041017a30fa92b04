// Background grading of recorded turns. Each turn is graded once it is
// recorded, unless the bot holds the only process of an engine it shares with
// the grader; grades of a game that has since closed are dropped.
import type { PlayTurnRecord } from './matchState';
import type { SessionContext } from './sessionContext';

export class GradingQueue {
  private jobs: { index: number; record: PlayTurnRecord }[] = [];

  constructor(private readonly ctx: SessionContext) {}

  get waiting(): boolean {
    return this.jobs.length > 0;
  }

  /** Forgets the turns not yet sent: their game is closed. */
  clear(): void {
    this.jobs = [];
  }

  queue(index: number, record: PlayTurnRecord): void {
    if (!this.ctx.grader) return;
    this.jobs.push({ index, record });
    this.ctx.set({ gradingPending: [...this.ctx.state.gradingPending, index] });
    // After the hand-over that follows: a bot that starts its turn is busy by then.
    queueMicrotask(() => this.drain());
  }

  /** Sends the waiting turns unless grading must wait for a busy bot. */
  drain(): void {
    const { ctx } = this;
    const grader = ctx.grader;
    if (!grader || this.jobs.length === 0) return;
    if (grader.waitsForBot && ctx.state.busy) return;
    const jobs = this.jobs;
    this.jobs = [];
    const epoch = ctx.gameEpoch;
    for (const job of jobs) {
      grader
        .grade(job.record)
        .then((ev) => {
          if (epoch !== ctx.gameEpoch) return;
          const evals = [...ctx.state.evals];
          evals[job.index] = ev;
          ctx.set({ evals });
        })
        .catch((cause) => ctx.logger.error('this turn could not be evaluated, so it stays ungraded', cause))
        .finally(() => {
          if (epoch !== ctx.gameEpoch) return;
          ctx.set({ gradingPending: ctx.state.gradingPending.filter((i) => i !== job.index) });
        });
    }
  }
}
