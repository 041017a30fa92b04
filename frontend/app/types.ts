// Records the frame hands between the host and the screens.
import type { MatchStart } from '../shared/matchStart';

export type { AccountProfile } from '../host';

/** What the play screen opens on: a new match, a saved one, or the way to a friend's match. */
export type PlayIntent = { kind: 'new'; config: MatchStart } | { kind: 'resume'; matchId: string } | { kind: 'friend' };
