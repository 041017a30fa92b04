import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyPoints, isRaceBearOff, legalPlays, onlyPlay, passRecord, type Position, type Side } from '../model';
import type { DiceSource } from '../shared/fairDie';
import { type LoadedMatch } from '../archive/document';
import { evaluation, make, scriptedDice } from './testing/sessionFixture';
import {
  mayOfferDouble,
  positionOf,
  type Grader,
  type PlaySession,
  type SessionDeps,
  type TurnEvaluation,
} from './session';

describe('on the page clock: the turns the screen plays by itself', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A board of `[slot, side, checkers]`, Top having just passed, You to roll in a 5-point match. */
  const standing = (crawford: boolean, ...stacks: [number, Side, number][]): Position => {
    const points = emptyPoints();
    for (const [slot, owner, count] of stacks) points[slot] = { owner, count };
    return {
      points,
      dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false },
      turn: 'top',
      cubeValue: 1,
      cubeOwner: 'center',
      bottomScore: 0,
      topScore: crawford ? 4 : 0,
      matchLength: 5,
      crawford,
    };
  };
  const topHome = (from: number, to: number): [number, Side, number][] =>
    Array.from({ length: to - from + 1 }, (_, i) => [from + i, 'top', 2]);
  /** You on the bar against Top's closed board. */
  const closedOut = (crawford: boolean) =>
    standing(
      crawford,
      [25, 'bottom', 1],
      [13, 'bottom', 6],
      [8, 'bottom', 3],
      [6, 'bottom', 5],
      [12, 'top', 3],
      ...topHome(19, 24),
    );
  /** You on the bar, only 24 open: 6-1 has the one play bar/24/18. */
  const forced = () => standing(false, [25, 'bottom', 1], [0, 'bottom', 14], [1, 'top', 5], ...topHome(19, 23));
  /** A race, You bearing off. */
  /** A race, You bearing off with a choice for 6-5. */
  const race = () =>
    standing(
      false,
      [6, 'bottom', 3],
      [5, 'bottom', 3],
      [4, 'bottom', 3],
      [3, 'bottom', 3],
      [2, 'bottom', 3],
      [22, 'top', 15],
    );

  /** The match resumed at `p`, two players at this board, on the real clock of the page (no delay given). */
  const resumedAt = async (p: Position, dice: DiceSource, over: Partial<SessionDeps> = {}) => {
    const loaded = {
      id: 'm-1',
      review: {
        matchLength: 5,
        player1: 'You',
        player2: 'Top',
        games: [{ gameNumber: 1, turns: [passRecord(p, 'top')] }],
      },
      evals: [[null]],
      seats: [],
      endedUtc: null,
      diceTranscript: null,
      diceTranscriptError: null,
    } as unknown as LoadedMatch;
    const s = make({ delay: undefined, archive: { save: async () => null, load: async () => loaded }, ...over }, dice);
    s.setBotSpeed('normal');
    await s.resume('m-1', { bots: async () => [], engineName: () => undefined });
    return s;
  };

  const bearOffGrader = (): Grader & { bearOff: ReturnType<typeof vi.fn> } => ({
    available: true,
    grade: async () => evaluation(0),
    isCheckerDecision: () => true,
    isTrivialCube: () => false,
    hasCube: () => true,
    bearOff: vi.fn(async (p: Position) => legalPlays(p.points, 'bottom', p.dice.die1, p.dice.die2).at(-1)!.moves),
  });

  /** What the match shows at a moment: the turns logged, the last one, who is on roll and whether dice are out. */
  const seen = (s: PlaySession) => {
    const last = s.state.log.at(-1)!;
    const p = positionOf(s.state);
    return {
      turns: s.state.log.length,
      last: [last.player, last.die1, last.die2, last.notation],
      onRoll: p.turn,
      rolled: !p.dice.needsToRoll,
      steps: s.state.session.entry.applied.length,
    };
  };

  type Step = { at: number; act?: (s: PlaySession) => unknown; expect: Partial<ReturnType<typeof seen>> };
  test.each<[string, () => Position, [number, number][], Partial<SessionDeps>, (s: PlaySession) => void, Step[]]>([
    [
      'closed out and free to double: passed 700 ms after the turn came, with no dice',
      () => closedOut(false),
      [],
      {},
      () => {},
      [
        { at: 699, expect: { turns: 1, onRoll: 'bottom', rolled: false } },
        { at: 700, expect: { turns: 2, last: ['bottom', 0, 0, ''], onRoll: 'top', rolled: false } },
      ],
    ],
    [
      'closed out in the Crawford game: rolled for at once, the empty turn finalized 900 ms after the roll',
      () => closedOut(true),
      [[6, 6]],
      {},
      () => {},
      [
        { at: 0, expect: { turns: 1, rolled: true } },
        { at: 899, expect: { turns: 1, onRoll: 'bottom' } },
        // Top is not rolled for: the screen rolls by itself only for You, unless Auto-roll is on.
        { at: 900, expect: { turns: 2, last: ['bottom', 6, 6, ''], onRoll: 'top', rolled: false } },
      ],
    ],
    [
      'a turn browsed during the 900 ms wait is not finalized',
      () => closedOut(true),
      [[6, 6]],
      {},
      () => {},
      [
        { at: 500, act: (s) => s.setBrowsing(true), expect: { turns: 1 } },
        { at: 5000, expect: { turns: 1, onRoll: 'bottom', rolled: true } },
      ],
    ],
    [
      'Auto-roll rolls for Top too once the pass has handed the turn over',
      () => closedOut(true),
      [
        [6, 6],
        [3, 1],
      ],
      {},
      (s) => s.setAutoPlay('autoRoll', true),
      [{ at: 900, expect: { turns: 2, onRoll: 'top', rolled: true } }],
    ],
    [
      'a forced roll is played by itself and finalized after the roll pause',
      forced,
      [[6, 1]],
      {},
      (s) => void s.roll(),
      [
        { at: 0, expect: { turns: 1, rolled: true, steps: 2 } },
        { at: 899, expect: { turns: 1 } },
        { at: 900, expect: { turns: 2, last: ['bottom', 6, 1, 'bar/18'], onRoll: 'top' } },
      ],
    ],
    [
      'without Auto-play forced moves the forced roll waits for the player',
      forced,
      [[6, 1]],
      {},
      (s) => (s.setAutoPlay('autoPlayForced', false), void s.roll()),
      [{ at: 5000, expect: { turns: 1, rolled: true, steps: 0 } }],
    ],
    [
      "Greedy bear-off plays the grading engine's bear-off and finalizes it after the roll pause",
      race,
      [[6, 5]],
      { grader: bearOffGrader() },
      (s) => (s.setAutoPlay('greedyBearOff', true), void s.roll()),
      [
        { at: 0, expect: { turns: 1, rolled: true, steps: 2 } },
        { at: 900, expect: { turns: 2, onRoll: 'top' } },
      ],
    ],
    [
      'without Greedy bear-off the race waits for the player',
      race,
      [[6, 5]],
      { grader: bearOffGrader() },
      (s) => void s.roll(),
      [{ at: 5000, expect: { turns: 1, rolled: true, steps: 0 } }],
    ],
  ])('%s', async (_, board, pairs, deps, begin, steps) => {
    const s = await resumedAt(board(), scriptedDice(...pairs), deps);
    begin(s);
    let now = 0;
    for (const step of steps) {
      await vi.advanceTimersByTimeAsync(step.at - now);
      now = step.at;
      step.act?.(s);
      expect(seen(s), `at ${step.at} ms`).toMatchObject(step.expect);
    }
  });

  test('the boards are what the cases say', () => {
    expect(closedOut(false).points[25]).toEqual({ owner: 'bottom', count: 1 });
    expect(legalPlays(closedOut(false).points, 'bottom', 6, 6).every((p) => p.moves.length === 0)).toBe(true);
    expect(onlyPlay(forced().points, 'bottom', 6, 1)).not.toBeNull();
    expect(isRaceBearOff(race().points, 'bottom')).toBe(true);
    expect(onlyPlay(race().points, 'bottom', 6, 5)).toBeNull();
  });

  test.each([
    ['a missed double the cube grader calls an error stops Roll before any dice', 0.1, true],
    ['a missed double below the warning passes: the dice are rolled', 0.001, false],
  ])('%s', async (_, cubeError, stops) => {
    const grade = vi.fn(async (): Promise<TurnEvaluation> => ({
      ...evaluation(0),
      cube: {} as TurnEvaluation['cube'],
      cubeError,
    }));
    const s = await resumedAt(forced(), scriptedDice([6, 1]), { grader: { ...bearOffGrader(), grade } });
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    expect(mayOfferDouble(s.state)).toBe(true);
    const rolled = s.roll();
    await vi.advanceTimersByTimeAsync(0);
    expect(grade).toHaveBeenCalledTimes(1);
    expect(s.state.pendingDecision?.decision ?? null).toBe(stops ? 'double' : null);
    expect(positionOf(s.state).dice.needsToRoll).toBe(stops);
    await vi.advanceTimersByTimeAsync(1000);
    await rolled;
    if (!stops) return;
    // "Play anyway": the roll goes on as asked, with no second check.
    s.panelProceed();
    await vi.advanceTimersByTimeAsync(0);
    expect([positionOf(s.state).dice.die1, positionOf(s.state).dice.die2]).toEqual([6, 1]);
    expect(grade).toHaveBeenCalledTimes(1);
  });
});
