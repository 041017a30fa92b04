// The host as the page sees it: one method per command, typed arguments and
// replies, and the host's events. Every failure is a `HostError`.
import { HostError } from './hostError';
import type {
  AccountProfile,
  AppSettings,
  BuildInfo,
  EngineCatalogueView,
  EngineConfig,
  EngineSource,
  EnginesDirectory,
  HomeDirection,
  HostEventName,
  HostEvents,
  HostOffer,
  HostPlatform,
  InstalledEngine,
  MatchListRow,
  PositionEntry,
  SaveDialogOptions,
  SavedPosition,
  StoredMatchDocument,
  UpdateStatus,
} from './types';

export type Unlisten = () => void;
export type JsonArgs = Record<string, unknown>;

export interface Host {
  /** True when the page runs in a window of the desktop shell; fixed for the page's life. */
  insideShell(): boolean;
  /** Follows one of the host's events; resolves once it is followed, with the function that stops it. */
  listen<E extends HostEventName>(event: E, handler: (payload: HostEvents[E]) => void): Promise<Unlisten>;

  // The account, the build and the host itself.
  accountState(): Promise<AccountProfile | null>;
  signIn(): Promise<AccountProfile>;
  signOut(): Promise<null>;
  buildInfo(): Promise<BuildInfo>;
  appUpdate(): Promise<UpdateStatus>;
  hostPlatform(): Promise<HostPlatform>;

  // Settings: each setter answers the whole stored record.
  appSettings(): Promise<AppSettings>;
  setSoundEnabled(enabled: boolean): Promise<AppSettings>;
  setMutedSounds(muted: readonly string[]): Promise<AppSettings>;
  setMoveArrows(show: boolean): Promise<AppSettings>;
  setHomeDirection(home: HomeDirection): Promise<AppSettings>;
  setUiScale(scale: number): Promise<AppSettings>;
  setDiceStyle(style: string): Promise<AppSettings>;
  setBindings(bindings: object): Promise<AppSettings>;
  resetBindings(): Promise<AppSettings>;

  // Engines: the two engine calls go on the engine road of the transport.
  listEngines(): Promise<EngineConfig[]>;
  engineRequest<T = unknown>(engineId: string, method: string, params?: JsonArgs): Promise<T>;
  engineSource(): Promise<EngineSource>;
  setUseDevEngineFile(useDevFile: boolean): Promise<EngineSource>;
  listInstalledEngines(): Promise<InstalledEngine[]>;
  enginesDirectory(): Promise<EnginesDirectory>;
  setEnginesDirectory(path: string): Promise<EnginesDirectory>;
  useDefaultEnginesDirectory(): Promise<EnginesDirectory>;
  fetchEngineCatalogue(): Promise<EngineCatalogueView>;
  installEngine(id: string, version: string): Promise<unknown>;
  removeEngine(id: string, version: string): Promise<null>;

  // The store: matches and the position library.
  listMatches(): Promise<MatchListRow[]>;
  saveMatch(doc: StoredMatchDocument): Promise<null>;
  loadMatch(id: string): Promise<StoredMatchDocument>;
  deleteMatch(id: string): Promise<null>;
  listPositions(): Promise<SavedPosition[]>;
  savePosition(entry: PositionEntry): Promise<null>;
  deletePosition(id: string): Promise<null>;

  // Files: the shell's dialogs, and a text written where the save dialog chose.
  /** The chosen path text, or anything else when the user cancelled. */
  saveDialog(options: SaveDialogOptions): Promise<unknown>;
  /** The chosen path text (or texts), or anything else when the user cancelled. */
  openDialog(options: JsonArgs): Promise<unknown>;
  writeTextExport(path: string, contents: string): Promise<null>;

  // The peer link.
  peerHost(port: number | null): Promise<HostOffer>;
  peerJoin(address: string): Promise<null>;
  /** One line, or several written in one call, in order. */
  peerSend(lines: string | readonly string[]): Promise<null>;
  peerDisconnect(): Promise<null>;
}

/** The untyped road a host is built on: commands and engine calls by name, and events. */
export interface HostWire {
  insideShell(): boolean;
  command(name: string, args?: JsonArgs): Promise<unknown>;
  engine(name: string, args?: JsonArgs): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** The typed host over a wire; each failure of the wire becomes a `HostError`. */
export function createHost(wire: HostWire): Host {
  const fail = (failure: unknown): never => {
    throw HostError.of(failure);
  };
  const command = <T>(name: string, args?: JsonArgs): Promise<T> =>
    wire.command(name, args).then((reply) => reply as T, fail);
  const engine = <T>(name: string, args?: JsonArgs): Promise<T> =>
    wire.engine(name, args).then((reply) => reply as T, fail);
  // The shell's dialogs take a frozen copy of the options.
  const dialogOptions = (options: object) => ({ options: Object.freeze({ ...options }) });

  return {
    insideShell: () => wire.insideShell(),
    listen: (event, handler) => wire.listen(event, (payload) => handler(payload as HostEvents[typeof event])),

    accountState: () => command('account_state'),
    signIn: () => command('account_sign_in'),
    signOut: () => command('account_sign_out'),
    buildInfo: () => command('build_info'),
    appUpdate: () => command('app_update'),
    hostPlatform: () => command('host_platform'),

    appSettings: () => command('app_settings'),
    setSoundEnabled: (enabled) => command('set_sound_enabled', { enabled }),
    setMutedSounds: (muted) => command('set_muted_sounds', { muted }),
    setMoveArrows: (show) => command('set_move_arrows', { show }),
    setHomeDirection: (home) => command('set_home_direction', { home }),
    setUiScale: (scale) => command('set_ui_scale', { scale }),
    setDiceStyle: (style) => command('set_dice_style', { style }),
    setBindings: (bindings) => command('set_bindings', { bindings }),
    resetBindings: () => command('reset_bindings'),

    listEngines: () => engine('list_engines'),
    engineRequest: (engineId, method, params) =>
      engine('engine_request', params === undefined ? { engineId, method } : { engineId, method, params }),
    engineSource: () => command('engine_source'),
    setUseDevEngineFile: (useDevFile) => command('set_use_dev_engine_file', { useDevFile }),
    listInstalledEngines: () => command('list_installed_engines'),
    enginesDirectory: () => command('engines_directory'),
    setEnginesDirectory: (path) => command('set_engines_directory', { path }),
    useDefaultEnginesDirectory: () => command('use_default_engines_directory'),
    fetchEngineCatalogue: () => command('fetch_engine_catalogue'),
    installEngine: (id, version) => command('install_engine', { id, version }),
    removeEngine: (id, version) => command('remove_engine', { id, version }),

    listMatches: () => command('list_matches'),
    saveMatch: (doc) => command('save_match', { doc }),
    loadMatch: (id) => command('load_match', { id }),
    deleteMatch: (id) => command('delete_match', { id }),
    listPositions: () => command('list_positions'),
    savePosition: (entry) => command('save_position', { ...entry }),
    deletePosition: (id) => command('delete_position', { id }),

    saveDialog: (options) => command('plugin:dialog|save', dialogOptions(options)),
    openDialog: (options) => command('plugin:dialog|open', dialogOptions(options)),
    writeTextExport: (path, contents) => command('write_text_export', { path, contents }),

    peerHost: (port) => command('peer_host', { port }),
    peerJoin: (address) => command('peer_join', { address }),
    peerSend: (lines) =>
      command(
        'peer_send',
        typeof lines === 'string' ? { line: lines } : lines.length === 1 ? { line: lines[0] } : { lines },
      ),
    peerDisconnect: () => command('peer_disconnect'),
  };
}
