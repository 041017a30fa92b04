// The page's typed road to the host.
export { createHost, type Host, type HostWire, type JsonArgs, type Unlisten } from './host';
export { HostError, HostErrorCode } from './hostError';
export { currentHost, getHost, hostContext, setHost, useHost } from './context';
export * from './types';
