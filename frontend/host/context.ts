// Which host the page talks to. The app root provides it to the screens as a
// context; modules that live outside any component (the settings store, the
// archive's client) read the page's current host. A test installs its own.
import { getContext, setContext } from 'svelte';
import type { Host } from './host';
import { transportHost } from './transportHost';

const HOST_KEY = Symbol('host');

let current: Host | undefined;

/** The page's host: the one installed, else the real host over the transport. */
export const currentHost = (): Host => (current ??= transportHost());

/** Makes `host` the page's host, for modules and for components not given one. */
export const useHost = (host: Host): void => {
  current = host;
};

/** Provides `host` to this component and everything inside it; call while the component starts. */
export const setHost = (host: Host): Host => setContext(HOST_KEY, host);

/** The host provided to this component, else the page's host; call while the component starts. */
export const getHost = (): Host => getContext<Host | undefined>(HOST_KEY) ?? currentHost();

/** The context a component is mounted with to give it `host`. */
export const hostContext = (host: Host): Map<symbol, Host> => new Map([[HOST_KEY, host]]);
