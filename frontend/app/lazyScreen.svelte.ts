// A screen whose code is fetched the first time the page asks for it: until
// its module has arrived `component` is null, and from then on it is the
// screen's component, at once on every later opening.
import { logger } from './logger';

export interface LazyScreen<T> {
  /** The screen's component, or null while its code is on the way; reading it starts the fetch. */
  readonly component: T | null;
}

export function lazyScreen<T>(name: string, load: () => Promise<{ default: T }>): LazyScreen<T> {
  let component: T | null = $state.raw(null);
  let requested = false;
  const fetchCode = () => {
    requested = true;
    load().then(
      (module) => (component = module.default),
      (cause) => {
        // The next opening asks again.
        requested = false;
        logger.error(`cannot load the ${name} screen`, cause);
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
