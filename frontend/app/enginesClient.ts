// The host's engine management commands as the page calls them.
import { logger } from './logger';
import { insideShell, invokeCommand, listenEvent } from './transport';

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

export interface InstallProgress {
  readonly engineId: string;
  readonly version: string;
  readonly phase: 'download' | 'verify' | 'extract';
  readonly done: number;
  readonly total?: number | null;
}

export const listInstalledEngines = () => invokeCommand<InstalledEngine[]>('list_installed_engines');
export const readEnginesDirectory = () => invokeCommand<EnginesDirectory>('engines_directory');
export const setEnginesDirectory = (path: string) => invokeCommand<EnginesDirectory>('set_engines_directory', { path });
export const useDefaultEnginesDirectory = () => invokeCommand<EnginesDirectory>('use_default_engines_directory');
export const readEngineSource = () => invokeCommand<EngineSource>('engine_source');
export const setUseDevEngineFile = (useDevFile: boolean) =>
  invokeCommand<EngineSource>('set_use_dev_engine_file', { useDevFile });
export const fetchEngineCatalogue = () => invokeCommand<EngineCatalogueView>('fetch_engine_catalogue');
export const installEngine = (id: string, version: string) => invokeCommand<unknown>('install_engine', { id, version });
export const removeEngine = (id: string, version: string) => invokeCommand<unknown>('remove_engine', { id, version });

/** Follows the install progress events; resolves with the function that stops following. */
export async function followInstallProgress(onProgress: (p: InstallProgress) => void): Promise<() => void> {
  if (!insideShell() && !previewEvents()) {
    logger.info('install progress is a host event; not available in the browser preview');
    return () => {};
  }
  return listenEvent('engine:install-progress', (e) => onProgress(e.payload as InstallProgress));
}

// The preview host carries the events on its stream too, so its page follows them.
const previewEvents = () => typeof EventSource !== 'undefined';
