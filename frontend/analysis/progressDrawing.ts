// Grading answers come faster than frames, and every figure of the review is
// worked out again from the whole list at each drawing. With several engine
// processes, drawing every frame held up the answers waiting behind it, so the
// newest answer is drawn at most once an interval, in a frame.

/** The timers and frames a drawer waits on; tests hand in their own. */
export interface FrameClock {
  readonly now: () => number;
  readonly requestFrame: (run: () => void) => number;
  readonly cancelFrame: (id: number) => void;
  readonly setTimer: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  readonly clearTimer: (id: ReturnType<typeof setTimeout> | undefined) => void;
}

export const browserClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (id) => clearTimeout(id),
};

export interface ProgressDrawer<T> {
  /** Keeps `update` as the newest, to be drawn in a frame once the interval since the last drawing is over. */
  readonly offer: (update: T) => void;
  /** Cancels the drawing waiting and forgets the update kept. */
  readonly drop: () => void;
}

export const progressDrawer = <T>(
  draw: (update: T) => void,
  everyMs: number,
  clock: FrameClock = browserClock,
): ProgressDrawer<T> => {
  let newest: { readonly update: T } | null = null;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The click drew the turns waiting: the first answers wait as long.
  let drawnAt = clock.now();
  const drawNow = () => {
    frame = 0;
    if (!newest) return;
    drawnAt = clock.now();
    const { update } = newest;
    newest = null;
    draw(update);
  };
  const inFrame = () => {
    timer = undefined;
    frame = clock.requestFrame(drawNow);
  };
  const stop = () => {
    clock.clearTimer(timer);
    timer = undefined;
    clock.cancelFrame(frame);
    frame = 0;
  };
  return {
    offer: (update) => {
      newest = { update };
      if (frame === 0 && timer === undefined)
        timer = clock.setTimer(inFrame, Math.max(0, drawnAt + everyMs - clock.now()));
    },
    drop: () => {
      stop();
      newest = null;
    },
  };
};
