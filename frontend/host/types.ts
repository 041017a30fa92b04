// The records the host's commands take and answer, and the payloads of its
// events, as they cross the bridge.

/** The signed-in user of `account_state`; the frame reads only `name`. */
export interface AccountProfile {
  sub?: string;
  name?: string;
  email?: string;
}

export interface BuildInfo {
  version: string;
  commit: string;
}

export interface PublishedAppDownload {
  format: string;
  sizeBytes: number;
  url: string;
}

export interface UpdateStatus {
  status: 'current' | 'outdated' | 'unavailable' | string;
  installedVersion: string;
  platform: string;
  url: string;
  latestVersion?: string | null;
  downloads: PublishedAppDownload[];
  note?: string | null;
}

export const HostPlatform = {
  Windows: 'windows',
  MacOS: 'macos',
  Linux: 'linux',
  Android: 'android',
  IOS: 'ios',
  Browser: 'browser',
} as const;
export type HostPlatform = (typeof HostPlatform)[keyof typeof HostPlatform];

export type HomeDirection = 'right' | 'left';

/** The record the host keeps in settings.json, as `app_settings` and every setter answer it. */
export interface AppSettings {
  use_dev_engine_file?: boolean;
  engines_dir?: string | null;
  sound_enabled: boolean;
  muted_sounds?: string[];
  ui_scale?: number;
  dice_style?: string;
  show_move_arrows?: boolean;
  home_direction?: string;
  bindings?: unknown;
}

/** One runnable engine of `list_engines`. */
export interface EngineConfig {
  readonly id: string;
  readonly name: string;
  readonly instances?: number | null;
  readonly [extra: string]: unknown;
}

export interface InstalledEngine {
  readonly id: string;
  readonly name: string;
  readonly version: string;
  readonly path: string;
  readonly usable: boolean;
  readonly problem: string;
}

export interface EnginesDirectory {
  readonly path: string;
  readonly defaultPath: string;
  readonly isDefault: boolean;
  /** Only after a move whose old folder could not be deleted whole: what is left of it. */
  readonly warning?: string;
}

export interface EngineSource {
  readonly devFilePresent: boolean;
  readonly useDevFile: boolean;
  readonly active: 'dev' | 'installed';
}

export type CatalogueStatus = 'not-installed' | 'current' | 'outdated' | 'unavailable';

export interface CatalogueEntry {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly licence: string;
  readonly sourceUrl: string;
  readonly latest: { readonly version: string; readonly sizeBytes: number } | null;
  readonly installedVersion: string | null;
  readonly status: CatalogueStatus;
  readonly problem: string;
}

export interface EngineCatalogueView {
  readonly url: string;
  readonly platform: string;
  readonly engines: readonly CatalogueEntry[];
}

/** The payload of `engine:install-progress`. */
export interface InstallProgress {
  readonly engineId: string;
  readonly version: string;
  readonly phase: 'download' | 'verify' | 'extract';
  readonly done: number;
  readonly total?: number | null;
}

/** One stored entry of the position library as `list_positions` answers it. */
export interface SavedPosition {
  readonly id: string;
  readonly name: string;
  readonly positionId: string;
  readonly matchId: string;
  readonly notes: string | null;
  readonly createdUtc: string;
  readonly updatedUtc: string;
}

/** What `save_position` stores; `now` is the caller's clock, in ISO form. */
export interface PositionEntry {
  readonly id: string;
  readonly name: string;
  readonly positionId: string;
  readonly matchId: string;
  readonly notes: string | null;
  readonly now: string;
}

/** One row of `list_matches`, newest saved first; `source` is the store's text as kept. */
export interface MatchListRow {
  readonly id: string;
  readonly savedAt: string;
  readonly player1: string | null;
  readonly player2: string | null;
  readonly matchLength: number;
  readonly games: number;
  readonly engineLabel: string | null;
  readonly prBottom: number | null;
  readonly prTop: number | null;
  readonly scoreBottom: number | null;
  readonly scoreTop: number | null;
  readonly finished: boolean;
  readonly source: string | null;
  /** The match was rolled with another player and keeps that dice record. */
  readonly diceRecord: boolean;
}

/**
 * A match as the store takes and gives it back: the `match` row and its
 * sections by name. The archive's document gives the sections their types.
 */
export interface StoredMatchDocument {
  readonly match: Readonly<Record<string, unknown>>;
}

export interface HostOffer {
  port: number;
  addresses: string[];
}

export interface DialogFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface SaveDialogOptions {
  readonly defaultPath?: string;
  readonly filters?: readonly DialogFilter[];
}

/** The host's events and their payloads. */
export interface HostEvents {
  'engine:install-progress': InstallProgress;
  'peer:connected': { readonly address: string; readonly hosting: boolean };
  'peer:disconnected': { readonly reason: string };
  'peer:message': { readonly line: string };
}
export type HostEventName = keyof HostEvents;
