import { describe, expect, it } from 'vitest';
import {
  MAX_HELD,
  PeerInbox,
  PeerWaitCancelled,
  decodePeerMessage,
  encodePeerMessage,
  type PeerMessage,
} from './protocol';

const HEX = 'ab'.repeat(32);
const offer = {
  kind: 'offer',
  protocol: 'brindlemar.peer.v1',
  matchId: 'm-1',
  matchLength: 5,
  hostName: 'Ann',
  hostSeat: 'one',
};

describe('decodePeerMessage', () => {
  it.each<[string, unknown, string]>([
    ['an array', [], 'A message must be an object.'],
    ['a numeric kind', { kind: 3 }, "A message needs a 'kind'."],
    ['an unknown kind', { kind: 'hello' }, "Unknown message kind 'hello'."],
    [
      'a bad seat before a bad id',
      { ...offer, hostSeat: 'three', matchId: 'a:b' },
      "'hostSeat' must be 'one' or 'two'.",
    ],
    ['a bad id', { ...offer, matchId: 'a:b' }, "'matchId' must be alphanumeric (A-Z, a-z, 0-9, '-')."],
    ['a long match', { ...offer, matchLength: 100 }, "'matchLength' must be a whole number from 0 to 99."],
    ['a long name', { ...offer, hostName: 'x'.repeat(65) }, "'hostName' must be 1 to 64 characters."],
    [
      'a number for a name',
      { kind: 'accept', protocol: 'p', matchId: 'm', guestName: 5 },
      "'guestName' must be a string.",
    ],
    [
      'an upper-case commitment',
      { kind: 'roll-commit', nonce: 0, seat: 'one', commitment: HEX.toUpperCase() },
      "'commitment' must be 64 lower-case hex characters.",
    ],
    [
      'a nonce past 2^53',
      { kind: 'roll-reveal', nonce: 2 ** 53, seat: 'one', entropy: HEX },
      "'nonce' must be a whole number from 0 to 9007199254740991.",
    ],
    [
      'five moves',
      { kind: 'play', nonce: 1, seat: 'two', moves: Array(5).fill({ from: 1, to: 0, die: 1 }) },
      'A turn moves at most 4 checkers.',
    ],
    [
      'a die before a point',
      { kind: 'play', nonce: 1, seat: 'two', moves: [{ from: 26, to: 3, die: 7 }] },
      'moves[0].die must be a die face from 1 to 6.',
    ],
    [
      'a point',
      {
        kind: 'play',
        nonce: 1,
        seat: 'two',
        moves: [
          { from: 6, to: 0, die: 6 },
          { from: 26, to: 3, die: 1 },
        ],
      },
      'moves[1].from must be a point from 0 to 25.',
    ],
    [
      'an answer before a seat',
      { kind: 'cube-reply', seat: 'x', answer: 'maybe' },
      "'answer' must be 'take' or 'drop'.",
    ],
    ['resign points', { kind: 'resign', seat: 'one', points: 4 }, "'points' must be one of 1, 2, 3."],
  ])('refuses %s', (_, value, text) => {
    expect(() => decodePeerMessage(JSON.stringify(value))).toThrow(text);
  });

  it('names the parse failure of a line that is no JSON', () => {
    expect(() => decodePeerMessage('{')).toThrow(/^Not JSON: /);
  });

  it('rebuilds a message from its own fields, in order, and keeps awkward text as data', () => {
    const m = decodePeerMessage(
      JSON.stringify({ extra: 1, kind: 'play', seat: 'two', nonce: 3.0, moves: [{ to: 3, die: 3, from: 25, x: 1 }] }),
    );
    expect(JSON.stringify(m)).toBe('{"kind":"play","nonce":3,"seat":"two","moves":[{"from":25,"to":3,"die":3}]}');
    const bye: PeerMessage = { kind: 'bye', reason: 'a "quote" </script> \u2028 and\nnewline' };
    const line = encodePeerMessage(bye);
    expect(line).not.toContain('\n');
    expect(decodePeerMessage(line)).toEqual(bye);
  });
});

describe('PeerInbox', () => {
  it('fulfils waits oldest first and holds what nobody waits for', async () => {
    const inbox = new PeerInbox();
    const first = inbox.expect('play');
    const second = inbox.expect('play');
    const play = (nonce: number): PeerMessage => ({ kind: 'play', nonce, seat: 'two', moves: [] });
    inbox.deliver(play(1));
    inbox.deliver(play(2));
    inbox.deliver(play(3));
    expect([(await first).nonce, (await second).nonce]).toEqual([1, 2]);
    expect(await inbox.expect('play', 'cube-reply')).toMatchObject({ nonce: 3 });
  });

  it('drops handshake lines and doubles nobody waits for, and ends a flood', async () => {
    const dropped: string[] = [];
    const inbox = new PeerInbox((m) => dropped.push(m.kind));
    inbox.deliver(offer as PeerMessage);
    inbox.deliver({ kind: 'double', seat: 'two' });
    expect(dropped).toEqual(['offer', 'double']);
    for (let i = 0; i <= MAX_HELD; i++) inbox.deliver({ kind: 'play', nonce: i, seat: 'two', moves: [] });
    await expect(inbox.expect('play')).rejects.toThrow(`the other player sent more than ${MAX_HELD} messages`);
  });

  it('refuses every wait with the failure, and withdrawn waits with their own error', async () => {
    const inbox = new PeerInbox();
    const w = inbox.watchFor('offer');
    w.cancel();
    await expect(w.message).rejects.toBeInstanceOf(PeerWaitCancelled);
    const pending = inbox.expect('play');
    inbox.fail('you left the game');
    await expect(pending).rejects.toThrow('you left the game');
    await expect(inbox.expect('play')).rejects.toThrow('you left the game');
  });
});
