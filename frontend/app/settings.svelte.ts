// The page's one copy of the user's settings. Loaded once from the host and
// saved through the host's setter commands; most changes show at once and are
// taken back when the host refuses them.
import {
  activePreset,
  copyPreset,
  defaultBindingSettings,
  isShippedPreset,
  nextCustomPresetId,
  readBindingSettings,
  resolveBindings,
  withBinding,
  withoutBinding,
  type BindingSettings,
  type ControlPreset,
  type Gesture,
} from '../board/bindings';
import type { DiceStyle } from '../board/theme';
import { currentHost, type AppSettings, type HomeDirection, type Host } from '../host';
import { logger } from './logger';
import { clampUiScale } from './uiScale';

export type { AppSettings, HomeDirection } from '../host';

type Member = 'soundEnabled' | 'diceStyle' | 'moveArrows' | 'homeDirection' | 'bindings';
type LaneName = Member | 'uiScale' | 'mutedSounds';

/**
 * Saves of one setting go to the host one after another, so the host applies
 * them in the order they were made. `confirmed` is the value the host holds
 * as far as the page knows; `issued` counts the changes made, so a failure
 * only takes a change back when no later change has been made since.
 */
interface Lane {
  tail: Promise<void>;
  issued: number;
  confirmed: unknown;
}

class SettingsStore {
  soundEnabled = $state(true);
  diceStyle = $state<DiceStyle>('Numbers');
  moveArrows = $state(true);
  homeDirection = $state<HomeDirection>('right');
  bindings = $state.raw<BindingSettings>(defaultBindingSettings);
  interactionPreset = $derived(activePreset(this.bindings).interaction);
  resolvedBindings = $derived(resolveBindings(this.bindings));
  loaded = $state(false);

  #lanes = new Map<LaneName, Lane>();

  #lane(name: LaneName): Lane {
    let lane = this.#lanes.get(name);
    if (!lane) {
      lane = { tail: Promise.resolve(), issued: 0, confirmed: name in this ? this[name as Member] : undefined };
      this.#lanes.set(name, lane);
    }
    return lane;
  }

  /** Sends one command in the setting's turn; on failure logs `failure` and rethrows. */
  #send(
    name: LaneName,
    save: (host: Host) => Promise<unknown>,
    failure: string,
    value: unknown,
    onRefused?: (confirmed: unknown) => void,
  ): Promise<void> {
    const lane = this.#lane(name);
    const ticket = ++lane.issued;
    const host = currentHost();
    const sent = lane.tail.then(() => save(host));
    lane.tail = sent.then(
      () => {
        lane.confirmed = value;
      },
      () => {},
    );
    return sent.then(
      () => undefined,
      (cause) => {
        if (onRefused && ticket === lane.issued) onRefused(lane.confirmed);
        logger.error(failure, cause);
        throw cause;
      },
    );
  }

  #optimistic<K extends Member>(
    member: K,
    value: this[K],
    save: (host: Host) => Promise<unknown>,
    failure: string,
  ): Promise<void> {
    this.#lane(member);
    this[member] = value;
    return this.#send(member, save, failure, value, (confirmed) => {
      this[member] = confirmed as this[K];
    });
  }

  async load(): Promise<AppSettings> {
    const stored = await currentHost().appSettings();
    this.soundEnabled = stored.sound_enabled;

    if (stored.dice_style === 'Numbers' || stored.dice_style === 'Pips') {
      this.diceStyle = stored.dice_style;
    } else {
      logger.error(
        `settings: dice style ${JSON.stringify(stored.dice_style)} is not one the board can draw`,
        stored.dice_style,
      );
      this.diceStyle = 'Numbers';
    }

    this.moveArrows = stored.show_move_arrows ?? true;

    const home = stored.home_direction;
    if (home === 'right' || home === 'left') {
      this.homeDirection = home;
    } else {
      if (home !== undefined && home !== null && home !== '')
        logger.error(`settings: home direction ${JSON.stringify(home)} is not one the board knows`, home);
      this.homeDirection = 'right';
    }

    const { settings, dropped } = readBindingSettings(stored.bindings);
    for (const text of dropped) logger.error(`settings: ${text}`, stored.bindings);
    this.bindings = settings;

    for (const member of ['soundEnabled', 'diceStyle', 'moveArrows', 'homeDirection', 'bindings'] as const)
      this.#lane(member).confirmed = this[member];
    this.#lane('uiScale').confirmed = clampUiScale(stored.ui_scale ?? 1);
    this.loaded = true;
    return stored;
  }

  /**
   * Saves the interface scale; the store keeps no scale of its own, so a
   * refusal hands `onRefused` the scale the host last stored (none when the
   * settings were never read), unless a later scale is on its way.
   */
  setUiScale(scale: number, onRefused?: (stored: number | undefined) => void): Promise<void> {
    return this.#send(
      'uiScale',
      (host) => host.setUiScale(scale),
      'saving the interface scale failed',
      scale,
      onRefused && ((stored) => onRefused(stored as number | undefined)),
    );
  }

  setMutedSounds(muted: readonly string[]): Promise<void> {
    return this.#send(
      'mutedSounds',
      (host) => host.setMutedSounds([...muted]),
      'saving the muted sounds failed',
      muted,
    );
  }

  setSoundEnabled(enabled: boolean): Promise<void> {
    return this.#optimistic(
      'soundEnabled',
      enabled,
      (host) => host.setSoundEnabled(enabled),
      'saving the sound setting failed',
    );
  }

  setHomeDirection(home: HomeDirection): Promise<void> {
    return this.#optimistic(
      'homeDirection',
      home,
      (host) => host.setHomeDirection(home),
      'saving the play-direction setting failed',
    );
  }

  setMoveArrows(show: boolean): Promise<void> {
    return this.#optimistic(
      'moveArrows',
      show,
      (host) => host.setMoveArrows(show),
      'saving the move-arrow setting failed',
    );
  }

  setDiceStyle(style: DiceStyle): Promise<void> {
    return this.#optimistic('diceStyle', style, (host) => host.setDiceStyle(style), 'saving the dice style failed');
  }

  #saveBindings(next: BindingSettings): Promise<void> {
    return this.#optimistic('bindings', next, (host) => host.setBindings(next), 'saving the controls failed');
  }

  setActivePreset(id: string): Promise<void> {
    return this.#saveBindings({ ...this.bindings, activeId: id });
  }

  /** Copies the active preset into a new custom one, makes it active, and gives its id. */
  async duplicateActivePreset(name?: string): Promise<string> {
    const current = this.bindings;
    const source = activePreset(current);
    const id = nextCustomPresetId(current);
    const copy = copyPreset(source, id, name ?? `${source.name} (yours)`);
    await this.#saveBindings({ activeId: id, custom: [...current.custom, copy] });
    return id;
  }

  setBinding(actionId: string, binding: Gesture): Promise<void> {
    const current = this.bindings;
    const active = activePreset(current);
    if (isShippedPreset(active.id)) {
      const id = nextCustomPresetId(current);
      const copy = withBinding(copyPreset(active, id, `${active.name} (yours)`), actionId, binding);
      return this.#saveBindings({ activeId: id, custom: [...current.custom, copy] });
    }
    return this.#saveBindings(replacePreset(current, withBinding(active, actionId, binding)));
  }

  async clearBinding(actionId: string): Promise<void> {
    const current = this.bindings;
    const active = activePreset(current);
    if (isShippedPreset(active.id)) return;
    await this.#saveBindings(replacePreset(current, withoutBinding(active, actionId)));
  }

  async renamePreset(id: string, name: string): Promise<void> {
    const trimmed = name.trim();
    const current = this.bindings;
    const preset = current.custom.find((p) => p.id === id);
    if (trimmed === '' || isShippedPreset(id) || !preset) return;
    await this.#saveBindings(replacePreset(current, { ...preset, name: trimmed }));
  }

  async deletePreset(id: string): Promise<void> {
    const current = this.bindings;
    if (isShippedPreset(id)) return;
    const wasActive = activePreset(current).id === id;
    await this.#saveBindings({
      activeId: wasActive ? defaultBindingSettings.activeId : current.activeId,
      custom: current.custom.filter((p) => p.id !== id),
    });
  }

  resetBindings(): Promise<void> {
    return this.#optimistic(
      'bindings',
      defaultBindingSettings,
      (host) => host.resetBindings(),
      'resetting the controls failed',
    );
  }
}

function replacePreset(settings: BindingSettings, preset: ControlPreset): BindingSettings {
  return { ...settings, custom: settings.custom.map((p) => (p.id === preset.id ? preset : p)) };
}

// Exported for tests, which make a fresh store each.
export { SettingsStore };

/** The page's settings, one object for the page's life. */
export const settingsStore = new SettingsStore();

/** Keeps the home direction a screen's direction toggle picked. */
export const saveHomeDirection = (home: HomeDirection): void => {
  settingsStore.setHomeDirection(home).catch((e: unknown) => console.error('[br] saving the play direction failed', e));
};
