// Timing an input to what the user sees: the end of the first frame painted
// with its result, shared by the benchmarks.

/**
 * Does `act` and resolves with the time from the page's next `event` to the
 * end of the first frame painted once `ready` (a function's source, run in the
 * page) holds. It is read after each frame, not in the frame's callbacks: the
 * board draws in a callback of its own, which may run after ours, and reading
 * there would count a frame more.
 */
export async function timed(page, event, act, ready) {
  await page.evaluate(
    ([type, source]) => {
      const holds = (0, eval)(source);
      window.__timed = new Promise((done) =>
        window.addEventListener(
          type,
          (e) => {
            const afterFrame = () =>
              requestAnimationFrame(() =>
                setTimeout(() => (holds() ? done(performance.now() - e.timeStamp) : afterFrame()), 0),
              );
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
