// The page's typed road to the host.
export { createHost, type Host, type HostWire, type JsonArgs, type Unlisten } from './host';
export { HostError, HostErrorCode, isHostError } from './hostError';
export { currentHost, getHost, hostContext, setHost, useHost } from './context';
export { inDesktopShell, insideShell } from './transport';
export * from './types';
