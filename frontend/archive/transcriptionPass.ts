// A closed-out side passed by itself: once the dice await a side that cannot
// enter, its pass is recorded a moment later, unless the transcription moves
// on first (a takeback, another game, a turn reviewed).
import { AUTO_PASS_DELAY, type TranscriptionState } from './transcriptionState';
import { passDue } from './transcriptionFlags';

/** The recorder that passes: its state now, the game it is in, and the pass itself. */
export interface PassContext {
  readonly state: () => TranscriptionState;
  readonly game: () => number;
  readonly pass: () => void;
}

export class AutoPass {
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** The pass waited for: the game, the turns logged and the side on roll, so each is passed once. */
  #key: string | null = null;

  constructor(private readonly ctx: PassContext) {}

  /** Follows a change of the state: a pass falls due, still waits, or is called off. */
  follow(): void {
    const s = this.ctx.state();
    const key = passDue(s) ? `${this.ctx.game()}:${s.log.length}:${s.session.position.turn}` : null;
    if (key === this.#key) return;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#key = key;
    if (key !== null)
      this.#timer = setTimeout(() => {
        this.#timer = null;
        this.#key = null;
        if (passDue(this.ctx.state())) this.ctx.pass();
      }, AUTO_PASS_DELAY);
  }

  /** The recorder goes away: a pass still waiting never comes. */
  stop(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
