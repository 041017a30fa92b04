import { describe, expect, test, vi } from 'vitest';
import { schemeById } from '../board/schemes';
import { playBoard, type PlayBoardView } from './playBoard';
import { positionOf, type MatchState, type PlaySession } from './session';
import { localMatch } from './testing/localMatch';
import { flush, playTurn } from './testing/sessionFixture';

// Bottom opens with 5-2 from the starting position: five checkers on its 13
// point, three on 8 and five on 6.
const count = (s: PlaySession, slot: number) => s.state.session.position.points[slot]?.count ?? 0;

const inputs = (session: PlaySession, view: Partial<PlayBoardView> = {}, onOfferDouble = () => {}) =>
  playBoard(
    session,
    { s: session.state, browsing: false, arrows: {}, scheme: schemeById('Vossel'), ...view },
    onOfferDouble,
  );

/** Bottom's opening played: Top is on roll and may double. */
const topToRoll = async () => {
  const session = await localMatch();
  await playTurn(session);
  expect(positionOf(session.state).dice.needsToRoll).toBe(true);
  return session;
};

describe('what the board draws', () => {
  test.each<[string, (s: MatchState) => MatchState, boolean, 'entered' | 'none', 'gameplay' | 'display']>([
    ['a roll being entered: its dice take clicks', (s) => s, false, 'entered', 'gameplay'],
    ['a browsed turn is only shown', (s) => s, true, 'none', 'display'],
    [
      'a game over takes no dice clicks',
      (s) => ({ ...s, result: { winner: 'bottom', winType: 'single', points: 1 } }),
      false,
      'none',
      'gameplay',
    ],
    ['a finished match takes no dice clicks', (s) => ({ ...s, matchWinner: 'bottom' }), false, 'none', 'gameplay'],
  ])('%s', async (_name, change, browsing, playable, mode) => {
    const session = await localMatch();
    const order = session.state.session.entry.diceOrder;
    expect(order.length).toBeGreaterThan(0);
    const board = inputs(session, { s: change(session.state), browsing });
    expect(board.mode).toBe(mode);
    expect(board.playableDice).toEqual(playable === 'entered' ? order : []);
    expect(board.moveDice).toEqual(browsing ? undefined : order);
    expect(board.swapTopBottom).toBe(false);
  });

  test('dice still to roll take no clicks, and the local player at the top turns the board', async () => {
    const session = await topToRoll();
    const board = inputs(session, { s: { ...session.state, localSide: 'top' } });
    expect(board.playableDice).toEqual([]);
    expect(board.interactionPhase).toBe('roll');
    expect(board.swapTopBottom).toBe(true);
  });
});

describe('a click or drag on the board', () => {
  test.each<[string, (b: ReturnType<typeof inputs>) => unknown, [number, number][]]>([
    [
      'a click moves a checker by the first die',
      (b) => b.onPointClick(13, false),
      [
        [13, 4],
        [8, 4],
      ],
    ],
    [
      'a click with the modifier moves it by both dice',
      (b) => b.onPointClick(13, true),
      [
        [13, 4],
        [6, 6],
      ],
    ],
    [
      'a drag moves it where a die allows',
      (b) => b.onCheckerDrag({ kind: 'point', slot: 13 }, { kind: 'point', slot: 11 }),
      [
        [13, 4],
        [11, 1],
      ],
    ],
  ])('%s', async (_name, act, counts) => {
    const session = await localMatch();
    act(inputs(session));
    expect(counts.map(([slot]) => [slot, count(session, slot)])).toEqual(counts);
  });

  test('the dice swap their order once rolled; before the roll a click on the side rolls them', async () => {
    const entering = await localMatch();
    inputs(entering).onDiceClick();
    expect(entering.state.session.entry.swapped).toBe(true);

    const session = await topToRoll();
    inputs(session).onDiceClick();
    expect(positionOf(session.state).dice.needsToRoll).toBe(true);
    inputs(session).onSideClick();
    await flush();
    expect(positionOf(session.state).dice.needsToRoll).toBe(false);
  });
});

describe('the cube', () => {
  test('a double the player may offer is asked about first, not sent', async () => {
    const session = await topToRoll();
    const ask = vi.fn();
    const take = vi.spyOn(session, 'take');
    const board = inputs(session, {}, ask);
    expect(board.cubeInteractive).toBe(true);
    board.onCubeClick();
    expect(ask).toHaveBeenCalledTimes(1);
    expect(take).not.toHaveBeenCalled();
    expect(session.state.doubler).toBeNull();
  });

  test('a double offered is taken by a click, unless the tutor holds the turn', async () => {
    const session = await topToRoll();
    await session.offerDouble();
    await flush();
    expect(session.state.doubler).toBe('top');
    const held = { ...session.state, pendingDecision: {} as MatchState['pendingDecision'] };
    expect(inputs(session, { s: held }).cubeInteractive).toBe(false);
    const ask = vi.fn();
    const board = inputs(session, {}, ask);
    expect(board.cubeInteractive).toBe(true);
    board.onCubeClick();
    await flush();
    expect(ask).not.toHaveBeenCalled();
    expect(session.state.doubler).toBeNull();
    expect(positionOf(session.state).cubeValue).toBe(2);
  });

  test('mid-turn the cube takes no click', async () => {
    const session = await localMatch();
    const ask = vi.fn();
    const board = inputs(session, {}, ask);
    expect(board.cubeInteractive).toBe(false);
    board.onCubeClick();
    expect(ask).not.toHaveBeenCalled();
  });
});
