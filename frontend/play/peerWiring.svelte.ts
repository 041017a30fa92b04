// The friend's match the play screen plays over a link: the link is watched
// for its end, which the screen then shows, and closed when the player starts
// something else or leaves the screen.
import { UNREADABLE_LINE, type PeerMatch } from '../peer';
import type { Logger } from './session';

/** What the screen uses of a link's client (`PeerMatchClient` is one). */
export interface PeerEnd {
  whenEnded(listener: (reason: string) => void): void;
  onUnreadable(listener: (text: string) => void): void;
  leave(reason: string): Promise<void>;
}

/** The match agreed with a friend over the link, and why the link ended. */
export interface PeerPlay<C extends PeerEnd> {
  readonly client: C;
  readonly match: PeerMatch;
  readonly ended?: string;
}

/** What the other player is told when the link is closed from here. */
const CLOSED_HERE = 'they closed the game';

export class PeerWiring<C extends PeerEnd> {
  current: PeerPlay<C> | undefined = $state.raw();

  constructor(
    private readonly deps: {
      /** Shows a problem with the link while its match goes on. */
      readonly showProblem: (text: string) => void;
      readonly logger: Logger;
    },
  ) {}

  /** Follows the link of an agreed match; the session plays it. */
  start(client: C, match: PeerMatch): void {
    this.current = { client, match };
    client.whenEnded((reason) => {
      if (this.current?.client === client)
        this.current = { ...this.current, ended: `${match.remoteName} is no longer connected: ${reason}` };
    });
    // A line the other machine sends that cannot be read shows here once the
    // panel is gone: the match goes on, but the player should know.
    client.onUnreadable((t) => {
      if (this.current?.client === client) this.deps.showProblem(`${UNREADABLE_LINE}: ${t}`);
    });
  }

  /** A match started from the picker is played here: an open link is closed first. */
  leave(): void {
    const open = this.current;
    this.current = undefined;
    if (open && !open.ended) this.#close(open.client);
  }

  /** Leaving the screen closes the link. */
  close(): void {
    if (this.current) this.#close(this.current.client);
  }

  #close(client: C): void {
    client
      .leave(CLOSED_HERE)
      .catch((e: unknown) => this.deps.logger.error('could not close the link to the other player', e));
  }
}
