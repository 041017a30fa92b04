import { describe, expect, test } from 'vitest';
import { live, selectGame, selectTurn, type BrowseState } from './browse';
import { Browsing } from './browsing.svelte';
import { loggedTurn } from './testing/turns';
import { initialState, type GameRecord, type MatchState, type TurnEvaluation } from './session';

const turn = loggedTurn;
const graded = { moveRows: [], moveError: 0 } as unknown as TurnEvaluation;
const past: GameRecord = {
  log: [turn('p1'), turn('p2')],
  evals: [graded, graded],
  result: { winner: 'top', winType: 'single', points: 1 },
  endBottom: 0,
  endTop: 1,
  crawford: false,
};
const match = (over: Partial<MatchState> = {}): MatchState => ({
  ...initialState(),
  games: [past],
  log: [turn('a'), turn('b'), turn('c')],
  evals: [graded, null, null],
  gradingPending: [1],
  ...over,
});

const browsing = (s: MatchState, b: BrowseState = live) => {
  const told: boolean[] = [];
  const view = new Browsing(() => s, { setBrowsing: (on) => told.push(on) });
  view.set(b);
  told.length = 0;
  return { view, told };
};

describe('the move list shows', () => {
  test('the current game with its turns still being graded', () => {
    const { view } = browsing(match());
    expect(view.turns.map((t) => t.notation)).toEqual(['a', 'b', 'c']);
    expect(view.pending).toEqual([false, true, false]);
    expect(view.turn).toBeNull();
  });

  test('a finished game looked at, with none of its turns pending', () => {
    const { view } = browsing(match(), selectTurn(selectGame(match(), 0), 1));
    expect(view.turns.map((t) => t.notation)).toEqual(['p1', 'p2']);
    expect(view.pending).toBeNull();
    expect(view.turn?.notation).toBe('p2');
  });

  test.each<[string, Partial<MatchState>, boolean]>([
    ['grades in a mode that shows errors', { tutor: { ...initialState().tutor, mode: 'free' } }, true],
    ['no grades in a mode that hides errors', { tutor: { ...initialState().tutor, mode: 'competition' } }, false],
    [
      'grades once the game has its result',
      { tutor: { ...initialState().tutor, mode: 'competition' }, result: past.result },
      true,
    ],
  ])('%s', (_name, over, shown) => {
    const { view } = browsing(match(over));
    expect(view.errorsShown).toBe(shown);
    expect(view.grades === null).toBe(!shown);
  });

  test.each<[string, Partial<MatchState>, boolean]>([
    ['a chart once two turns have an evaluation among them', {}, true],
    ['no chart of a single turn', { log: [turn('a')], evals: [graded] }, false],
    ['no chart while no turn is evaluated', { evals: [null, null, null] }, false],
  ])('%s', (_name, over, chart) => {
    expect(browsing(match(over)).view.chartShown).toBe(chart);
  });
});

describe('the session is told', () => {
  test('when browsing starts and ends', () => {
    const { view, told } = browsing(match());
    view.set(selectTurn(live, 0));
    view.set({ ...view.state, showAfter: true });
    view.set(live);
    expect(told).toEqual([true, true, false]);
    expect(view.active).toBe(false);
  });

  test.each<[string, boolean, boolean]>([
    ['a session that stopped browsing ends it here', false, false],
    ['a session still browsing keeps it', true, true],
  ])('%s', (_name, sessionBrowsing, stays) => {
    const { view, told } = browsing(match(), selectTurn(live, 2));
    view.follow(sessionBrowsing);
    expect(view.active).toBe(stays);
    expect(told).toEqual([]);
  });
});
