// Which bot grades the review's matches: the bots of the host's engine list,
// the level picked under "Grade with", and the graders it resolves to. Only the
// newest answer of each kind applies, so a late answer for an older list or
// pick never replaces it, and grading waits while a resolution runs.
import { logger } from '../app/logger';
import { failureMessage } from '../shared/failure';
import { defaultGraders, gradersForLevel, listBots, NO_ENGINE_TEXT, type BotOption, type Graders } from './bots';
import type { EngineEntry } from './engineClient';
import { graderOptions, selectedOption, type GraderOption } from './reviewView';

/** Where the bots and graders come from; tests hand in their own. */
export interface GraderSources {
  readonly listBots: (engines: readonly EngineEntry[]) => Promise<BotOption[]>;
  readonly forLevel: (engineId: string, engineName: string, levelId: string) => Promise<Graders>;
  readonly byDefault: (engines: readonly EngineEntry[]) => Promise<Graders>;
}

const hostSources: GraderSources = { listBots, forLevel: gradersForLevel, byDefault: defaultGraders };

export class GraderChoice {
  bots = $state.raw<BotOption[]>([]);
  /** The level picked, or null for the default graders of the engine list. */
  choice = $state.raw<GraderOption | null>(null);
  graders = $state.raw<Graders | null>(null);
  error = $state<string | null>(null);
  readonly options = $derived(graderOptions(this.bots));
  readonly optionIndex = $derived(selectedOption(this.options, this.graders));
  #listing = 0;
  #resolution = 0;
  readonly #sources: GraderSources;

  constructor(sources: GraderSources = hostSources) {
    this.#sources = sources;
  }

  /** Lists the bots of `engines`, for "Grade with". */
  list(engines: readonly EngineEntry[]): void {
    const mine = ++this.#listing;
    this.#sources.listBots(engines).then(
      (found) => {
        if (mine === this.#listing) this.bots = found;
      },
      (cause: unknown) => logger.error('listing the available bots failed', cause),
    );
  }

  /** Resolves the graders of `choice`, or the default ones of `engines`. */
  resolve(engines: readonly EngineEntry[], choice: GraderOption | null): void {
    const mine = ++this.#resolution;
    this.graders = null;
    // No engines and no pick: nothing to resolve and nothing failed. The screen says there are
    // no engines, and the review opens on an empty list until the host has listed them.
    if (!choice && engines.length === 0) {
      this.error = NO_ENGINE_TEXT;
      return;
    }
    const resolving = choice
      ? this.#sources.forLevel(choice.engineId, choice.engineName, choice.levelId)
      : this.#sources.byDefault(engines);
    resolving.then(
      (found) => {
        if (mine !== this.#resolution) return;
        this.graders = found;
        this.error = null;
      },
      (cause: unknown) => {
        if (mine !== this.#resolution) return;
        this.graders = null;
        this.error = choice ? `cannot grade with ${choice.label}: ${failureMessage(cause)}` : failureMessage(cause);
        logger.error('resolving the grading bot failed', cause);
      },
    );
  }
}
