// The protocol two copies of the application speak over the peer link: one
// JSON object per line. Every received message is checked field by field and
// rebuilt from the fields it is allowed to have.
import { isValidMatchId, type Seat } from './mutualRoll';
import { failureMessage } from '../shared/failure';

export const PROTOCOL = 'brindlemar.peer.v1';
export const MAX_NONCE = 9007199254740991;

export interface PeerMove {
  from: number;
  to: number;
  die: number;
}

export type PeerMessage =
  | { kind: 'offer'; protocol: string; matchId: string; matchLength: number; hostName: string; hostSeat: Seat }
  | { kind: 'accept'; protocol: string; matchId: string; guestName: string }
  | { kind: 'roll-commit'; nonce: number; seat: Seat; commitment: string }
  | { kind: 'roll-reveal'; nonce: number; seat: Seat; entropy: string }
  | { kind: 'play'; nonce: number; seat: Seat; moves: PeerMove[] }
  | { kind: 'double'; seat: Seat }
  | { kind: 'cube-reply'; seat: Seat; answer: 'take' | 'drop' }
  | { kind: 'resign'; seat: Seat; points: 1 | 2 | 3 }
  | { kind: 'bye'; reason: string };

export type PeerKind = PeerMessage['kind'];
export type MessageOf<K extends PeerKind> = Extract<PeerMessage, { kind: K }>;

export class PeerProtocolError extends Error {
  override name = 'PeerProtocolError';
}

export class PeerWaitCancelled extends Error {
  override name = 'PeerWaitCancelled';
  constructor() {
    super('This wait was withdrawn.');
  }
}

const KINDS: readonly PeerKind[] = [
  'offer',
  'accept',
  'roll-commit',
  'roll-reveal',
  'play',
  'double',
  'cube-reply',
  'resign',
  'bye',
];

type Obj = Record<string, unknown>;
const fail = (text: string): never => {
  throw new PeerProtocolError(text);
};
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const text = (o: Obj, key: string, max: number): string => {
  const v = o[key];
  if (typeof v !== 'string') return fail(`'${key}' must be a string.`);
  if (v.length < 1 || v.length > max) return fail(`'${key}' must be 1 to ${max} characters.`);
  return v;
};
const whole = (o: Obj, key: string, max: number): number => {
  const v = o[key];
  if (typeof v !== 'number' || !Number.isInteger(v) || v < 0 || v > max)
    return fail(`'${key}' must be a whole number from 0 to ${max}.`);
  return v;
};
const hex64 = (o: Obj, key: string): string => {
  const v = o[key];
  if (typeof v !== 'string' || !/^[0-9a-f]{64}$/.test(v)) return fail(`'${key}' must be 64 lower-case hex characters.`);
  return v;
};
const seatOf = (o: Obj, key = 'seat'): Seat => {
  const v = o[key];
  if (v !== 'one' && v !== 'two') return fail(`'${key}' must be 'one' or 'two'.`);
  return v;
};
const matchIdOf = (o: Obj): string => {
  const v = o.matchId;
  if (typeof v !== 'string' || !isValidMatchId(v)) return fail("'matchId' must be alphanumeric (A-Z, a-z, 0-9, '-').");
  return v;
};
const movesOf = (o: Obj): PeerMove[] => {
  const v = o.moves;
  if (!Array.isArray(v)) return fail("'moves' must be an array.");
  if (v.length > 4) return fail('A turn moves at most 4 checkers.');
  return v.map((m: unknown, i) => {
    if (!isObject(m)) return fail('A message must be an object.');
    const point = (key: 'from' | 'to') => {
      const p = m[key];
      if (typeof p !== 'number' || !Number.isInteger(p) || p < 0 || p > 25)
        return fail(`moves[${i}].${key} must be a point from 0 to 25.`);
      return p;
    };
    const die = m.die;
    if (typeof die !== 'number' || !Number.isInteger(die) || die < 1 || die > 6)
      return fail(`moves[${i}].die must be a die face from 1 to 6.`);
    const from = point('from');
    return { from, to: point('to'), die };
  });
};

export const validatePeerMessage = (value: unknown): PeerMessage => {
  if (!isObject(value)) return fail('A message must be an object.');
  const kind = value.kind;
  if (!KINDS.includes(kind as PeerKind))
    return fail(typeof kind === 'string' ? `Unknown message kind '${kind}'.` : "A message needs a 'kind'.");
  const o = value;
  switch (kind as PeerKind) {
    case 'offer': {
      const protocol = text(o, 'protocol', 64);
      const hostSeat = seatOf(o, 'hostSeat');
      const matchId = matchIdOf(o);
      const matchLength = whole(o, 'matchLength', 99);
      return { kind: 'offer', protocol, matchId, matchLength, hostName: text(o, 'hostName', 64), hostSeat };
    }
    case 'accept': {
      const protocol = text(o, 'protocol', 64);
      const matchId = matchIdOf(o);
      return { kind: 'accept', protocol, matchId, guestName: text(o, 'guestName', 64) };
    }
    case 'roll-commit': {
      const nonce = whole(o, 'nonce', MAX_NONCE);
      const seat = seatOf(o);
      return { kind: 'roll-commit', nonce, seat, commitment: hex64(o, 'commitment') };
    }
    case 'roll-reveal': {
      const nonce = whole(o, 'nonce', MAX_NONCE);
      const seat = seatOf(o);
      return { kind: 'roll-reveal', nonce, seat, entropy: hex64(o, 'entropy') };
    }
    case 'play': {
      const nonce = whole(o, 'nonce', MAX_NONCE);
      const seat = seatOf(o);
      return { kind: 'play', nonce, seat, moves: movesOf(o) };
    }
    case 'double':
      return { kind: 'double', seat: seatOf(o) };
    case 'cube-reply': {
      const answer = o.answer;
      if (answer !== 'take' && answer !== 'drop') return fail("'answer' must be 'take' or 'drop'.");
      return { kind: 'cube-reply', seat: seatOf(o), answer };
    }
    case 'resign': {
      const points = o.points;
      if (points !== 1 && points !== 2 && points !== 3) return fail("'points' must be one of 1, 2, 3.");
      return { kind: 'resign', seat: seatOf(o), points };
    }
    case 'bye':
      return { kind: 'bye', reason: text(o, 'reason', 200) };
  }
  return fail("A message needs a 'kind'.");
};

export const encodePeerMessage = (message: PeerMessage): string => {
  const line = JSON.stringify(message);
  if (line.includes('\n')) throw new PeerProtocolError('A framed message must not contain a newline.');
  return line;
};

export const decodePeerMessage = (line: string): PeerMessage => {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch (e) {
    throw new PeerProtocolError(`Not JSON: ${failureMessage(e)}`);
  }
  return validatePeerMessage(value);
};

export interface PeerWait<K extends PeerKind> {
  message: Promise<MessageOf<K>>;
  cancel: () => void;
}

interface Waiting {
  kinds: readonly PeerKind[];
  resolve: (m: PeerMessage) => void;
  reject: (e: Error) => void;
}

/** Kinds that nobody takes unless a wait for them is open when they come. */
const ONLY_WHEN_AWAITED: readonly PeerKind[] = ['offer', 'accept', 'double'];
/** The most messages held for a later wait; past it the other side is flooding us. */
export const MAX_HELD = 8;

export type DroppedHandler = (message: PeerMessage, why: string) => void;

/**
 * Received messages until the match takes them. A handshake line or a double
 * that nobody waits for is dropped (and reported), never held for a later
 * wait to take by surprise; the rest are held up to a small bound.
 */
export class PeerInbox {
  private waiting: Waiting[] = [];
  private held: PeerMessage[] = [];
  private failure: Error | undefined;

  constructor(private readonly onDropped: DroppedHandler = () => {}) {}

  deliver(message: PeerMessage): void {
    const i = this.waiting.findIndex((w) => w.kinds.includes(message.kind));
    if (i >= 0) {
      const [w] = this.waiting.splice(i, 1);
      w!.resolve(message);
      return;
    }
    if (this.failure) return;
    if (ONLY_WHEN_AWAITED.includes(message.kind)) return this.onDropped(message, 'nobody was waiting for it');
    if (this.held.length >= MAX_HELD) {
      this.fail(`the other player sent more than ${MAX_HELD} messages nobody asked for`);
      return;
    }
    this.held.push(message);
  }

  watchFor<K extends PeerKind>(...kinds: K[]): PeerWait<K> {
    if (this.failure) return { message: Promise.reject(this.failure), cancel: () => {} };
    if (kinds.length === 0)
      return { message: Promise.reject(new Error('Expecting nothing would wait for ever.')), cancel: () => {} };
    const i = this.held.findIndex((m) => (kinds as PeerKind[]).includes(m.kind));
    if (i >= 0) {
      const [m] = this.held.splice(i, 1);
      return { message: Promise.resolve(m as MessageOf<K>), cancel: () => {} };
    }
    let entry!: Waiting;
    const message = new Promise<MessageOf<K>>((resolve, reject) => {
      entry = { kinds, resolve: resolve as (m: PeerMessage) => void, reject };
    });
    this.waiting.push(entry);
    return {
      message,
      cancel: () => {
        const at = this.waiting.indexOf(entry);
        if (at < 0) return;
        this.waiting.splice(at, 1);
        entry.reject(new PeerWaitCancelled());
      },
    };
  }

  expect<K extends PeerKind>(...kinds: K[]): Promise<MessageOf<K>> {
    return this.watchFor(...kinds).message;
  }

  fail(text: string): void {
    if (this.failure) return;
    this.failure = new Error(text);
    const waits = this.waiting;
    this.waiting = [];
    this.held = [];
    for (const w of waits) w.reject(this.failure);
  }
}
