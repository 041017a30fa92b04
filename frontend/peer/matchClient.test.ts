import { afterEach, describe, expect, it, vi } from 'vitest';
import { HANDSHAKE_MS, LOGGED_REFUSALS, PeerMatchClient } from './matchClient';
import { UUID, agreedPair, linkedHosts } from './testing/linkedHosts';
import { commitmentFor } from './mutualRoll';
import { WAIT_DEADLINE_MS } from '../app/testing/deadlines';

const logged = vi.hoisted(() => ({ records: 0 }));
vi.mock('../app/logger', () => ({
  logger: { info: () => {}, warn: () => logged.records++, error: () => logged.records++, debug: () => {} },
}));
import { PROTOCOL } from './protocol';

afterEach(() => {
  vi.useRealTimers();
  logged.records = 0;
});

describe('PeerMatchClient', () => {
  it('agrees one match on both sides and rolls the same dice', async () => {
    const { ann, ben, a, b } = await agreedPair();
    expect(a).toMatchObject({
      matchId: UUID,
      matchLength: 3,
      localSeat: 'one',
      remoteName: 'A player',
      role: 'host',
      localSide: 'Bottom',
    });
    expect(b).toMatchObject({
      matchId: UUID,
      matchLength: 3,
      localSeat: 'two',
      remoteName: 'Ann',
      role: 'guest',
      localSide: 'Top',
    });
    for (const nonce of [0, 1, 2]) {
      const [da, db] = await Promise.all([ann.rolls.roll(nonce), ben.rolls.observe(nonce)]);
      expect(da).toEqual(db);
    }
    expect(ann.rolls.transcript().rolls).toEqual(ben.rolls.transcript().rolls);
  });

  it.each([
    ['an id that is no lower-case UUID', 'm-1'],
    ['an upper-case UUID', UUID.toUpperCase()],
  ])('the guest refuses %s, so its archive keeps what it holds', async (_, matchId) => {
    const link = linkedHosts();
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0] });
    const ben = new PeerMatchClient({ localName: 'Ben', host: link.hosts[1] });
    await ann.offer();
    const hosting = ann.awaitGuest(matchId, 3);
    await expect(ben.join('127.0.0.1')).rejects.toThrow(
      `They offered a match id this machine cannot keep (${matchId}).`,
    );
    await expect(hosting).rejects.toThrow('the other player left: that match id cannot be used here');
  });

  it('the guest refuses an id its archive already holds', async () => {
    const link = linkedHosts();
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0] });
    const ben = new PeerMatchClient({ localName: 'Ben', host: link.hosts[1], holdsMatch: async (id) => id === UUID });
    await ann.offer();
    void ann.awaitGuest(UUID, 3).catch(() => {});
    await expect(ben.join('127.0.0.1')).rejects.toThrow('cannot keep');
  });

  // Each fault is the other side's: this side's roll fails and the match ends
  // with that reason, whether the lines came before this side committed (held,
  // then applied by the roll) or after.
  const faults: [string, (nonce: number, commitment: string, entropy: string) => string[], string][] = [
    [
      'a reveal that does not open its commitment',
      (n, c) => [commit(n, c), reveal(n, 'cd'.repeat(32))],
      'does not match their commitment',
    ],
    ['a second commitment', (n, c) => [commit(n, c), commit(n, c)], 'Seat two has already committed to roll 0.'],
    [
      'a reveal before any commitment',
      (n, _c, e) => [reveal(n, e)],
      'Seat two revealed roll 0 without committing to it.',
    ],
    [
      'a roll message from its own seat',
      (n, c) => [JSON.stringify({ kind: 'roll-commit', nonce: n, seat: 'one', commitment: c })],
      'Roll 0: expected seat two, got one.',
    ],
    ['a roll far ahead of the game', (_n, c) => [commit(1000, c)], 'Roll 1000: it runs ahead of the game'],
  ];
  it.each(
    faults.flatMap(([what, lines, text]) => [
      [what, 'before', lines, text] as const,
      [what, 'after', lines, text] as const,
    ]),
  )('ends the match on %s arriving %s this side commits', async (_, when, lines, text) => {
    const { link, ann, ended } = await agreedPair();
    const entropy = 'ef'.repeat(32);
    const fault = lines(0, await commitmentFor(UUID, 0, 'two', entropy), entropy);
    if (when === 'before') for (const line of fault) link.inject(0, line);
    const rolled = ann.rolls.roll(0);
    rolled.catch(() => {});
    if (when === 'after') {
      await vi.waitFor(() => expect(link.sent[0].some((l) => JSON.parse(l).kind === 'roll-commit')).toBe(true));
      for (const line of fault) link.inject(0, line);
    }
    await expect(rolled).rejects.toThrow(text);
    await vi.waitFor(() => expect(ended[0]).toHaveLength(1), WAIT_DEADLINE_MS);
    expect(ended[0]![0]).toContain(text);
    expect(link.sent[0].map((l) => JSON.parse(l).kind)).toContain('bye');
  });

  // The side that does not roll holds the roller's commitment when it joins
  // the roll, so its commitment and its reveal go out in one call, in that
  // order; the roller answers with its reveal alone. Whether the commitment
  // came before or after the play session observed the roll.
  it.each(['before', 'after'])(
    'answers a commitment that came %s observing with its own and its reveal in one call',
    async (when) => {
      const { link, ann, ben } = await agreedPair();
      const kinds = (side: 0 | 1) => link.calls[side].slice(1).map((c) => c.map((l) => JSON.parse(l).kind));
      const observed = when === 'before' ? undefined : ben.rolls.observe(0);
      const rolled = ann.rolls.roll(0);
      if (when === 'before')
        await vi.waitFor(() => expect(link.sent[0].some((l) => JSON.parse(l).kind === 'roll-commit')).toBe(true));
      await new Promise((r) => setTimeout(r)); // the commitment has reached Ben, held
      const [da, db] = await Promise.all([rolled, observed ?? ben.rolls.observe(0)]);
      expect(da).toEqual(db);
      expect(kinds(1)).toEqual([['roll-commit', 'roll-reveal']]);
      expect(kinds(0)).toEqual([['roll-commit'], ['roll-reveal']]);
      expect(ann.rolls.transcript()).toEqual(ben.rolls.transcript());
    },
  );

  it('sends a line only once the one before it has reached the host', async () => {
    const gates: (() => void)[] = [];
    const arrived: string[] = [];
    const host = {
      ...linkedHosts().hosts[0],
      send: (lines: string | readonly string[]) =>
        new Promise<void>((resolve) =>
          gates.push(() => (arrived.push(...(typeof lines === 'string' ? [lines] : lines)), resolve())),
        ),
    };
    const ann = new PeerMatchClient({ localName: 'Ann', host });
    ann.send({ kind: 'roll-commit', nonce: 0, seat: 'one', commitment: 'a'.repeat(64) });
    ann.send({ kind: 'roll-reveal', nonce: 0, seat: 'one', entropy: 'b'.repeat(64) });
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    await Promise.resolve();
    expect(gates).toHaveLength(1);
    gates[0]!();
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[1]!();
    await vi.waitFor(() => expect(arrived.map((l) => JSON.parse(l).kind)).toEqual(['roll-commit', 'roll-reveal']));
  });

  it('tells the panel of an unreadable line and goes on', async () => {
    const link = linkedHosts();
    const refused: string[] = [];
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0], onRefused: (t) => refused.push(t) });
    await ann.offer();
    link.inject(0, '{');
    expect(refused[0]).toMatch(/^Not JSON: /);
    expect(ann.ended).toBeUndefined();
  });
});

// Whatever else a connected machine sends, only an offer or an accept stops
// the handshake's clock: a stranger's junk cannot hold an offer open.
describe('the handshake guard', () => {
  const junk = ['x', JSON.stringify({ kind: 'roll-commit', nonce: 0, seat: 'two', commitment: 'a'.repeat(64) })];

  it.each(['host', 'guest'] as const)('the %s gives up after junk and nothing that agrees a match', async (role) => {
    vi.useFakeTimers();
    const link = linkedHosts();
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0] });
    await ann.offer();
    // The other machine connects and says nothing that agrees anything.
    const side = role === 'host' ? 0 : 1;
    const waiting =
      role === 'host'
        ? ann.awaitGuest(UUID, 3)
        : new PeerMatchClient({ localName: 'Ben', host: link.hosts[1] }).join('127.0.0.1');
    waiting.catch(() => {});
    if (role === 'host') await link.hosts[1].join('127.0.0.1');
    await vi.advanceTimersByTimeAsync(0);
    for (const line of junk) link.inject(side, line);
    await vi.advanceTimersByTimeAsync(HANDSHAKE_MS - 1);
    let settled = false;
    void waiting.then(
      () => (settled = true),
      () => (settled = true),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const late =
      role === 'host' ? 'the other player did not start the game in time' : 'nothing there offered a match in time';
    await expect(waiting).rejects.toThrow(late);
    expect(link.sent[side].map((l) => JSON.parse(l))).toContainEqual({ kind: 'bye', reason: late });
  });

  it('agrees with a guest whose accept follows a junk line', async () => {
    vi.useFakeTimers();
    const link = linkedHosts();
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0] });
    await ann.offer();
    const hosting = ann.awaitGuest(UUID, 3);
    await link.hosts[1].join('127.0.0.1');
    await vi.advanceTimersByTimeAsync(0);
    link.inject(0, 'x');
    await vi.advanceTimersByTimeAsync(HANDSHAKE_MS - 1);
    link.inject(0, JSON.stringify({ kind: 'accept', protocol: PROTOCOL, matchId: UUID, guestName: 'Ben' }));
    await expect(hosting).resolves.toMatchObject({ remoteName: 'Ben', role: 'host' });
    await vi.advanceTimersByTimeAsync(HANDSHAKE_MS);
    expect(ann.ended).toBeUndefined();
  });

  it('a flood of unreadable lines writes a few log records and still takes the accept after it', async () => {
    const link = linkedHosts();
    const refused: string[] = [];
    const ann = new PeerMatchClient({ localName: 'Ann', host: link.hosts[0], onRefused: (t) => refused.push(t) });
    await ann.offer();
    const hosting = ann.awaitGuest(UUID, 3);
    await link.hosts[1].join('127.0.0.1');
    await vi.waitFor(() => expect(link.sent[0]).toHaveLength(1)); // the offer
    for (let i = 0; i < 5000; i++) link.inject(0, 'x'.repeat(200));
    link.inject(0, JSON.stringify({ kind: 'accept', protocol: PROTOCOL, matchId: UUID, guestName: 'Ben' }));
    await expect(hosting).resolves.toMatchObject({ remoteName: 'Ben' });
    expect(refused).toHaveLength(5000);
    expect(logged.records).toBe(2 * LOGGED_REFUSALS + 1);
  });
});

const commit = (nonce: number, commitment: string) =>
  JSON.stringify({ kind: 'roll-commit', nonce, seat: 'two', commitment });
const reveal = (nonce: number, entropy: string) => JSON.stringify({ kind: 'roll-reveal', nonce, seat: 'two', entropy });
