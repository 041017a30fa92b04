// Which host the page runs on: a desktop, a phone or tablet, or a plain browser.
import { logger } from './logger';
import { insideShell, invokeCommand } from './transport';

export const HostPlatform = {
  Windows: 'windows',
  MacOS: 'macos',
  Linux: 'linux',
  Android: 'android',
  IOS: 'ios',
  Browser: 'browser',
} as const;
export type HostPlatform = (typeof HostPlatform)[keyof typeof HostPlatform];

let query: Promise<HostPlatform> | undefined;

async function ask(): Promise<HostPlatform> {
  if (!insideShell()) return HostPlatform.Browser;
  try {
    return await invokeCommand<HostPlatform>('host_platform');
  } catch (cause) {
    logger.error('host_platform failed; assuming a desktop host', cause);
    return HostPlatform.Windows;
  }
}

/** The host's platform; the host is asked at most once per page life. */
export function hostPlatform(): Promise<HostPlatform> {
  query ??= ask();
  return query;
}

export async function isMobileHost(): Promise<boolean> {
  const p = await hostPlatform();
  return p === HostPlatform.Android || p === HostPlatform.IOS;
}
