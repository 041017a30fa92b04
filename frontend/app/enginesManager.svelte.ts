// The engines manager's state: what the host reports, the one install,
// removal or folder move under way, and the rows the pane draws. The
// settings screen makes one when it opens and drops it when it closes.
import { failureMessage } from '../shared/failure';
import { formatByteSize } from '../shared/display';
import * as client from './enginesClient';
import type {
  CatalogueEntry,
  EngineCatalogueView,
  EngineSource,
  EnginesDirectory,
  InstallProgress,
  InstalledEngine,
} from './enginesClient';
import { logger } from './logger';
import { openDialog } from './shellDialogs';

export interface EngineRow {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly licence: string;
  readonly sourceUrl: string;
  readonly offer: CatalogueEntry | null;
  readonly installed: InstalledEngine | null;
}

export interface RunningAction {
  readonly id: string;
  readonly version: string;
  readonly action: 'install' | 'remove';
}

/** The catalogue's engines in its order, then the installed engines it does not list. */
export function engineRows(catalogue: EngineCatalogueView | null, installed: readonly InstalledEngine[]): EngineRow[] {
  const listed = catalogue?.engines ?? [];
  const rows: EngineRow[] = listed.map((e) => ({
    id: e.id,
    name: e.name,
    description: e.description,
    licence: e.licence,
    sourceUrl: e.sourceUrl,
    offer: e,
    installed: installed.find((i) => i.id === e.id) ?? null,
  }));
  for (const i of installed)
    if (!listed.some((e) => e.id === i.id))
      rows.push({ id: i.id, name: i.name, description: '', licence: '', sourceUrl: '', offer: null, installed: i });
  return rows;
}

/** The row's install action: its label and the version it installs, or none. */
export function offerAction(row: EngineRow): { label: string; version: string } | null {
  const latest = row.offer?.latest;
  if (!latest) return null;
  const tail = `${latest.version} · ${formatByteSize(latest.sizeBytes)}`;
  if (row.installed && !row.installed.usable) return { label: `Repair ${tail}`, version: latest.version };
  if (row.offer?.status === 'outdated') return { label: `Update to ${tail}`, version: latest.version };
  if (row.offer?.status === 'not-installed') return { label: `Download ${tail}`, version: latest.version };
  return null;
}

export function rowBadge(row: EngineRow, inUse: readonly string[]): string {
  if (row.installed && !row.installed.usable) return 'broken';
  if (row.installed && inUse.includes(row.id)) return 'in use';
  if (row.installed) return 'installed';
  if (row.offer?.latest) return 'available';
  return 'not available';
}

export function progressText(p: InstallProgress): string {
  const hasTotal = p.total != null;
  if (p.phase === 'verify') return 'Checking the download…';
  if (p.phase === 'extract')
    return hasTotal ? `Installing… ${p.done} of ${p.total} files` : `Installing… ${p.done} files`;
  return hasTotal
    ? `Downloading… ${formatByteSize(p.done)} of ${formatByteSize(p.total as number)}`
    : `Downloading… ${formatByteSize(p.done)}`;
}

/** The filled share of the bar, or none while verifying or without a total. */
export function progressRatio(p: InstallProgress): number | null {
  if (p.phase === 'verify' || !p.total) return null;
  return Math.min(1, p.done / p.total);
}

export class EnginesManager {
  installed: InstalledEngine[] = $state([]);
  directory: EnginesDirectory | null = $state(null);
  source: EngineSource | null = $state(null);
  catalogue: EngineCatalogueView | null = $state(null);
  progress: InstallProgress | null = $state(null);
  reading = $state(true);
  fetching = $state(true);
  switching = $state(false);
  running: RunningAction | null = $state(null);
  moving: string | null = $state(null);
  pendingRemoval: { id: string; name: string; version: string } | null = $state(null);
  readError: string | null = $state(null);
  catalogueError: string | null = $state(null);
  actionError: string | null = $state(null);
  /** What the last folder change left behind, kept until the next one. */
  moveWarning: string | null = $state(null);

  readonly rows = $derived(engineRows(this.catalogue, this.installed));
  get busy(): boolean {
    return this.running !== null || this.moving !== null;
  }

  #stop: (() => void) | null = null;
  #closed = false;
  #onChanged: () => void;

  constructor(onChanged: () => void) {
    this.#onChanged = onChanged;
  }

  /** Starts the reads and the progress listener. */
  open(): void {
    client
      .followInstallProgress((p) => (this.progress = p))
      .then((stop) => {
        if (this.#closed) stop();
        else this.#stop = stop;
      })
      .catch((cause) => logger.error('cannot follow install progress', cause));
    void this.readLocal();
    void this.readCatalogue();
  }

  close(): void {
    this.#closed = true;
    this.#stop?.();
    this.#stop = null;
  }

  async readLocal(): Promise<void> {
    this.reading = true;
    this.readError = null;
    try {
      const [installed, directory, source] = await Promise.all([
        client.listInstalledEngines(),
        client.readEnginesDirectory(),
        client.readEngineSource(),
      ]);
      this.installed = installed;
      this.directory = directory;
      this.source = source;
    } catch (cause) {
      this.readError = failureMessage(cause);
      logger.error('reading installed engines failed', cause);
    } finally {
      this.reading = false;
    }
  }

  async readCatalogue(): Promise<void> {
    this.fetching = true;
    this.catalogueError = null;
    try {
      this.catalogue = await client.fetchEngineCatalogue();
    } catch (cause) {
      this.catalogueError = failureMessage(cause);
      logger.error('fetching the engine catalogue failed', cause);
    } finally {
      this.fetching = false;
    }
  }

  async refresh(): Promise<void> {
    await Promise.all([this.readLocal(), this.readCatalogue()]);
    this.#onChanged();
  }

  async install(id: string, version: string): Promise<void> {
    if (this.busy) return;
    this.running = { id, version, action: 'install' };
    this.actionError = null;
    this.progress = null;
    await this.#act(() => client.installEngine(id, version), `installing ${id} ${version} failed`);
  }

  async remove(id: string, version: string): Promise<void> {
    if (this.busy) return;
    this.running = { id, version, action: 'remove' };
    this.actionError = null;
    await this.#act(() => client.removeEngine(id, version), `removing ${id} ${version} failed`);
  }

  /** Starts the removal awaiting confirmation, taken before it is cleared. */
  async confirmRemoval(): Promise<void> {
    const pending = this.pendingRemoval;
    this.pendingRemoval = null;
    if (pending) await this.remove(pending.id, pending.version);
  }

  // A failed install or removal refreshes too: the host may already have
  // reloaded its engines or taken the version out of its list.
  async #act(run: () => Promise<unknown>, failure: string): Promise<void> {
    try {
      await run();
    } catch (cause) {
      this.actionError = failureMessage(cause);
      logger.error(failure, cause);
    }
    try {
      await this.refresh();
    } finally {
      this.running = null;
      this.progress = null;
    }
  }

  async changeFolder(): Promise<void> {
    if (this.busy) return;
    this.actionError = null;
    let chosen: unknown;
    try {
      chosen = await openDialog({
        directory: true,
        multiple: false,
        title: 'Where should Brindlemar install engines?',
        defaultPath: this.directory?.path,
      });
    } catch (cause) {
      this.actionError = failureMessage(cause);
      logger.error('changing the engines directory failed', cause);
      return;
    }
    // One folder is asked for; anything but a text is a cancelled dialog.
    if (typeof chosen !== 'string' || !chosen) return;
    const folder = chosen;
    await this.#move(folder, () => client.setEnginesDirectory(folder), 'changing the engines directory failed');
  }

  async useDefaultFolder(): Promise<void> {
    if (this.busy || !this.directory) return;
    this.actionError = null;
    await this.#move(
      this.directory.defaultPath,
      client.useDefaultEnginesDirectory,
      'returning the engines directory to the default failed',
    );
  }

  async #move(folder: string, run: () => Promise<EnginesDirectory>, failure: string): Promise<void> {
    this.moving = folder;
    this.moveWarning = null;
    try {
      this.directory = await run();
      this.moveWarning = this.directory.warning ?? null;
      await this.refresh();
    } catch (cause) {
      this.actionError = failureMessage(cause);
      logger.error(failure, cause);
    } finally {
      this.moving = null;
    }
  }

  async switchSource(useDevFile: boolean): Promise<void> {
    if (this.switching || this.source?.useDevFile === useDevFile) return;
    this.switching = true;
    this.readError = null;
    try {
      this.source = await client.setUseDevEngineFile(useDevFile);
      this.installed = await client.listInstalledEngines();
      this.#onChanged();
    } catch (cause) {
      this.readError = failureMessage(cause);
      logger.error('switching the engine source failed', cause);
    } finally {
      this.switching = false;
    }
  }
}
