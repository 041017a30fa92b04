// The bots a new match may be played against, built from the host's engine
// list, for every screen that offers a new game.
import type { EngineEntry } from '../shared/engines';
import { logger } from '../app/logger';
import type { BotOption } from './newGame';

export interface BotOptionHooks {
  /** The engine list the options are built from, once known; `current` turns false when a newer list arrives. */
  onList?: (list: readonly EngineEntry[], current: () => boolean) => void;
  /** The options and the one to offer first, once built from the engine list. */
  onBuilt?: (options: readonly BotOption[], best: BotOption | null, list: readonly EngineEntry[]) => void;
  /** The options could not be built. */
  onFailed?: (cause: unknown) => void;
}

// The catalogue is built with the engine client and the game model behind it:
// its code is fetched when the first engine list is to be built, not with the
// screen that offers the game.
const catalogueCode = () => import('../analysis');

export class BotOptions {
  options = $state.raw<BotOption[]>([]);
  best = $state.raw<BotOption | null>(null);
  /** Until the first list is built: no "no bots" notice yet. */
  loading = $state(true);

  #run = 0;

  /**
   * Builds the options of an engine list; only the newest call's answer
   * applies. While the frame has not read the host's list yet (`read` false)
   * the options wait for it, still loading, so "no bots" is said only of a
   * list that holds none and the host is not asked twice.
   */
  follow(
    engines: readonly EngineEntry[],
    enginesError: string | null,
    read: boolean,
    hooks: BotOptionHooks = {},
  ): void {
    const run = ++this.#run;
    const current = () => run === this.#run;
    this.loading = true;
    if (!read && enginesError === null) return;
    void Promise.resolve().then(() => {
      if (!current()) return;
      this.#build(engines, current, hooks);
      hooks.onList?.(engines, current);
    });
  }

  #build(list: readonly EngineEntry[], current: () => boolean, hooks: BotOptionHooks): void {
    // A list without engines has no bots: nothing to ask, and no code to fetch for it.
    const built =
      list.length === 0
        ? Promise.resolve({ options: [], best: null })
        : catalogueCode().then(({ botCatalogue, bestCatalogueOption }) =>
            botCatalogue(list).then(({ options }) => ({ options, best: bestCatalogueOption(options) })),
          );
    built
      .then(({ options, best }: { options: BotOption[]; best: BotOption | null }) => {
        if (!current()) return;
        this.options = options;
        this.best = best;
        hooks.onBuilt?.(this.options, this.best, list);
      })
      .catch((cause) => {
        hooks.onFailed?.(cause);
        logger.error('the bot catalogue could not be built', cause);
      })
      .finally(() => {
        if (current()) this.loading = false;
      });
  }
}
