// Records the frame hands between the host and the screens.
export type { AccountProfile, EngineConfig } from '../host';

/** What the home screen asks the play screen to do: a new game or a resumption. */
/** What the play screen opens on: a new match, a saved one, or the way to a friend's match. */
export type PlayIntent = { kind: 'new'; config: unknown } | { kind: 'resume'; matchId: string } | { kind: 'friend' };
