import { describe, expect, test } from 'vitest';
import { startPosition, type Position } from '../model';
import { live, type BrowseState } from './browse';
import { confirmationKey, pickerHeading, ruleChip } from './playView';
import { initialState, type MatchState } from './session';

const at = (over: Partial<Position>): Position => ({ ...startPosition(), ...over });

test.each<[string, Partial<Position>, boolean, string | null]>([
  ['the Crawford game', { crawford: true, matchLength: 5 }, false, 'Crawford · no doubling'],
  ['after the Crawford game', { matchLength: 5 }, true, 'Post-Crawford'],
  ['a match before the Crawford game', { matchLength: 5 }, false, null],
  ['money play', { matchLength: 0 }, true, null],
])('the rule chip in %s', (_name, over, crawfordPlayed, text) => {
  expect(ruleChip(at(over), crawfordPlayed)?.text ?? null).toBe(text);
});

test.each([
  [true, false, 'Start a game'],
  [false, true, 'New match'],
  [false, false, 'New game'],
])('the picker before the opening %s, the match ended %s: %s', (awaiting, ended, heading) => {
  expect(pickerHeading(awaiting, ended)).toBe(heading);
});

describe('a confirmation asked over the board', () => {
  const s = initialState();
  const key = confirmationKey(s, live);
  const withPosition = (over: Partial<Position>): MatchState => ({
    ...s,
    session: { ...s.session, position: { ...s.session.position, ...over } },
  });
  const dice = s.session.position.dice;

  test.each<[string, MatchState, BrowseState]>([
    ['the turn passes', withPosition({ turn: 'top' }), live],
    ['the dice are rolled', withPosition({ dice: { ...dice, die1: 4, die2: 2, needsToRoll: false } }), live],
    ['a double is offered', { ...s, doubler: 'bottom' }, live],
    ['the game ends', { ...s, result: { winner: 'top', winType: 'single', points: 1 } } as MatchState, live],
    ['another turn is browsed', s, { browseIndex: 2, showAfter: false, pastGame: null }],
    ['a past game is browsed', s, { browseIndex: null, showAfter: false, pastGame: 0 }],
  ])('goes out of date when %s', (_name, next, browse) => {
    expect(confirmationKey(next, browse)).not.toBe(key);
  });

  test.each<[string, MatchState, BrowseState]>([
    ['a save', { ...s, saveStatus: 'saving' } as MatchState, live],
    ['the browsed turn shown after its play', s, { ...live, showAfter: true }],
  ])('stays through %s', (_name, next, browse) => {
    expect(confirmationKey(next, browse)).toBe(key);
  });
});
