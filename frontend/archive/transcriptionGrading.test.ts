// The grading of recorded turns through the recorder: a late grade lands only
// in the turn it was asked for, each request waits for the frame that shows
// its turn, and a page that draws no frame still sends it.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { TranscriptionState } from './transcriptionState';
import { Transcription } from './transcription';
import { GRADING_FRAME_WAIT, afterNextFrame } from './transcriptionGrading';
import { evaluation, rig, rigDeps, started, turn } from './transcriptionFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('late grades', () => {
  test('a grade that lands after its turn was taken back and replaced is dropped', async () => {
    const r = started();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    expect(r.t.state.grading).toEqual([0]);
    r.t.takeback();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    r.gradings[0].resolve(evaluation('old'));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.t.state.evals[0]).toBeNull();
    expect(r.t.state.grading).toEqual([0]);
    r.gradings[1].resolve(evaluation('new'));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.t.state.evals[0]?.moveEngine).toBe('new');
    expect(r.t.state.grading).toEqual([]);
  });

  test('a turn shows as grading before its request goes out; each answer is one change of the screen', async () => {
    // The frames the page draws, run by hand: the requests wait for the one showing the turns.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    const r = rig();
    const t = new Transcription({
      ...rigDeps(r),
      grade: (record) => new Promise((resolve) => r.gradings.push({ record, resolve })),
    });
    t.start({ isMatch: true, length: 5, bottomScore: 0, topScore: 0 });
    turn(
      t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    turn(
      t,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
    );
    expect(t.state.grading).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.gradings, 'no request before the frame').toHaveLength(0);
    for (const f of frames.splice(0)) f(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.gradings.map((g) => g.record)).toEqual(t.state.log);
    await vi.advanceTimersByTimeAsync(GRADING_FRAME_WAIT);
    expect(r.gradings, 'each request sent once').toHaveLength(2);
    const shown: TranscriptionState[] = [];
    t.subscribe((s) => shown.push(s));
    r.gradings[1].resolve(evaluation('bot'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => [s.grading, s.evals.map((e) => e?.moveEngine ?? null)])).toEqual([[[0], [null, 'bot']]]);
  });

  test('a page that draws no frame (hidden, or its clock standing still) still sends the request', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const run = vi.fn();
    afterNextFrame(run);
    await vi.advanceTimersByTimeAsync(GRADING_FRAME_WAIT - 1);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledOnce();
  });
});
