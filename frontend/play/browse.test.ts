import { describe, expect, test } from 'vitest';
import { startPosition } from '../model';
import {
  isBrowsing,
  live,
  navigate,
  selectGame,
  selectTurn,
  shownPosition,
  shownTurns,
  type NavAction,
} from './browse';
import { initialState, type GameRecord, type MatchState, type PlayTurnRecord } from './session';

const pos = (bottomScore: number) => ({ ...startPosition(), bottomScore });
const turn = (n: number): PlayTurnRecord => ({
  player: 'bottom',
  action: 'normal',
  die1: 3,
  die2: 1,
  notation: `${n}`,
  cubeValue: 1,
  cubeOwner: 'center',
  positionBefore: pos(n),
  positionAfter: pos(n + 100),
});
const game = (turns: number): GameRecord => ({
  log: Array.from({ length: turns }, (_, i) => turn(i)),
  evals: [],
  result: { winner: 'top', winType: 'single', points: 1 },
  endBottom: 0,
  endTop: 1,
  crawford: false,
});
const state: MatchState = { ...initialState(), games: [game(2)], log: [turn(10), turn(11), turn(12)] };

describe('navigation', () => {
  test.each<[NavAction, number | null, number]>([
    ['nav.nextTurn', 2, 2],
    ['nav.nextTurn', 1, 2],
    ['nav.prevTurn', 0, 0],
    ['nav.prevTurn', 2, 1],
    ['nav.firstTurn', 2, 0],
    ['nav.lastTurn', 0, 2],
  ])('%s from %s goes to %i', (action, from, to) => {
    expect(navigate({ ...live, browseIndex: from }, action, 3).browseIndex).toBe(to);
  });

  test('return to live leaves browsing and the board shows the live position', () => {
    const b = navigate(selectTurn(live, 1), 'nav.returnToLive', 3);
    expect(isBrowsing(b)).toBe(false);
    expect(shownPosition(state, b)).toBe(state.session.position);
  });
});

describe('shown position', () => {
  test('a selected turn shows its position before; After shows its position after, or the preview', () => {
    const b = selectTurn(live, 1);
    expect(shownPosition(state, b)!.bottomScore).toBe(11);
    expect(shownPosition(state, { ...b, showAfter: true })!.bottomScore).toBe(111);
    const preview = pos(7);
    expect(shownPosition(state, { ...b, showAfter: true }, preview)).toBe(preview);
  });

  test('choosing a past game shows its first turn; the current game returns to live', () => {
    const b = selectGame(state, 0);
    expect(shownTurns(state, b)).toHaveLength(2);
    expect(shownPosition(state, b)!.bottomScore).toBe(0);
    expect(selectGame(state, 1)).toEqual(live);
  });
});
