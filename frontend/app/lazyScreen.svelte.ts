// A component whose code is fetched the first time the page asks for it: until
// its module has arrived `component` is null, and from then on it is the
// component, at once on every later reading. Screens are the common case.
import { logger } from './logger';

export interface LazyScreen<T> {
  /** The screen's component, or null while its code is on the way; reading it starts the fetch. */
  readonly component: T | null;
}

/** A component fetched when first read; `what` names it in the log when the fetch fails. */
export function lazyComponent<T>(what: string, load: () => Promise<{ default: T }>): LazyScreen<T> {
  let component: T | null = $state.raw(null);
  let requested = false;
  const fetchCode = () => {
    requested = true;
    load().then(
      (module) => (component = module.default),
      (cause) => {
        // The next reading asks again.
        requested = false;
        logger.error(`cannot load the ${what}`, cause);
      },
    );
  };
  return {
    get component() {
      if (!requested) fetchCode();
      return component;
    },
  };
}

export const lazyScreen = <T>(name: string, load: () => Promise<{ default: T }>): LazyScreen<T> =>
  lazyComponent(`${name} screen`, load);
