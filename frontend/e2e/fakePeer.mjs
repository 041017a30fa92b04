// A scripted peer for the browser suites: it offers a match on loopback and
// speaks the line protocol and the mutual roll on node:crypto, so a test can
// make it cheat at any step against a real host.
import { createHash, createHmac, randomBytes, randomUUID } from 'node:crypto';
import { createConnection, createServer } from 'node:net';

export const PROTOCOL = 'brindlemar.peer.v1';
export const SCHEME = 'quorvantel.mutual-roll.v1';

export const commitmentOf = (matchId, nonce, seat, entropy) =>
  createHash('sha256').update(`${SCHEME}:${matchId}:${nonce}:${seat}:${entropy}`).digest('hex');

/** The two dice of a roll from both seats' entropy: HMAC blocks, bytes of 252 and above skipped. */
export function diceOf(matchId, nonce, one, two) {
  const key = Buffer.concat([Buffer.from(one, 'hex'), Buffer.from(two, 'hex')]);
  const faces = [];
  for (let counter = 0; faces.length < 2; counter++)
    for (const byte of createHmac('sha256', key).update(`${matchId}:${nonce}:${counter}`).digest()) {
      if (byte < 252) faces.push((byte % 6) + 1);
      if (faces.length === 2) break;
    }
  return faces;
}

export const freshEntropy = () => randomBytes(32).toString('hex');

/**
 * Listens on 127.0.0.1 (a port of the system's choosing) for one player to
 * join. `address` is what to type into the join field; `joined()` gives the
 * connection once it is made.
 */
export async function offerAsFake() {
  let arrived;
  const joined = new Promise((resolve) => (arrived = resolve));
  const server = createServer((socket) => {
    server.close();
    arrived(new FakePeer(socket));
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
  return {
    address: `127.0.0.1:${server.address().port}`,
    joined: () => joined,
    close: () => server.close(),
  };
}

/** Connects to a page's offer at `address` ("host:port") and takes seat two. */
export async function joinAsFake(address) {
  const at = address.lastIndexOf(':');
  const socket = createConnection({ host: address.slice(0, at), port: Number(address.slice(at + 1)) });
  await new Promise((resolve, reject) => socket.once('error', reject).once('connect', resolve));
  const peer = new FakePeer(socket);
  peer.seat = 'two';
  return peer;
}

/** One connection: lines in (decoded, in order), lines out, and the seat-one side of the handshake and dice. */
export class FakePeer {
  constructor(socket) {
    this.socket = socket;
    this.seat = 'one';
    this.matchId = randomUUID();
    this.received = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    let buffered = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffered += chunk;
      for (let i; (i = buffered.indexOf('\n')) >= 0;) {
        const line = buffered.slice(0, i);
        buffered = buffered.slice(i + 1);
        if (line !== '') this.received.push(JSON.parse(line));
      }
      this.wake();
    });
    socket.on('error', () => {});
    socket.on('close', () => this.wake());
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  /** The first received message of `kind` not taken before (and that matches `where`), waited for. */
  async next(kind, where = () => true, timeout = 60000) {
    const end = Date.now() + timeout;
    for (;;) {
      const i = this.received.findIndex((m) => m.kind === kind && where(m));
      if (i >= 0) return this.received.splice(i, 1)[0];
      if (this.socket.destroyed) throw new Error(`the link closed before a '${kind}' came`);
      if (Date.now() > end) throw new Error(`no '${kind}' came; got ${JSON.stringify(this.received)}`);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  }

  send(message) {
    this.sendRaw(`${JSON.stringify(message)}\n`);
  }

  sendRaw(text) {
    this.socket.write(text);
  }

  /** Offers the match as seat one and waits for the accept. */
  async agree({ name = 'Mallory', matchLength = 3, protocol = PROTOCOL, matchId = this.matchId } = {}) {
    this.send({
      kind: 'offer',
      protocol,
      matchId,
      matchLength,
      hostName: name,
      hostSeat: 'one',
    });
    this.accept = await this.next('accept');
    return this.accept;
  }

  /** As seat two: waits for the page's offer and accepts it (or, with `matchId`, another match). */
  async acceptOffer({ name = 'Mallory', protocol = PROTOCOL, matchId } = {}) {
    const offer = await this.next('offer');
    this.matchId = offer.matchId;
    this.send({ kind: 'accept', protocol, matchId: matchId ?? offer.matchId, guestName: name });
    return offer;
  }

  commitTo(nonce, entropy, seat = this.seat) {
    this.send({ kind: 'roll-commit', nonce, seat, commitment: commitmentOf(this.matchId, nonce, seat, entropy) });
  }

  reveal(nonce, entropy, seat = this.seat) {
    this.send({ kind: 'roll-reveal', nonce, seat, entropy });
  }

  /** Rolls `nonce` honestly with the other side: commits, then opens once theirs has come. Gives the dice. */
  async roll(nonce) {
    const mine = freshEntropy();
    this.commitTo(nonce, mine);
    await this.next('roll-commit', (m) => m.nonce === nonce);
    this.reveal(nonce, mine);
    const theirs = await this.next('roll-reveal', (m) => m.nonce === nonce);
    return diceOf(this.matchId, nonce, mine, theirs.entropy);
  }

  /** Rolls the opening, as many attempts as doubles take. Gives the last roll number and its dice. */
  async openingRoll() {
    for (let nonce = 0; ; nonce++) {
      const [a, b] = await this.roll(nonce);
      if (a !== b) return { nonce, dice: [a, b], first: a > b ? 'one' : 'two' };
    }
  }

  end() {
    this.socket.end();
    return this.closed;
  }
}
