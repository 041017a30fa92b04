// A closed-out side passed by the recorder itself, and passed again once the
// pass is taken back; a change that leaves the pass due keeps its wait, and
// one that moves the transcription on calls it off.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { board } from '../model/testBoards';
import type { Position } from '../model';
import type { GradedTurn } from '../analysis/grading';
import type { LoadedMatch } from './document';
import { AUTO_PASS_DELAY } from './transcriptionState';
import { Transcription } from './transcription';
import { rig, rigDeps } from './transcriptionFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a closed-out side', () => {
  const closedOut = (): LoadedMatch => {
    const before: Position = {
      points: board({ 25: 1, 6: 14, 19: -2, 20: -2, 21: -2, 22: -2, 23: -2, 24: -2, 1: -3 }),
      dice: { die1: 3, die2: 1, needsToRoll: false, movesCompleted: true },
      turn: 'top',
      cubeValue: 1,
      cubeOwner: 'center',
      bottomScore: 0,
      topScore: 0,
      matchLength: 5,
    };
    const played: GradedTurn = {
      player: 'top',
      die1: 3,
      die2: 1,
      action: 'normal',
      notation: '',
      cubeValue: 1,
      cubeOwner: 'center',
      positionBefore: before,
      positionAfter: before,
    };
    return {
      id: 'm-closed',
      review: { matchLength: 5, player1: 'Ann', player2: 'Bo', games: [{ gameNumber: 1, turns: [played] }] },
      evals: [[null]],
      endedUtc: null,
    } as unknown as LoadedMatch;
  };

  test('is passed after 700 ms with 0-0, and again after the pass is taken back', async () => {
    const r = rig();
    const load = vi.fn(async () => closedOut());
    const t = new Transcription({ ...rigDeps(r), load });
    expect(await t.resume('m-closed')).toBeNull();
    await vi.advanceTimersByTimeAsync(AUTO_PASS_DELAY - 1);
    expect(t.state.log).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state.log.at(-1)).toMatchObject({ player: 'bottom', die1: 0, die2: 0, notation: '' });
    expect(t.state.session.position.turn).toBe('top');
    t.takeback();
    expect(t.state.log).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(AUTO_PASS_DELAY);
    expect(t.state.log).toHaveLength(2);
  });

  test.each<[string, (t: Transcription) => void, number]>([
    ['a change that leaves the pass due keeps its wait', (t) => t.toggleFreeEdit(), 2],
    ['a turn reviewed calls it off', (t) => t.review(0), 1],
    ['leaving the screen calls it off', (t) => void t.close(), 1],
  ])('%s', async (_name, change, logged) => {
    const t = new Transcription({ ...rigDeps(rig()), load: async () => closedOut() });
    expect(await t.resume('m-closed')).toBeNull();
    await vi.advanceTimersByTimeAsync(AUTO_PASS_DELAY - 100);
    change(t);
    await vi.advanceTimersByTimeAsync(100);
    expect(t.state.log).toHaveLength(logged);
  });
});
