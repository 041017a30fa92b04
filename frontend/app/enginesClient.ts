// The host's engine management commands as the page calls them.
import { logger } from './logger';
import { currentHost, type InstallProgress } from '../host';

export type {
  CatalogueEntry,
  CatalogueStatus,
  EngineCatalogueView,
  EngineSource,
  EnginesDirectory,
  InstallProgress,
  InstalledEngine,
} from '../host';

export const listInstalledEngines = () => currentHost().listInstalledEngines();
export const readEnginesDirectory = () => currentHost().enginesDirectory();
export const setEnginesDirectory = (path: string) => currentHost().setEnginesDirectory(path);
export const useDefaultEnginesDirectory = () => currentHost().useDefaultEnginesDirectory();
export const readEngineSource = () => currentHost().engineSource();
export const setUseDevEngineFile = (useDevFile: boolean) => currentHost().setUseDevEngineFile(useDevFile);
export const fetchEngineCatalogue = () => currentHost().fetchEngineCatalogue();
export const installEngine = (id: string, version: string) => currentHost().installEngine(id, version);
export const removeEngine = (id: string, version: string) => currentHost().removeEngine(id, version);

/** Follows the install progress events; resolves with the function that stops following. */
export async function followInstallProgress(onProgress: (p: InstallProgress) => void): Promise<() => void> {
  const host = currentHost();
  if (!host.insideShell() && !previewEvents()) {
    logger.info('install progress is a host event; not available in the browser preview');
    return () => {};
  }
  return host.listen('engine:install-progress', onProgress);
}

// The preview host carries the events on its stream too, so its page follows them.
const previewEvents = () => typeof EventSource !== 'undefined';
