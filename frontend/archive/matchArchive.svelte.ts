// The page's one list of stored matches. Screens that show it watch it; while
// any does, every save or delete anywhere in the page reads the list again
// once the burst of changes has settled.
import { logger } from '../app/logger';
import { listMatches, onArchiveChange } from './listing';
import type { MatchSummary } from '../shared/matchSummary';
import { failureMessage } from '../shared/failure';

export const ARCHIVE_REFRESH_DELAY = 200;

class MatchArchive {
  matches = $state.raw<MatchSummary[]>([]);
  error = $state<string | null>(null);
  loading = $state(false);

  #watchers = 0;
  #unsubscribe: (() => void) | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** Reads may overlap; only the newest one's answer is applied. */
  #reads = 0;

  watch(): () => void {
    this.#watchers++;
    this.#unsubscribe ??= onArchiveChange(() => this.#changed());
    void this.read();
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      this.#watchers--;
      if (this.#watchers > 0) return;
      this.#watchers = 0;
      this.#cancelTimer();
      this.#unsubscribe?.();
      this.#unsubscribe = null;
    };
  }

  async read(): Promise<void> {
    const mine = ++this.#reads;
    this.loading = true;
    try {
      const matches = await listMatches();
      if (mine !== this.#reads) return;
      this.matches = matches;
      this.error = null;
    } catch (failure) {
      if (mine !== this.#reads) return;
      this.error = failureMessage(failure);
      logger.error('reading the match archive failed', failure);
    } finally {
      if (mine === this.#reads) this.loading = false;
    }
  }

  #changed(): void {
    if (this.#watchers <= 0) return;
    this.#cancelTimer();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.read();
    }, ARCHIVE_REFRESH_DELAY);
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

export const matchArchive = new MatchArchive();
