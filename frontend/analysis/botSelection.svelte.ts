// The page's one bot list and selection of levels to compare: every screen
// that lists bots reads and changes this same store.
import { SvelteSet } from 'svelte/reactivity';
import { logger } from '../app/logger';
import type { EngineEntry } from './engineClient';
import { botKey, listBots } from './bots';
import { failureText } from '../shared/failure';
import type { BotOption } from './bots';

const offered = (option: BotOption): BotOption => ({
  ...option,
  levels: option.levels.filter((l) => l.canonicalDepth === null || l.canonicalDepth >= 2),
});

export class BotSelection {
  options = $state<BotOption[]>([]);
  loading = $state(false);
  error = $state<string | null>(null);
  readonly selected = new SvelteSet<string>();
  #loadedKey: string | null = null;
  #changedByUser = false;

  /** Loads the bot list unless it is already loaded for these engines. */
  async ensureLoaded(engines: readonly EngineEntry[]): Promise<void> {
    const key = engines.map((e) => e.id).join(',');
    if (key === this.#loadedKey && this.options.length > 0) return;
    this.#loadedKey = key;
    this.loading = true;
    this.error = null;
    try {
      const bots = await listBots(engines);
      this.options = bots.map(offered).filter((o) => o.levels.length > 0);
      if (this.#changedByUser) {
        const live = new Set(this.options.flatMap((o) => o.levels.map((l) => botKey(o.engineId, l.levelId))));
        for (const k of [...this.selected]) if (!live.has(k)) this.selected.delete(k);
      } else {
        this.applyDefault();
      }
    } catch (cause) {
      this.error = failureText(cause);
      logger.error('listBots failed', cause);
    } finally {
      this.loading = false;
    }
  }

  applyDefault(): void {
    this.selected.clear();
    for (const option of this.options) {
      const level = option.levels.find((l) => l.levelId === option.defaultLevelId) ?? option.levels[0];
      if (level) this.selected.add(botKey(option.engineId, level.levelId));
    }
    this.#changedByUser = false;
  }

  toggle(engineId: string, levelId: string): void {
    this.#changedByUser = true;
    const k = botKey(engineId, levelId);
    if (this.selected.has(k)) this.selected.delete(k);
    else this.selected.add(k);
  }

  isSelected(engineId: string, levelId: string): boolean {
    return this.selected.has(botKey(engineId, levelId));
  }
}

export const botSelection = new BotSelection();
