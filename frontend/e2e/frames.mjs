// Timing an input to what the user sees: the end of the first frame painted
// with its result, shared by the benchmarks.

/**
 * Does `act` and resolves with `{ total, work }`: `total` is the time from the
 * page's next `event` to the end of the first frame painted once `ready` (a
 * function's source, run in the page) holds. It is read after each frame, not
 * in the frame's callbacks: the board draws in a callback of its own, which
 * may run after ours, and reading there would count a frame more.
 *
 * `work` is `total` less the time the page sat idle between handling the
 * event and the start of the next frame, when that handling had already made
 * the change (else nothing is taken off: the page may have been busy with
 * what the change still waited for). An input lands at any moment of the
 * display's 16.7 ms cycle, so `total` carries up to a frame of waiting that no
 * redraw can shorten (an ignored key measures the same); `work` is what the
 * redraw itself costs: the event's handling, any further frames it needed,
 * and the painted frame's own rendering.
 *
 * The handling is over when a listener of the window's bubbling phase added
 * after the page's own has run, with the microtasks the earlier listeners
 * queued already drained (a task posted from the event would run after the
 * frame: Chromium renders first after an input). The frame starts when its
 * first callback, ours, asked for before the page's, runs. An event the page
 * stops before it reaches the window is taken off nothing.
 */
export async function timedWork(page, event, act, ready) {
  await page.evaluate(
    ([type, source]) => {
      const holds = (0, eval)(source);
      window.__timed = new Promise((done) =>
        window.addEventListener(
          type,
          (e) => {
            let handled;
            let idle = 0;
            window.addEventListener(
              type,
              () => queueMicrotask(() => (handled = holds() ? performance.now() : undefined)),
              { once: true },
            );
            let first = true;
            const afterFrame = () =>
              requestAnimationFrame(() => {
                if (first) {
                  first = false;
                  if (handled !== undefined) idle = Math.max(0, performance.now() - handled);
                }
                setTimeout(() => {
                  if (!holds()) return afterFrame();
                  const total = performance.now() - e.timeStamp;
                  done({ total, work: total - idle });
                }, 0);
              });
            afterFrame();
          },
          { once: true, capture: true },
        ),
      );
    },
    [event, ready],
  );
  await act();
  return page.evaluate(() => window.__timed);
}

/** `timedWork`'s `total` alone. */
export const timed = (page, event, act, ready) => timedWork(page, event, act, ready).then((t) => t.total);

export const timedPress = (page, key, ready) => timed(page, 'keydown', () => page.keyboard.press(key), ready);

/**
 * Waits a random part of a frame, so that inputs land all over the frame's
 * phase: an input sent straight after the last reading would always come
 * early in a frame and wait nearly a whole one for the next.
 */
export const anyPhase = () => new Promise((r) => setTimeout(r, Math.random() * 16.7));

export const sorted = (xs) => [...xs].sort((a, b) => a - b);
export const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
export const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
