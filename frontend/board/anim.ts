// Redraws are coalesced to one per frame.
export interface FrameScheduler {
  /** Asks for one run of the redraw on the next frame. */
  request(): void;
  /** Drops a requested run. */
  cancel(): void;
}

export const frameScheduler = (run: () => void): FrameScheduler => {
  let handle: number | undefined;
  const raf =
    typeof requestAnimationFrame === 'function'
      ? (fn: () => void) => requestAnimationFrame(fn)
      : (fn: () => void) => setTimeout(fn, 16) as unknown as number;
  const caf =
    typeof cancelAnimationFrame === 'function'
      ? (h: number) => cancelAnimationFrame(h)
      : (h: number) => clearTimeout(h);
  return {
    request() {
      if (handle !== undefined) return;
      handle = raf(() => {
        handle = undefined;
        run();
      });
    },
    cancel() {
      if (handle !== undefined) caf(handle);
      handle = undefined;
    },
  };
};
