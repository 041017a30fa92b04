// The page's side of the peer link: the host's peer commands and events, the
// framing of messages, and one match's handshake, inbox and dice exchange.
import { logger } from '../app/logger';
import { currentHost, type Host, type HostEventName, type HostEvents, type HostOffer, type Unlisten } from '../host';
import type { Seat } from './mutualRoll';
import { PeerRolls } from './peerRolls';
import {
  PROTOCOL,
  PeerInbox,
  decodePeerMessage,
  encodePeerMessage,
  type MessageOf,
  type PeerMessage,
} from './protocol';

export type { HostOffer } from '../host';

export type PeerRole = 'host' | 'guest';

export interface PeerMatch {
  matchId: string;
  matchLength: number;
  localSeat: Seat;
  remoteName: string;
  role: PeerRole;
  localSide: 'Bottom' | 'Top';
  localName: string;
}

/** The host's peer commands and events; a test hands in its own. */
export interface PeerHost {
  offer(port?: number): Promise<HostOffer>;
  join(address: string): Promise<void>;
  /** One line, or several sent in one call, in order. */
  send(lines: string | readonly string[]): Promise<void>;
  disconnect(): Promise<void>;
  onMessage(handler: (line: string) => void): Promise<Unlisten>;
  onConnected(handler: (p: { address: string; hosting: boolean }) => void): Promise<Unlisten>;
  onDisconnected(handler: (reason: string) => void): Promise<Unlisten>;
}

const subscribe = <E extends HostEventName>(
  host: Host,
  event: E,
  handler: (payload: HostEvents[E]) => void,
): Promise<Unlisten> => {
  if (!host.insideShell()) {
    if (event === 'peer:message') logger.info('peer play is a host feature; not available in the browser preview');
    return Promise.resolve(() => {});
  }
  return host.listen(event, handler);
};

/** The peer side of a host: its peer commands and events. */
export const hostPeerLink = (host: Host): PeerHost => ({
  offer: (port) => host.peerHost(port ?? null),
  join: (address) => host.peerJoin(address).then(() => undefined),
  send: (lines) => host.peerSend(lines).then(() => undefined),
  disconnect: () => host.peerDisconnect().then(() => undefined),
  onMessage: (h) => subscribe(host, 'peer:message', (p) => h(p.line)),
  onConnected: (h) => subscribe(host, 'peer:connected', h),
  onDisconnected: (h) => subscribe(host, 'peer:disconnected', (p) => h(p.reason)),
});

export const MAX_NAME = 64;
export const UNREADABLE_LINE = 'The other machine sent something we could not read';
export const normaliseName = (typed: string): string => typed.trim().slice(0, MAX_NAME) || 'A player';

/**
 * How long a connected link has to agree a match. The host's own guard ends
 * only a link that says nothing; a stranger who sends anything else holds an
 * offer just as well, so the page keeps its own until an offer or accept comes.
 */
export const HANDSHAKE_MS = 30_000;

/** Lines the other machine sends that cannot be read are logged this many times, then only counted. */
export const LOGGED_REFUSALS = 3;
/** How much of a refused line the log keeps. */
const LOGGED_LINE_CHARS = 200;

const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const LATE = Symbol('late');

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export interface PeerMatchClientOptions {
  localName: string;
  onEnded?: (reason: string) => void;
  onRefused?: (text: string) => void;
  /** Told the other machine's address once its connection is up, before any line of the handshake. */
  onConnected?: (address: string) => void;
  /** Whether this machine's archive already holds a match of that id. */
  holdsMatch?: (matchId: string) => Promise<boolean>;
  host?: PeerHost;
}

export class PeerMatchClient {
  readonly inbox: PeerInbox;
  readonly localName: string;
  private agreed: PeerMatch | undefined;
  private exchange: PeerRolls | undefined;
  private subscriptions: Unlisten[] | undefined;
  private readonly endListeners: ((reason: string) => void)[] = [];
  private endReason: string | undefined;
  private readonly connected: Promise<{ address: string; hosting: boolean }>;
  private markConnected!: (p: { address: string; hosting: boolean }) => void;
  private readonly host: PeerHost;
  private subscribing: Promise<void> | undefined;
  private unreadable: ((text: string) => void) | undefined;
  private sending: Promise<void> = Promise.resolve();
  private refusedLines = 0;
  private leaving = false;
  private left = false;
  /** The other machine's address once the link is up. */
  peerAddress: string | undefined;

  constructor(private readonly options: PeerMatchClientOptions) {
    this.localName = normaliseName(options.localName);
    this.host = options.host ?? hostPeerLink(currentHost());
    if (options.onEnded) this.endListeners.push(options.onEnded);
    this.inbox = new PeerInbox((m, why) => logger.warn(`dropped a '${m.kind}' from the other player: ${why}`));
    this.connected = new Promise((resolve) => (this.markConnected = resolve));
    this.unreadable = options.onRefused;
  }

  /** Who is told of a line that could not be read from now on (the play screen once the match began). */
  onUnreadable(listener: (text: string) => void): void {
    this.unreadable = listener;
  }

  get match(): PeerMatch | undefined {
    return this.agreed;
  }
  get ended(): string | undefined {
    return this.endReason;
  }
  /** Whether this side ended the match (`leave`), rather than the other player or the host. */
  get leftHere(): boolean {
    return this.leaving;
  }
  get rolls(): PeerRolls {
    if (!this.exchange) throw new Error('There is no match agreed yet, so there are no dice.');
    return this.exchange;
  }

  /**
   * Frames and sends, several messages in one call to the host; a failure
   * ends the match with its text. Never throws.
   */
  send(...messages: PeerMessage[]): void {
    if (this.endReason !== undefined || messages.length === 0) return;
    let lines: string[];
    try {
      lines = messages.map(encodePeerMessage);
    } catch (e) {
      logger.error('cannot frame a message for the other player', e);
      this.end(errorText(e));
      return;
    }
    // Each call waits for the one before it: two sends in flight at once may
    // reach the host in either order, and a reveal must never overtake its commitment.
    this.sending = this.sending
      .then(() => this.host.send(lines))
      .catch((e: unknown) => {
        logger.error('cannot send to the other player', e);
        this.end(errorText(e));
      });
  }

  fault(error: Error): void {
    logger.error('the dice exchange with the other player failed', error);
    void this.leave(errorText(error));
  }

  async offer(port?: number): Promise<HostOffer> {
    await this.subscribe();
    const reply = await this.host.offer(port);
    logger.info(`offering a match at ${reply.addresses.join(', ')}`);
    return reply;
  }

  async awaitGuest(matchId: string, matchLength: number): Promise<PeerMatch> {
    await this.raceEnd(this.connected);
    const accepted = this.inbox.expect('accept');
    this.send({ kind: 'offer', protocol: PROTOCOL, matchId, matchLength, hostName: this.localName, hostSeat: 'one' });
    const accept = await this.inTime(accepted, 'the other player did not start the game in time');
    await this.checkProtocol(accept.protocol);
    if (accept.matchId !== matchId)
      await this.refuse(
        'we are not talking about the same match',
        `They accepted a different match (${accept.matchId}).`,
      );
    return this.agree({ matchId, matchLength, localSeat: 'one', remoteName: accept.guestName, role: 'host' });
  }

  async join(address: string): Promise<PeerMatch> {
    await this.subscribe();
    const watch = this.inbox.watchFor('offer');
    let offer: MessageOf<'offer'>;
    try {
      await this.host.join(address);
      await this.raceEnd(this.connected);
    } catch (e) {
      watch.message.catch(() => {}); // withdrawn here: nobody takes its refusal
      watch.cancel();
      throw e;
    }
    offer = await this.inTime(watch.message, 'nothing there offered a match in time');
    await this.checkProtocol(offer.protocol);
    // The offer's id becomes this archive's id of the match: it must be one
    // the archive makes itself, and no match kept here may be overwritten.
    if (!LOWER_UUID.test(offer.matchId) || (await this.options.holdsMatch?.(offer.matchId)))
      await this.refuse(
        'that match id cannot be used here',
        `They offered a match id this machine cannot keep (${offer.matchId}).`,
      );
    this.send({ kind: 'accept', protocol: PROTOCOL, matchId: offer.matchId, guestName: this.localName });
    const localSeat: Seat = offer.hostSeat === 'one' ? 'two' : 'one';
    return this.agree({
      matchId: offer.matchId,
      matchLength: offer.matchLength,
      localSeat,
      remoteName: offer.hostName,
      role: 'guest',
    });
  }

  /** Ends the match from this side and closes the link, once: a second call does nothing. */
  async leave(reason: string): Promise<void> {
    if (this.left) return;
    this.left = true;
    if (this.endReason === undefined) {
      // Before the other machine connected there is nobody to say goodbye to.
      if (this.peerAddress !== undefined) this.send({ kind: 'bye', reason });
      this.leaving = true;
    }
    this.end(reason);
    await this.sending; // the bye goes out before the link closes
    await this.host.disconnect().catch((e: unknown) => logger.error('could not close the link to the other player', e));
  }

  end(reason: string): void {
    if (this.endReason !== undefined) return;
    this.endReason = reason;
    this.inbox.fail(reason);
    this.exchange?.fail(reason);
    const subs = this.subscriptions ?? [];
    this.subscriptions = [];
    for (const stop of subs) stop();
    for (const l of this.endListeners) this.tell(l, reason);
  }

  whenEnded(listener: (reason: string) => void): void {
    if (this.endReason !== undefined) this.tell(listener, this.endReason);
    else this.endListeners.push(listener);
  }

  private tell(listener: (reason: string) => void, reason: string): void {
    try {
      listener(reason);
    } catch (e) {
      logger.error('a listener failed while being told the peer link ended', e);
    }
  }

  // A wait that also ends when the link does, so a closed link never leaves
  // the panel waiting.
  private raceEnd<T>(p: Promise<T>): Promise<T> {
    return Promise.race([p, new Promise<never>((_, reject) => this.whenEnded((reason) => reject(new Error(reason))))]);
  }

  private async checkProtocol(theirs: string): Promise<void> {
    if (theirs === PROTOCOL) return;
    await this.refuse(
      'we are running different versions of peer play',
      `They are running a different version of peer play (${theirs}, this is ${PROTOCOL}).`,
    );
  }

  /** Says goodbye with `bye`, then fails with `error`: the caller shows the error, not the goodbye. */
  private async refuse(bye: string, error: string): Promise<never> {
    await this.leave(bye);
    throw new Error(error);
  }

  /** The handshake's wait, given up (and the link with it) when nothing that agrees a match comes in time. */
  private async inTime<T>(wait: Promise<T>, late: string): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<typeof LATE>((resolve) => (timer = setTimeout(() => resolve(LATE), HANDSHAKE_MS)));
    try {
      const first = await Promise.race([wait, expired]);
      if (first === LATE) return await this.refuse(late, late);
      return first;
    } finally {
      clearTimeout(timer);
    }
  }

  private agree(m: Omit<PeerMatch, 'localSide' | 'localName'>): PeerMatch {
    this.agreed = { ...m, localSide: m.localSeat === 'one' ? 'Bottom' : 'Top', localName: this.localName };
    this.exchange = new PeerRolls(m.matchId, m.localSeat, this);
    logger.info(`playing ${m.remoteName} as seat ${m.localSeat} in match ${m.matchId}`);
    return this.agreed;
  }

  private subscribe(): Promise<void> {
    this.subscribing ??= (async () => {
      const subs = await Promise.all([
        this.host.onMessage((line) => this.received(line)),
        this.host.onConnected((p) => {
          logger.info(p.hosting ? `peer arrived from ${p.address}` : `peer reached ${p.address}`);
          this.peerAddress = p.address;
          this.markConnected(p);
          this.options.onConnected?.(p.address);
        }),
        this.host.onDisconnected((reason) => this.end(reason)),
      ]);
      if (this.endReason !== undefined) for (const stop of subs) stop();
      else this.subscriptions = subs;
    })();
    return this.subscribing;
  }

  private received(line: string): void {
    let message: PeerMessage;
    try {
      message = decodePeerMessage(line);
    } catch (e) {
      // A flood of junk must cost little: each logged record crosses to the
      // host, so only the first few are written, each cut short.
      const refused = ++this.refusedLines;
      if (refused <= LOGGED_REFUSALS) {
        const shown = line.length > LOGGED_LINE_CHARS ? `${line.slice(0, LOGGED_LINE_CHARS)}…` : line;
        logger.error('the other player sent something we could not read', e, shown);
        logger.error(`refused a line from the other player: ${errorText(e)}`);
      } else if (refused === LOGGED_REFUSALS + 1)
        logger.warn('the other player keeps sending lines we cannot read; no more of them are logged');
      this.unreadable?.(errorText(e));
      return;
    }
    if (message.kind === 'bye') return this.end(`the other player left: ${message.reason}`);
    if (message.kind === 'resign')
      return this.end('the other player resigned, which this version cannot record as a result');
    if (!this.exchange) return this.inbox.deliver(message);
    this.exchange.accept(message).then(
      (taken) => {
        if (!taken) this.inbox.deliver(message);
      },
      (e: unknown) => this.fault(e instanceof Error ? e : new Error(String(e))),
    );
  }
}
