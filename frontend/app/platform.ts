// Which host the page runs on: a desktop, a phone or tablet, or a plain browser.
import { currentHost, HostPlatform } from '../host';
import { logger } from './logger';

export { HostPlatform } from '../host';

let query: Promise<HostPlatform> | undefined;

async function ask(): Promise<HostPlatform> {
  const host = currentHost();
  if (!host.insideShell()) return HostPlatform.Browser;
  try {
    return await host.hostPlatform();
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
