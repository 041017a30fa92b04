// What the Account and About panes show: the signed-in profile, the build,
// and whether a newer build is published. Read when the settings screen
// opens, whichever pane is shown, and kept while the screen stays open.
import { failureMessage } from '../shared/failure';
import { formatByteSize } from '../shared/display';
import {
  currentHost,
  type AccountProfile,
  type BuildInfo,
  type PublishedAppDownload,
  type UpdateStatus,
} from '../host';
import { logger } from './logger';

export type { BuildInfo, PublishedAppDownload, UpdateStatus } from '../host';

export const readAccountState = () => currentHost().accountState();
export const signIn = () => currentHost().signIn();
export const signOut = () => currentHost().signOut();
export const readBuildInfo = () => currentHost().buildInfo();
export const checkAppUpdate = () => currentHost().appUpdate();

export const formatBuildInfo = (info: BuildInfo): string => `${info.version} (${info.commit})`;

const FORMAT_LABELS: Record<string, string> = {
  nsis: 'Installer',
  dmg: 'Disk image',
  deb: 'Debian package',
  appimage: 'AppImage',
};

export const downloadFormatLabel = (format: string): string =>
  Object.hasOwn(FORMAT_LABELS, format) ? FORMAT_LABELS[format] : format;

export const downloadText = (d: PublishedAppDownload): string =>
  `Download ${downloadFormatLabel(d.format)} ${formatByteSize(d.sizeBytes)}`;

/** The address a download link may lead to: web addresses only, never file: or javascript:. */
export const downloadHref = (url: string): string | null => {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed.href : null;
  } catch {
    return null;
  }
};

export class AccountAbout {
  readonly inShell: boolean;
  profile: AccountProfile | null = $state(null);
  accountReading = $state(false);
  signingIn = $state(false);
  signingOut = $state(false);
  accountError: string | null = $state(null);
  build: BuildInfo | null = $state(null);
  update: UpdateStatus | null = $state(null);
  checking = $state(false);
  updateError: string | null = $state(null);

  constructor(
    private readonly onAccountChanged: (profile: AccountProfile | null) => void,
    inShell = currentHost().insideShell(),
  ) {
    this.inShell = inShell;
    this.accountReading = inShell;
  }

  /** The reads of an opening screen; outside the shell nothing is asked. */
  open(): void {
    if (!this.inShell) {
      this.accountReading = false;
      return;
    }
    void this.readAccount();
    readBuildInfo().then(
      (info) => (this.build = info),
      (cause) => logger.error('cannot read the build info', cause),
    );
    void this.checkUpdate();
  }

  readAccount(): Promise<void> {
    return this.attempt('accountReading', 'accountError', 'reading the account state failed', async () => {
      this.profile = await readAccountState();
      this.onAccountChanged(this.profile);
    });
  }

  async signIn(): Promise<void> {
    if (this.signingIn) return;
    return this.attempt('signingIn', 'accountError', 'signing in failed', async () => {
      // The held profile stays as it was when the sign-in fails.
      this.profile = await signIn();
      this.onAccountChanged(this.profile);
    });
  }

  async signOut(): Promise<void> {
    if (this.signingOut) return;
    return this.attempt('signingOut', 'accountError', 'signing out failed', async () => {
      await signOut();
      this.profile = null;
      this.onAccountChanged(null);
    });
  }

  checkUpdate(): Promise<void> {
    // A status held from an earlier check stays held when this one fails.
    return this.attempt('checking', 'updateError', 'cannot check for a newer build', async () => {
      this.update = await checkAppUpdate();
    });
  }

  /** One host call under its busy flag; a failure becomes the pane's error text and is logged. */
  private async attempt(
    busy: 'accountReading' | 'signingIn' | 'signingOut' | 'checking',
    error: 'accountError' | 'updateError',
    failure: string,
    work: () => Promise<void>,
  ): Promise<void> {
    this[busy] = true;
    this[error] = null;
    try {
      await work();
    } catch (cause) {
      this[error] = failureMessage(cause);
      logger.error(failure, cause);
    } finally {
      this[busy] = false;
    }
  }
}
