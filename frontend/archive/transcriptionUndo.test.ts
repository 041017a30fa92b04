// A reset takes the turn back to the board it began on, before its dice, and
// a second reset brings the turn back as it was, unless something was done in
// between; there is nothing to reset while the dice are still awaited.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { applyStepResult, moveCheckerToTarget } from '../board/turnEntry';
import type { Side } from '../model';
import type { Transcription } from './transcription';
import { diceAwaiting } from './transcriptionState';
import { resetToggled } from './transcriptionUndo';
import { openThreeOne, started } from './transcriptionFixture';

const step = (t: Transcription, from: number, to: number) => {
  const s = t.state.session;
  const played = moveCheckerToTarget(s.entry, s.position.points, s.position.turn as Side, false, from, to);
  t.applySession(applyStepResult(s, played).session);
};

/** The second turn of a game under way: Top's 6-5, its first step played. */
const midPlay = (t: Transcription) => {
  openThreeOne(t);
  t.enterDie(6);
  t.enterDie(5);
  step(t, 1, 7);
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('reset', () => {
  test.each<[string, (t: Transcription) => void, boolean]>([
    ['before the dice', openThreeOne, false],
    [
      'with one die typed',
      (t) => {
        openThreeOne(t);
        t.enterDie(6);
      },
      false,
    ],
    [
      'with the dice typed',
      (t) => {
        openThreeOne(t);
        t.enterDie(6);
        t.enterDie(5);
      },
      true,
    ],
    ['mid-play', midPlay, true],
    [
      'with a turn reviewed',
      (t) => {
        midPlay(t);
        t.review(0);
      },
      false,
    ],
  ])('%s: something to reset %s', (_name, stage, resets) => {
    const { t } = started();
    stage(t);
    expect(resetToggled(t.state) !== null).toBe(resets);
  });

  test('the turn goes back before its dice; a second reset brings it back, a die typed in between keeps the reset', () => {
    const { t } = started();
    midPlay(t);
    const before = t.state;
    t.reset();
    expect(t.state.session.position).toEqual(before.turnReset);
    expect(t.state.session.position.dice).toEqual(diceAwaiting());
    expect(t.state).toMatchObject({ turnStart: null, pendingDie: null });
    t.reset();
    expect(t.state.session).toBe(before.session);
    expect(t.state).toMatchObject({ turnStart: before.turnStart, pendingDie: null, resetUndo: null });
    t.reset();
    t.enterDie(2);
    t.reset();
    expect(t.state).toMatchObject({ pendingDie: 2, turnStart: null });
    expect(t.state.session.entry.applied).toHaveLength(0);
  });
});
