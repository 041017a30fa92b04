import { describe, expect, test } from 'vitest';
import { schemeById } from '../board/schemes';
import type { BoardLocation } from '../model';
import { clickBoard, clickSide, dragChecker } from './boardInput';
import { interactionPhase, positionOf, type PlaySession } from './session';
import { localMatch } from './testing/localMatch';

// Bottom opens with 5-2 from the starting position: two checkers on its 24
// point, five on 13, three on 8 and five on 6.
const count = (s: PlaySession, slot: number) => s.state.session.position.points[slot]?.count ?? 0;
const point = (slot: number): BoardLocation => ({ kind: 'point', slot });

describe('a click on the board', () => {
  test.each<[string, string, string, number, [number, number][]]>([
    [
      'the first unused die moves a checker from an own point',
      'Vossel',
      'leftClick',
      13,
      [
        [13, 4],
        [8, 4],
      ],
    ],
    [
      'the left die moves it in the other scheme',
      'XG',
      'leftClick',
      13,
      [
        [13, 4],
        [8, 4],
      ],
    ],
    [
      'a click on the other side’s point moves nothing',
      'Vossel',
      'leftClick',
      12,
      [
        [13, 5],
        [12, 5],
      ],
    ],
    [
      'a point clicked with no checker moves nothing',
      'Vossel',
      'leftClick',
      10,
      [
        [13, 5],
        [10, 0],
      ],
    ],
  ])('%s', async (_name, scheme, gesture, slot, counts) => {
    const s = await localMatch();
    clickBoard(s, schemeById(scheme), gesture, slot);
    expect(counts.map(([at]) => [at, count(s, at)])).toEqual(counts);
  });

  test('the dice click of a complete turn finalizes it; of an incomplete one it does not', async () => {
    const s = await localMatch();
    clickBoard(s, schemeById('XG'), 'diceClick', -1);
    expect(s.state.log).toHaveLength(0);
    clickBoard(s, schemeById('XG'), 'ctrlLeftClick', 13);
    clickBoard(s, schemeById('XG'), 'leftClick', 13);
    clickBoard(s, schemeById('XG'), 'leftClick', 13);
    expect(s.state.log).toHaveLength(0);
    clickBoard(s, schemeById('XG'), 'diceClick', -1);
    await expect.poll(() => s.state.log.length).toBe(1);
  });

  test('nothing moves while the player browses', async () => {
    const s = await localMatch();
    s.setBrowsing(true);
    clickBoard(s, schemeById('Vossel'), 'leftClick', 13);
    expect(count(s, 13)).toBe(5);
  });
});

describe('a checker dragged', () => {
  test.each<[string, BoardLocation, BoardLocation, [number, number][]]>([
    [
      'by a die’s pips moves',
      point(13),
      point(8),
      [
        [13, 4],
        [8, 4],
      ],
    ],
    [
      'by both dice moves there',
      point(13),
      point(6),
      [
        [13, 4],
        [6, 6],
      ],
    ],
    [
      'by no roll of the dice stays',
      point(13),
      point(12),
      [
        [13, 5],
        [12, 5],
      ],
    ],
    ['from off the board stays', { kind: 'off', side: 'bottom' }, point(8), [[8, 3]]],
    ['onto the bar stays', point(13), { kind: 'bar', side: 'bottom' }, [[13, 5]]],
  ])('%s', async (_name, from, to, counts) => {
    const s = await localMatch();
    dragChecker(s, from, to);
    expect(counts.map(([at]) => [at, count(s, at)])).toEqual(counts);
  });

  test('stays while the player browses', async () => {
    const s = await localMatch();
    s.setBrowsing(true);
    dragChecker(s, point(13), point(8));
    expect(count(s, 13)).toBe(5);
  });
});

test('a click on the side picks up the dice of an entered play, then rolls for the next side', async () => {
  const s = await localMatch([6, 4]);
  clickSide(s);
  expect(s.state.log).toHaveLength(0);
  clickBoard(s, schemeById('Vossel'), 'ctrlLeftClick', 13);
  expect(interactionPhase(s.state)).toBe('pickup');
  clickSide(s);
  await expect.poll(() => interactionPhase(s.state)).toBe('roll');
  expect(s.state.log).toHaveLength(1);
  clickSide(s);
  await expect.poll(() => positionOf(s.state).dice.needsToRoll).toBe(false);
  expect([positionOf(s.state).dice.die1, positionOf(s.state).dice.die2]).toEqual([6, 4]);
});
