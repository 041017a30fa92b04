// The bots a new match may be played against, built from the host's engine
// list, for every screen that offers a new game.
import { bestCatalogueOption, botCatalogue, listEngines, type EngineEntry } from '../analysis';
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

export class BotOptions {
  options = $state.raw<BotOption[]>([]);
  best = $state.raw<BotOption | null>(null);
  /** Until the first list is built: no "no bots" notice yet. */
  loading = $state(true);

  #run = 0;

  /**
   * Builds the options of an engine list; only the newest call's answer
   * applies. An empty list may only mean that the host's list has not arrived
   * yet: the host is asked, so that "no bots" is said only of a list that
   * holds none.
   */
  follow(engines: readonly EngineEntry[], enginesError: string | null, hooks: BotOptionHooks = {}): void {
    const known = engines.length > 0 || enginesError !== null ? Promise.resolve(engines) : listEngines();
    const run = ++this.#run;
    const current = () => run === this.#run;
    this.loading = true;
    known.then(
      (list) => {
        if (!current()) return;
        this.#build(list, current, hooks);
        hooks.onList?.(list, current);
      },
      (cause) => logger.warn('the engine list could not be read; waiting for it', cause),
    );
  }

  #build(list: readonly EngineEntry[], current: () => boolean, hooks: BotOptionHooks): void {
    botCatalogue(list)
      .then(({ options }) => {
        if (!current()) return;
        this.options = options;
        this.best = bestCatalogueOption(options);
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
