// The grading progress drawer over a hand-driven clock: updates are drawn
// together in a frame, at most once an interval, and a dropped one never.
import { describe, expect, test } from 'vitest';
import type { TurnRecord } from '../model';
import { gradeWholeMatch, type GameGrades } from './matchGrading';
import { progressDrawer, type FrameClock } from './progressDrawing';

const manualClock = () => {
  let time = 0;
  let frames: (() => void)[] = [];
  const timers = new Map<number, { at: number; run: () => void }>();
  let ids = 0;
  const clock: FrameClock = {
    now: () => time,
    requestFrame: (run) => frames.push(run),
    cancelFrame: (id) => {
      if (id > 0) frames[id - 1] = () => {};
    },
    setTimer: (run, ms) => {
      timers.set(++ids, { at: time + ms, run });
      return ids as unknown as ReturnType<typeof setTimeout>;
    },
    clearTimer: (id) => void timers.delete(id as unknown as number),
  };
  const advance = (ms: number) => {
    time += ms;
    for (const [id, t] of [...timers])
      if (t.at <= time) {
        timers.delete(id);
        t.run();
      }
  };
  const paint = () => {
    const due = frames;
    frames = [];
    due.forEach((run) => run());
  };
  return { clock, advance, paint, pending: () => timers.size + frames.length };
};

describe('progressDrawer', () => {
  test('updates offered within an interval are drawn once, the newest, in the frame after it', () => {
    const { clock, advance, paint } = manualClock();
    const drawn: number[] = [];
    const drawer = progressDrawer<number>((n) => drawn.push(n), 100, clock);
    drawer.offer(1);
    drawer.offer(2);
    advance(99);
    paint();
    expect(drawn).toEqual([]);
    advance(1);
    drawer.offer(3);
    expect(drawn).toEqual([]);
    paint();
    expect(drawn).toEqual([3]);
  });

  test('the next drawing waits out the interval from the last one', () => {
    const { clock, advance, paint } = manualClock();
    const drawn: number[] = [];
    const drawer = progressDrawer<number>((n) => drawn.push(n), 100, clock);
    drawer.offer(1);
    advance(100);
    paint();
    advance(30);
    drawer.offer(2);
    advance(69);
    paint();
    expect(drawn).toEqual([1]);
    advance(1);
    paint();
    expect(drawn).toEqual([1, 2]);
  });

  test.each([
    ['before its timer', 0],
    ['with its frame asked for', 100],
  ])('a drop %s draws nothing and leaves nothing waiting', (_, wait) => {
    const { clock, advance, paint, pending } = manualClock();
    const drawn: number[] = [];
    const drawer = progressDrawer<number>((n) => drawn.push(n), 100, clock);
    drawer.offer(1);
    advance(wait);
    drawer.drop();
    advance(200);
    paint();
    expect(drawn).toEqual([]);
    expect(pending()).toBe(0);
  });
});

describe('gradeWholeMatch', () => {
  const turn = {} as TurnRecord;
  const games = [{ turns: [turn, turn] }, { turns: [turn, turn, turn] }];

  test('each game is shown as it ends; only the last game ends drawn at once; the count runs over the match', async () => {
    const { clock } = manualClock();
    const seen: string[] = [];
    await gradeWholeMatch(
      games,
      async (turns, progress) => {
        const sofar: GameGrades = turns.map(() => null);
        for (let done = 1; done <= turns.length; done++) progress(done, turns.length, sofar);
        return sofar;
      },
      {
        gameStarted: (i) => seen.push(`start ${i}`),
        show: (i, grades, done) => seen.push(`show ${i}: ${grades.length} turns, ${done} done`),
      },
      clock,
    );
    expect(seen).toEqual([
      'start 0',
      'show 0: 2 turns, 2 done',
      'start 1',
      'show 1: 3 turns, 5 done',
      'show 1: 3 turns, 5 done',
    ]);
  });

  test('a failing game ends the grading with its failure and no drawing left waiting', async () => {
    const { clock, pending } = manualClock();
    const shown: number[] = [];
    const run = gradeWholeMatch(
      games,
      async (turns, progress) => {
        progress(1, turns.length, []);
        throw new Error('engine gone');
      },
      { gameStarted: () => {}, show: (i) => shown.push(i) },
      clock,
    );
    await expect(run).rejects.toThrow('engine gone');
    expect(shown).toEqual([]);
    expect(pending()).toBe(0);
  });
});
