// Records the frame hands between the host and the screens.
import type { MatchStart } from '../shared/matchStart';

/** The signed-in user of `account_state`; the frame reads only `name`. */
export interface AccountProfile {
  sub?: string;
  name?: string;
  email?: string;
}

/** What the play screen opens on: a new match, a saved one, or the way to a friend's match. */
export type PlayIntent = { kind: 'new'; config: MatchStart } | { kind: 'resume'; matchId: string } | { kind: 'friend' };
