// Saving a match while it is played: a change waits 800 ms for the next one,
// so a burst of changes costs one save; saves never overlap, and a change
// during a save gives exactly one more save after it. A failed save is tried
// again by the next change, or by itself after a wait that grows with each
// failure in a row, so a store that comes back gets the match without a move.
import { failureMessage } from './failure';

export const AUTO_SAVE_DELAY = 800;
export const RETRY_DELAY = 5000;
export const MAX_RETRY_DELAY = 60000;

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'error' | 'unknown';

/**
 * The host's answer to a command it stopped before it could answer: the save
 * may have been stored. It is no failure to report, and the next save, which
 * carries the whole match, settles it.
 */
export const OUTCOME_UNKNOWN = 'the host is shutting down; the outcome of the command is unknown';

const outcomeUnknown = (failure: unknown): boolean => failure instanceof Error && failure.message === OUTCOME_UNKNOWN;

export const saveStatusText = (status: SaveStatus): string =>
  status === 'saving'
    ? 'Saving…'
    : status === 'saved'
      ? '✓ Saved to archive'
      : status === 'error'
        ? 'Save failed — will retry'
        : status === 'unknown'
          ? 'Save not confirmed — will save again'
          : 'Auto-saves to your archive';

export interface AutoSaverOptions {
  /** Saves the whole match; rejects with the host's text. */
  readonly save: () => Promise<unknown>;
  /** False while there is nothing to save (no match id, no turn yet). */
  readonly ready: () => boolean;
  /** Called whenever the status or its error text changes. */
  readonly onStatus?: (status: SaveStatus, error: string | null) => void;
  /** Called with each failure, for the log. */
  readonly onFailure?: (failure: unknown) => void;
  readonly delay?: number;
  /** The first wait before a failed save is tried again by itself. */
  readonly retryDelay?: number;
}

export class AutoSaver {
  status: SaveStatus = 'idle';
  error: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #running: Promise<void> | null = null;
  #again = false;
  #failures = 0;
  #closed = false;

  constructor(private readonly options: AutoSaverOptions) {}

  /** Something changed: (re)start the wait. */
  changed(): void {
    if (this.#closed || !this.options.ready()) return;
    this.#schedule(this.options.delay ?? AUTO_SAVE_DELAY);
  }

  /** Saves at once (a pending wait is dropped) and settles when this save and any follow-up are done. */
  async flush(): Promise<void> {
    this.#cancel();
    await this.save();
  }

  /** Drops a pending wait without saving. */
  stop(): void {
    this.#cancel();
  }

  /**
   * The owner goes away: one last save at once, and nothing after it, so a
   * later owner of the same match is never overwritten by this one.
   */
  close(): Promise<void> {
    const last = this.flush();
    this.#closed = true;
    return last;
  }

  /** Sets the status from outside, as starting or resuming a match does. */
  reset(status: SaveStatus): void {
    this.#set(status, null);
  }

  save(): Promise<void> {
    if (this.#running) {
      this.#again = true;
      return this.#running;
    }
    if (!this.options.ready()) return Promise.resolve();
    this.#running = this.#run().finally(() => {
      this.#running = null;
    });
    return this.#running;
  }

  async #run(): Promise<void> {
    do {
      this.#again = false;
      this.#set('saving', this.error);
      try {
        await this.options.save();
        this.#failures = 0;
        this.#set('saved', null);
      } catch (failure) {
        this.#failures++;
        const unknown = outcomeUnknown(failure);
        this.#set(unknown ? 'unknown' : 'error', failureMessage(failure));
        if (!unknown) this.options.onFailure?.(failure);
      }
    } while (this.#again && this.options.ready());
    if ((this.status === 'error' || this.status === 'unknown') && !this.#closed && this.#timer === null)
      this.#schedule(this.#retryWait());
  }

  #retryWait(): number {
    const first = this.options.retryDelay ?? RETRY_DELAY;
    return Math.min(MAX_RETRY_DELAY, first * 2 ** Math.min(this.#failures - 1, 16));
  }

  #schedule(ms: number): void {
    this.#cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.save();
    }, ms);
  }

  #set(status: SaveStatus, error: string | null): void {
    this.status = status;
    this.error = error;
    this.options.onStatus?.(status, error);
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
