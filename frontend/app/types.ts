// Records the frame hands between the host and the screens.
import type { EngineEntry } from '../analysis/engineClient';

/** One runnable engine of `list_engines`. */
export type EngineConfig = EngineEntry;

/** The signed-in user of `account_state`; the frame reads only `name`. */
export interface AccountProfile {
  sub?: string;
  name?: string;
  email?: string;
}

/** What the home screen asks the play screen to do: a new game or a resumption. */
export type PlayIntent = { kind: 'new'; config: unknown } | { kind: 'resume'; matchId: string };
