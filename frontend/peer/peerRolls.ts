// The dice of a peer match: the mutual roll's commitments and reveals sent
// and taken over the link. The side on roll asks with `roll`, the other with
// `observe`, both at the same roll number.
import type { DiceRecord } from '../shared/diceRecord';
import { MutualRoll, otherSeat, type Seat } from './mutualRoll';
import type { PeerMessage } from './protocol';

type RollMessage = Extract<PeerMessage, { kind: 'roll-commit' | 'roll-reveal' }>;

export interface PeerSender {
  /** Sends the messages in order, several at once in one call to the host. */
  send(...messages: PeerMessage[]): void;
  /** The other side broke the exchange: the match cannot go on. */
  fault(error: Error): void;
}

/** How far ahead of this side's own rolls the other side's roll messages may run. */
export const ROLLS_AHEAD = 2;

interface Pending {
  resolve: (dice: number[]) => void;
  reject: (e: Error) => void;
}

export class PeerRolls {
  readonly session: MutualRoll;
  readonly peerSeat: Seat;
  private readonly pending = new Map<number, Pending[]>();
  private readonly held = new Map<number, RollMessage[]>();
  private readonly started = new Set<number>();
  private readonly ready = new Set<number>();
  private readonly observing = new Set<number>();
  private readonly settled = new Map<number, number[]>();
  private failure: Error | undefined;

  constructor(
    matchId: string,
    readonly localSeat: Seat,
    private readonly link: PeerSender,
  ) {
    this.session = new MutualRoll(matchId, localSeat, 2);
    this.peerSeat = otherSeat(localSeat);
  }

  async roll(nonce: number): Promise<number[]> {
    if (this.failure) throw this.failure;
    if (this.started.has(nonce)) throw new Error(`Roll ${nonce} has already been asked for.`);
    const dice = this.dice(nonce);
    dice.catch(() => {}); // a failed join throws below instead
    await this.joinOrFault(nonce);
    return dice;
  }

  async observe(nonce: number): Promise<number[]> {
    if (this.failure) throw this.failure;
    this.observing.add(nonce);
    const dice = this.dice(nonce);
    dice.catch(() => {}); // a failed join throws below instead
    if (!this.started.has(nonce) && this.held.has(nonce)) await this.joinOrFault(nonce);
    return dice;
  }

  /** Takes a roll message (true), or says it is another kind (false). Throws on a fault. */
  async accept(message: PeerMessage): Promise<boolean> {
    if (message.kind !== 'roll-commit' && message.kind !== 'roll-reveal') return false;
    const { nonce, seat } = message;
    if (seat !== this.peerSeat) throw new Error(`Roll ${nonce}: expected seat ${this.peerSeat}, got ${seat}.`);
    if (this.failure) return true;
    if (!this.ready.has(nonce)) {
      // Only the next roll or two can be under way on the other side: a
      // message for any later number would be held for ever.
      const newest = Math.max(-1, ...this.started, ...this.settled.keys());
      if (nonce > newest + ROLLS_AHEAD)
        throw new Error(`Roll ${nonce}: it runs ahead of the game, which is at roll ${newest + 1}.`);
      if (this.settled.has(nonce)) throw new Error(`Roll ${nonce}: it has already been rolled.`);
      const list = this.held.get(nonce) ?? [];
      if (list.length >= 2) throw new Error(`Roll ${nonce}: more messages came for it than a roll takes.`);
      list.push(message);
      this.held.set(nonce, list);
      if (!this.started.has(nonce) && this.observing.has(nonce)) await this.join(nonce);
      return true;
    }
    await this.apply(message);
    return true;
  }

  fail(text: string): void {
    if (this.failure) return;
    this.failure = new Error(text);
    for (const list of this.pending.values()) for (const p of list) p.reject(this.failure);
    this.pending.clear();
    this.held.clear();
    this.observing.clear();
  }

  transcript(): DiceRecord {
    return this.session.transcript();
  }

  // Messages that came before this side committed are applied here, not
  // where they arrived, so their faults must end the match from here too.
  private async joinOrFault(nonce: number): Promise<void> {
    try {
      await this.join(nonce);
    } catch (e) {
      const error = e instanceof Error ? e : new Error(String(e));
      this.link.fault(error);
      throw error;
    }
  }

  // The other side's commitment is usually held here already (this side
  // joins on it), so the answer is this side's commitment and its reveal
  // together, in that order, in one send: a round trip less before the other
  // side has the dice. Until they are sent the roll is not `ready`, so a
  // message that comes meanwhile is held and applied here, and nothing this
  // side sends can overtake the commitment.
  private async join(nonce: number): Promise<void> {
    this.started.add(nonce);
    const c = await this.session.commit(nonce);
    const out: PeerMessage[] = [{ kind: 'roll-commit', nonce, seat: this.localSeat, commitment: c.commitment }];
    try {
      for (let held; (held = this.held.get(nonce));) {
        this.held.delete(nonce);
        for (const m of held) await this.apply(m, out);
      }
    } finally {
      this.ready.add(nonce);
      this.link.send(...out);
    }
  }

  private dice(nonce: number): Promise<number[]> {
    const done = this.settled.get(nonce);
    if (done) return Promise.resolve([...done]);
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => {
      const list = this.pending.get(nonce) ?? [];
      list.push({ resolve, reject });
      this.pending.set(nonce, list);
    });
  }

  /** `out`, when given, collects what this sends instead of sending it. */
  private async apply(message: RollMessage, out?: PeerMessage[]): Promise<void> {
    const { nonce } = message;
    try {
      if (message.kind === 'roll-commit') {
        this.session.acceptCommitment(message);
        const r = await this.session.reveal(nonce);
        const reveal: PeerMessage = { kind: 'roll-reveal', nonce, seat: this.localSeat, entropy: r.entropy };
        if (out) out.push(reveal);
        else this.link.send(reveal);
      } else {
        await this.session.acceptReveal(message);
      }
    } catch (e) {
      const error = e instanceof Error ? e : new Error(String(e));
      for (const p of this.pending.get(nonce) ?? []) p.reject(error);
      this.pending.delete(nonce);
      throw error;
    }
    if (this.session.progress(nonce).state !== 'complete') return;
    const dice = this.session.dice(nonce);
    this.settled.set(nonce, dice);
    for (const p of this.pending.get(nonce) ?? []) p.resolve([...dice]);
    this.pending.delete(nonce);
    this.observing.delete(nonce);
  }
}
