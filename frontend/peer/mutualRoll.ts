// The mutual roll: neither player can choose the dice of a match played over
// a link, and anybody can recompute them afterwards. For each roll both seats
// draw 32 secret bytes and first send a SHA-256 commitment bound to the
// match, the roll number and the seat; each reveals only once it holds the
// other's commitment. The dice come from both secrets through HMAC-SHA256,
// with the local fair die's byte rule.
import type { DiceRecord, FinishedRoll, SeatValues, UnfinishedRoll } from '../shared/diceRecord';
import { FairDie, dieFromByte } from '../shared/fairDie';

export const SCHEME = 'quorvantel.mutual-roll.v1';
export const COMMITMENT_HASH = 'SHA-256';
export const ROLL_HMAC = 'HMAC-SHA256';

export type Seat = 'one' | 'two';
export const otherSeat = (seat: Seat): Seat => (seat === 'one' ? 'two' : 'one');

export type RollState = 'committed' | 'sealed' | 'revealed' | 'complete';

export interface RollRecord {
  state: RollState;
  commitments: { one?: string; two?: string };
  secret: string;
  revealed: { one?: string; two?: string };
  dice?: number[];
}

export interface Commitment {
  nonce: number;
  seat: Seat;
  commitment: string;
}

export interface Reveal {
  nonce: number;
  seat: Seat;
  entropy: string;
}

const MATCH_ID = /^[A-Za-z0-9-]+$/;
export const isValidMatchId = (id: string): boolean => MATCH_ID.test(id);

const checkMatchId = (id: string): void => {
  if (!isValidMatchId(id))
    throw new Error("Match id must be alphanumeric (A-Z, a-z, 0-9, '-') so the ':' delimiter stays unambiguous.");
};

const checkNonce = (nonce: number): void => {
  if (!Number.isSafeInteger(nonce) || nonce < 0) throw new RangeError('Nonce must be a non-negative integer.');
};

const checkDicePerRoll = (dicePerRoll: number): void => {
  if (!Number.isInteger(dicePerRoll) || dicePerRoll <= 0) throw new RangeError('A roll needs at least one die.');
};

export const toHex = (bytes: Uint8Array): string => {
  let out = '';
  for (const b of bytes) out += b.toString(16).padStart(2, '0');
  return out;
};

export const fromHex = (hex: string): Uint8Array<ArrayBuffer> => {
  if (hex.length % 2 !== 0) throw new RangeError('Hex string must have an even number of characters.');
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < hex.length; i += 2) {
    const pair = hex.slice(i, i + 2);
    if (!/^[0-9a-fA-F]{2}$/.test(pair)) throw new RangeError(`Invalid hex character near position ${i}.`);
    out[i / 2] = parseInt(pair, 16);
  }
  return out;
};

const utf8 = (text: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(text) as Uint8Array<ArrayBuffer>;

export const freshEntropy = (length = 32): string => {
  if (!Number.isInteger(length) || length <= 0) throw new RangeError('Length must be a positive integer.');
  const bytes = new Uint8Array(length);
  globalThis.crypto.getRandomValues(bytes);
  return toHex(bytes);
};

export const commitmentFor = async (matchId: string, nonce: number, seat: Seat, entropy: string): Promise<string> => {
  checkMatchId(matchId);
  checkNonce(nonce);
  const text = `${SCHEME}:${matchId}:${nonce}:${seat}:${entropy}`;
  return toHex(new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', utf8(text))));
};

export const deriveDice = async (
  matchId: string,
  nonce: number,
  entropyOne: string,
  entropyTwo: string,
  dicePerRoll = 2,
): Promise<number[]> => {
  checkMatchId(matchId);
  checkNonce(nonce);
  checkDicePerRoll(dicePerRoll);
  const one = fromHex(entropyOne);
  const two = fromHex(entropyTwo);
  const key = new Uint8Array(one.length + two.length);
  key.set(one);
  key.set(two, one.length);
  const hmac = await globalThis.crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const faces: number[] = [];
  for (let counter = 0; faces.length < dicePerRoll; counter++) {
    const block = new Uint8Array(
      await globalThis.crypto.subtle.sign('HMAC', hmac, utf8(`${matchId}:${nonce}:${counter}`)),
    );
    for (const byte of block) {
      const face = dieFromByte(byte);
      if (face !== undefined) faces.push(face);
      if (faces.length === dicePerRoll) break;
    }
  }
  return faces;
};

export class MutualRoll {
  readonly peerSeat: Seat;
  private readonly rolls = new Map<number, RollRecord>();

  constructor(
    readonly matchId: string,
    readonly localSeat: Seat,
    readonly dicePerRoll = 2,
  ) {
    checkMatchId(matchId);
    this.peerSeat = otherSeat(localSeat);
  }

  async commit(nonce: number): Promise<Commitment> {
    checkNonce(nonce);
    if (this.rolls.has(nonce)) throw new Error(`Roll ${nonce} is already under way.`);
    const secret = freshEntropy(32);
    const commitment = await commitmentFor(this.matchId, nonce, this.localSeat, secret);
    if (this.rolls.has(nonce)) throw new Error(`Roll ${nonce} is already under way.`);
    this.rolls.set(nonce, { state: 'committed', commitments: { [this.localSeat]: commitment }, secret, revealed: {} });
    return { nonce, seat: this.localSeat, commitment };
  }

  acceptCommitment({ nonce, seat, commitment }: Commitment): void {
    if (seat !== this.peerSeat) throw new Error(`Expected a commitment from seat ${this.peerSeat}, got ${seat}.`);
    const roll = this.progress(nonce);
    if (roll.commitments[this.peerSeat] !== undefined)
      throw new Error(`Seat ${this.peerSeat} has already committed to roll ${nonce}.`);
    roll.commitments[this.peerSeat] = commitment;
    roll.state = 'sealed';
  }

  async reveal(nonce: number): Promise<Reveal> {
    const roll = this.progress(nonce);
    if (roll.state === 'committed')
      throw new Error(
        `Refusing to reveal roll ${nonce} before seat ${this.peerSeat} has committed: revealing first would let them choose their entropy against ours.`,
      );
    if (roll.revealed[this.localSeat] !== undefined) throw new Error(`Roll ${nonce} has already been revealed.`);
    roll.revealed[this.localSeat] = roll.secret;
    if (roll.state !== 'complete') roll.state = 'revealed';
    await this.settle(nonce, roll);
    return { nonce, seat: this.localSeat, entropy: roll.secret };
  }

  async acceptReveal({ nonce, seat, entropy }: Reveal): Promise<void> {
    if (seat !== this.peerSeat) throw new Error(`Expected a reveal from seat ${this.peerSeat}, got ${seat}.`);
    const roll = this.progress(nonce);
    const held = roll.commitments[this.peerSeat];
    if (held === undefined) throw new Error(`Seat ${seat} revealed roll ${nonce} without committing to it.`);
    if (roll.revealed[this.peerSeat] !== undefined) throw new Error(`Seat ${seat} has already revealed roll ${nonce}.`);
    if (!/^[0-9a-f]{64}$/.test(entropy))
      throw new Error(`Seat ${seat} opened roll ${nonce} with entropy that is not 64 lower-case hexadecimal digits.`);
    if ((await commitmentFor(this.matchId, nonce, seat, entropy)) !== held)
      throw new Error(`Seat ${seat} opened roll ${nonce} with entropy that does not match their commitment.`);
    if (roll.revealed[this.peerSeat] !== undefined) throw new Error(`Seat ${seat} has already revealed roll ${nonce}.`);
    roll.revealed[this.peerSeat] = entropy;
    await this.settle(nonce, roll);
  }

  async settle(nonce: number, roll: RollRecord): Promise<void> {
    const { one, two } = roll.revealed;
    if (one === undefined || two === undefined || roll.dice) return;
    roll.dice = await deriveDice(this.matchId, nonce, one, two, this.dicePerRoll);
    roll.state = 'complete';
  }

  progress(nonce: number): RollRecord {
    const roll = this.rolls.get(nonce);
    if (!roll) throw new Error(`Roll ${nonce} has not been started.`);
    return roll;
  }

  dice(nonce: number): number[] {
    const roll = this.progress(nonce);
    if (roll.state !== 'complete' || !roll.dice)
      throw new Error(`Roll ${nonce} is not complete: both seats must reveal before there are dice.`);
    return [...roll.dice];
  }

  transcript(): DiceRecord {
    const rolls: FinishedRoll[] = [];
    let unfinished: UnfinishedRoll | undefined;
    for (const nonce of [...this.rolls.keys()].sort((a, b) => a - b)) {
      const roll = this.rolls.get(nonce)!;
      if (roll.state === 'complete' && roll.dice) {
        const c = roll.commitments as Required<SeatValues>;
        const e = roll.revealed as Required<SeatValues>;
        rolls.push({
          nonce,
          commitments: { one: c.one, two: c.two },
          entropy: { one: e.one, two: e.two },
          dice: [...roll.dice],
        });
        continue;
      }
      if (unfinished)
        throw new Error(`Rolls ${unfinished.nonce} and ${nonce} are both unfinished; only the last roll may be.`);
      unfinished = { nonce, commitments: { ...roll.commitments }, entropy: { ...roll.revealed } };
    }
    return {
      scheme: SCHEME,
      commitmentHash: COMMITMENT_HASH,
      rollHmac: ROLL_HMAC,
      matchId: this.matchId,
      dicePerRoll: this.dicePerRoll,
      rolls,
      ...(unfinished ? { unfinished } : {}),
    };
  }
}

/** The dice of a match played at one board, or against a bot: the local fair die, one face after another. */
export class LocalRolls {
  constructor(
    readonly dice: Pick<FairDie, 'rollDie'> = new FairDie(),
    readonly dicePerRoll = 2,
  ) {
    checkDicePerRoll(dicePerRoll);
  }

  /** The roll's number plays no part: nothing but the die decides the faces. */
  roll(_nonce: number): Promise<number[]> {
    return Promise.resolve(Array.from({ length: this.dicePerRoll }, () => this.dice.rollDie()));
  }
}

/**
 * The numbers of a match's rolls, 0, 1, 2, … in the order they are made. A
 * number is taken only once its dice are there, so a roll asked again after a
 * failure keeps its number; in a peer match both sides count alike, and a
 * number names the same roll on both machines.
 */
export class RollCounter {
  private next: number;

  constructor(start = 0) {
    if (!Number.isSafeInteger(start) || start < 0)
      throw new RangeError('A roll counter starts at a non-negative integer.');
    this.next = start;
  }

  peek(): number {
    return this.next;
  }

  take(): number {
    return this.next++;
  }

  /** How many numbers were taken. */
  get taken(): number {
    return this.next;
  }
}
