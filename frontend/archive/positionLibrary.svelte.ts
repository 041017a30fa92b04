// The page's one list of saved positions. A shown library view watches it;
// every save or delete then reads the list again.
import { logger } from '../app/logger';
import { listPositions, onLibraryChange, type SavedPosition } from './library';
import { failureMessage } from '../shared/failure';

class PositionLibrary {
  positions = $state.raw<SavedPosition[]>([]);
  error = $state<string | null>(null);

  /** Reads may overlap; only the answer of the newest one is applied. */
  #reads = 0;

  async refresh(): Promise<void> {
    const mine = ++this.#reads;
    try {
      const rows = await listPositions();
      if (mine !== this.#reads) return;
      this.positions = rows;
      this.error = null;
    } catch (failure) {
      if (mine !== this.#reads) return;
      this.error = failureMessage(failure);
      logger.error('reading the position library failed', failure);
    }
  }

  watch(): () => void {
    const stop = onLibraryChange(() => void this.refresh());
    void this.refresh();
    return stop;
  }
}

export const positionLibrary = new PositionLibrary();
