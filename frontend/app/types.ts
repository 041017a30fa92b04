// Records the frame hands between the host and the screens.
/** One runnable engine of `list_engines`: the engine client reads the same record. */
export interface EngineConfig {
  readonly id: string;
  readonly name: string;
  readonly instances?: number | null;
  readonly [extra: string]: unknown;
}

/** The signed-in user of `account_state`; the frame reads only `name`. */
export interface AccountProfile {
  sub?: string;
  name?: string;
  email?: string;
}

/** What the home screen asks the play screen to do: a new game or a resumption. */
/** What the play screen opens on: a new match, a saved one, or the way to a friend's match. */
export type PlayIntent = { kind: 'new'; config: unknown } | { kind: 'resume'; matchId: string } | { kind: 'friend' };
