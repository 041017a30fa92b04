// What the play screen shows of a match beside the board: the rule chip, the
// new-game picker's heading, and when a question asked over the board is out
// of date. Plain functions of the match and the browsed turn.
import type { Position } from '../model';
import type { BrowseState } from './browse';
import { positionOf, type MatchState } from './session';

export interface RuleChip {
  readonly text: string;
  readonly tip: string;
}

/** The chip of the cube rule in force, or null when the cube is free as usual. */
export const ruleChip = (position: Position, crawfordPlayed: boolean): RuleChip | null =>
  position.crawford
    ? { text: 'Crawford · no doubling', tip: 'The game after a player reaches match point is played without the cube' }
    : position.matchLength > 0 && crawfordPlayed
      ? { text: 'Post-Crawford', tip: 'The Crawford game has been played — doubling is allowed again' }
      : null;

/** Before the opening a game starts; after the match (or a friend's broken link) a match; else a game. */
export const pickerHeading = (awaitingOpening: boolean, matchEnded: boolean): string =>
  awaitingOpening ? 'Start a game' : matchEnded ? 'New match' : 'New game';

/**
 * Any change of turn, dice, pending double, browsed turn or result closes a
 * confirmation. The session hands over a new state on every change, a save's
 * status too: only these values, compared as text, say whether one of them moved.
 */
export const confirmationKey = (s: MatchState, browse: BrowseState): string => {
  const position = positionOf(s);
  return JSON.stringify([
    position.turn,
    position.dice.die1,
    position.dice.die2,
    position.dice.needsToRoll,
    s.doubler,
    s.result,
    browse.pastGame,
    browse.browseIndex,
  ]);
};
