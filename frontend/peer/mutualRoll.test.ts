import { describe, expect, it } from 'vitest';
import { LocalRolls, MutualRoll, RollCounter, commitmentFor, deriveDice, fromHex, type Seat } from './mutualRoll';

// Made with the openssl command line: `openssl dgst -sha256` over the joined
// text, and `openssl dgst -sha256 -mac HMAC -macopt hexkey:<one><two>` over
// "m-1:7:<counter>". Byte 32 of the stream (the first of counter 1) is 253.
const ONE = '0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20';
const TWO = '2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40';

describe('the mutual roll scheme', () => {
  it('matches the known-answer vector for commitments and dice', async () => {
    expect(await commitmentFor('m-1', 7, 'one', ONE)).toBe(
      '5b11fc255132509e14fa463852d5e5b6300a6889fa07daf95787f6667a7e391e',
    );
    expect(await commitmentFor('m-1', 7, 'two', TWO)).toBe(
      '24fc4130d4fa3bbb74dac350c41bca275539a8c24498ad413d110e9c7127fa2d',
    );
    expect(await deriveDice('m-1', 7, ONE, TWO)).toEqual([1, 2]);
    const long = await deriveDice('m-1', 7, ONE, TWO, 33);
    expect(long.join('')).toBe('121161311125124226413326454153442');
  });

  it.each([
    ['abc', 'Hex string must have an even number of characters.'],
    ['00zz', 'Invalid hex character near position 2.'],
  ])('refuses the hex %s', (hex, text) => {
    expect(() => fromHex(hex)).toThrow(text);
  });

  it('refuses match ids that could smuggle the delimiter, and bad nonces', async () => {
    await expect(commitmentFor('m:1', 0, 'one', ONE)).rejects.toThrow(/Match id must be alphanumeric/);
    await expect(commitmentFor('m-1', -1, 'one', ONE)).rejects.toThrow('Nonce must be a non-negative integer.');
    await expect(deriveDice('m-1', 0, ONE, TWO, 0)).rejects.toThrow('A roll needs at least one die.');
  });
});

const pair = () => [new MutualRoll('m-1', 'one'), new MutualRoll('m-1', 'two')] as const;

describe('MutualRoll', () => {
  it('gives both seats the same dice and a transcript with the last roll unfinished', async () => {
    const [a, b] = pair();
    for (const nonce of [0, 1]) {
      const ca = await a.commit(nonce);
      const cb = await b.commit(nonce);
      a.acceptCommitment(cb);
      b.acceptCommitment(ca);
      await b.acceptReveal(await a.reveal(nonce));
      await a.acceptReveal(await b.reveal(nonce));
      expect(a.dice(nonce)).toEqual(b.dice(nonce));
    }
    await a.commit(2);
    const record = a.transcript();
    expect(record.rolls.map((r) => r.nonce)).toEqual([0, 1]);
    expect(record.unfinished).toEqual({ nonce: 2, commitments: { one: expect.any(String) }, entropy: {} });
    expect(b.transcript().rolls).toEqual(record.rolls);
    expect(await deriveDice('m-1', 1, record.rolls[1]!.entropy.one, record.rolls[1]!.entropy.two)).toEqual(
      record.rolls[1]!.dice,
    );
  });

  // Each fault leaves the roll as it was: the honest exchange still completes.
  it.each<[string, (a: MutualRoll, b: MutualRoll, seat: Seat) => Promise<unknown>, string]>([
    [
      'a commitment from its own seat',
      async (a) => a.acceptCommitment({ nonce: 0, seat: 'one', commitment: '00' }),
      'Expected a commitment from seat two, got one.',
    ],
    [
      'a second commitment',
      async (a) => a.acceptCommitment({ nonce: 0, seat: 'two', commitment: '00' }),
      'Seat two has already committed to roll 0.',
    ],
    [
      'a reveal of a roll never started',
      async (a) => a.acceptReveal({ nonce: 5, seat: 'two', entropy: TWO }),
      'Roll 5 has not been started.',
    ],
    [
      'a reveal that does not open the commitment',
      async (a) => a.acceptReveal({ nonce: 0, seat: 'two', entropy: ONE }),
      'Seat two opened roll 0 with entropy that does not match their commitment.',
    ],
    [
      'an upper-case reveal',
      async (a, b) => a.acceptReveal({ nonce: 0, seat: 'two', entropy: b.progress(0).secret.toUpperCase() }),
      'Seat two opened roll 0 with entropy that is not 64 lower-case hexadecimal digits.',
    ],
    [
      'dice before both reveals',
      async (a) => a.dice(0),
      'Roll 0 is not complete: both seats must reveal before there are dice.',
    ],
  ])('refuses %s', async (_, fault, text) => {
    const [a, b] = pair();
    const ca = await a.commit(0);
    a.acceptCommitment(await b.commit(0));
    b.acceptCommitment(ca);
    await expect(fault(a, b, 'two')).rejects.toThrow(text);
    await a.acceptReveal(await b.reveal(0));
    await b.acceptReveal(await a.reveal(0));
    expect(a.dice(0)).toEqual(b.dice(0));
  });

  it("never reveals before holding the other seat's commitment", async () => {
    const [a] = pair();
    await a.commit(0);
    await expect(a.reveal(0)).rejects.toThrow(
      'Refusing to reveal roll 0 before seat two has committed: revealing first would let them choose their entropy against ours.',
    );
    await expect(a.commit(0)).rejects.toThrow('Roll 0 is already under way.');
  });
});

describe('the dice of a local match and the numbers of its rolls', () => {
  /** A die that gives these faces in turn. */
  const scripted = (...faces: number[]) => ({ rollDie: () => faces.shift() ?? Number.NaN });

  it('rolls as many faces as a roll has, in the order the die gives them, whatever the number', async () => {
    const rolls = new LocalRolls(scripted(6, 1, 3, 3, 2, 5, 4));
    expect(await rolls.roll(0)).toEqual([6, 1]);
    expect(await rolls.roll(0)).toEqual([3, 3]);
    expect(await new LocalRolls(rolls.dice, 3).roll(99)).toEqual([2, 5, 4]);
  });

  it.each([0, -1, 1.5, Number.NaN])('refuses %s dice per roll', (n) => {
    expect(() => new LocalRolls(scripted(), n)).toThrow(new RangeError('A roll needs at least one die.'));
  });

  it('numbers rolls from its start, a number given out only when taken', () => {
    const counter = new RollCounter();
    expect([counter.peek(), counter.peek(), counter.taken]).toEqual([0, 0, 0]);
    expect([counter.take(), counter.take(), counter.peek(), counter.taken]).toEqual([0, 1, 2, 2]);
    const resumed = new RollCounter(7);
    expect([resumed.take(), resumed.peek()]).toEqual([7, 8]);
  });

  it.each([-1, 0.5, Number.NaN, Number.POSITIVE_INFINITY, 2 ** 53])('refuses to start at %s', (start) => {
    expect(() => new RollCounter(start)).toThrow(new RangeError('A roll counter starts at a non-negative integer.'));
  });
});
