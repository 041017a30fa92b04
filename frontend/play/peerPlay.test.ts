import { describe, expect, test } from 'vitest';
import { startPosition, type Slot } from '../model';
import { newTurnSession, setTurnDice, type TurnSession } from '../board/turnEntry';
import type { MessageOf } from '../peer/protocol';
import { checkPeerPlay, PeerRefusal } from './peerPlay';

// Ann at Bottom (seat one) checks plays from Ben at Top (seat two).
const topToPlay = (die1: number, die2: number, points = startPosition().points): TurnSession =>
  setTurnDice(newTurnSession({ ...startPosition(), points, turn: 'top' }), die1, die2);
const play = (moves: [number, number, number][], over: Partial<MessageOf<'play'>> = {}): MessageOf<'play'> => ({
  kind: 'play',
  nonce: 4,
  seat: 'two',
  moves: moves.map(([from, to, die]) => ({ from, to, die })),
  ...over,
});
const check = { peerName: 'Ben', peerSeat: 'two' as const, lastRoll: 4 };

// Top with one checker on the bar against a closed Bottom board: 6-6 cannot enter.
const closedOut = (): Slot[] => {
  const points: Slot[] = startPosition().points.map(() => ({ owner: null, count: 0 }) as Slot);
  for (let p = 1; p <= 6; p++) points[p] = { owner: 'bottom', count: 2 };
  points[24] = { owner: 'bottom', count: 3 };
  points[0] = { owner: 'top', count: 1 };
  points[12] = { owner: 'top', count: 14 };
  return points;
};

describe('checking the other player’s play', () => {
  test('accepts 13/8 as board points 12 to 17, and a pass only when nothing can move', () => {
    const after = checkPeerPlay(
      topToPlay(5, 2),
      play([
        [12, 17, 5],
        [12, 14, 2],
      ]),
      check,
    );
    expect(after.position.points[17]).toEqual({ owner: 'top', count: 4 });
    expect(after.position.points[14]).toEqual({ owner: 'top', count: 1 });
    const passed = checkPeerPlay(topToPlay(6, 6, closedOut()), play([]), check);
    expect(passed.position.points).toEqual(closedOut());
  });

  test.each([
    [
      'a play from the other seat',
      play(
        [
          [12, 17, 5],
          [12, 14, 2],
        ],
        { seat: 'one' },
      ),
      'it claims seat one, which is not theirs',
    ],
    [
      'an answer to the roll before',
      play(
        [
          [12, 17, 5],
          [12, 14, 2],
        ],
        { nonce: 3 },
      ),
      'it answers roll 3 and the board is at 4',
    ],
    ['no moves with a legal move to play', play([]), 'they had a legal move to play'],
    [
      'a legal play’s points with the dice swapped',
      play([
        [12, 17, 2],
        [12, 14, 5],
      ]),
      'those checkers cannot move like that',
    ],
    [
      'a move from off the board',
      play([
        [0, 5, 5],
        [12, 14, 2],
      ]),
      'those checkers cannot move like that',
    ],
    ['half a play', play([[12, 17, 5]]), '1 move(s) that are not a legal play of 5-2', [5, 2]],
    [
      'half a play of a double',
      play([
        [12, 18, 6],
        [12, 18, 6],
      ]),
      '2 move(s) that are not a legal play of 6-6',
      [6, 6],
    ],
    [
      'a legal play’s points reached with other faces than the roll’s',
      play([
        [12, 16, 4],
        [16, 19, 3],
      ]),
      '2 move(s) that are not a legal play of 5-2',
      [5, 2],
    ],
  ])('refuses %s', (_, message, reason, [die1, die2] = [5, 2]) => {
    const before = topToPlay(die1, die2);
    expect(() => checkPeerPlay(before, message, check)).toThrow(
      new PeerRefusal(`Ben sent a play we cannot accept — ${reason}.`),
    );
  });

  test('refuses a play when the board waits for Bottom', () => {
    const bottom = setTurnDice(newTurnSession({ ...startPosition(), turn: 'bottom' }), 5, 2);
    expect(() =>
      checkPeerPlay(
        bottom,
        play([
          [12, 17, 5],
          [12, 14, 2],
        ]),
        check,
      ),
    ).toThrow('it is not their turn');
  });
});
