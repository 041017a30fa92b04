// Timing an input to what the user sees: the end of the first frame painted
// with its result, shared by the benchmarks.

/**
 * Does `act` and resolves with `{ total, work }`: `total` is the time from the
 * page's next `event` to the end of the first frame painted once `ready` (a
 * function's source, run in the page) holds. It is read after each frame, not
 * in the frame's callbacks: the board draws in a callback of its own, which
 * may run after ours, and reading there would count a frame more.
 *
 * `work` is `total` less the time the page sat idle between finishing the
 * event's handling and the start of the next frame, when that frame painted
 * the change (else nothing is taken off: the page may have been busy with
 * what the change still waited for). An input lands at any moment of the
 * display's 16.7 ms cycle, so `total` carries up to a frame of waiting that
 * no redraw can shorten (an ignored key measures the same); `work` is what
 * the redraw itself costs: the event's handling and the painted frame's own
 * rendering (the board's drawing in its frame callback among it).
 */
export async function timedWork(page, event, act, ready) {
  await page.evaluate(
    ([type, source]) => {
      const holds = (0, eval)(source);
      window.__timed = new Promise((done) =>
        window.addEventListener(
          type,
          (e) => {
            // The handling is over once the last listener, this one on the
            // window's way back (added after the page's own), and the
            // microtasks queued before ours have run; tasks it posted have
            // run once this message comes, should that be before the frame
            // (after an input the browser mostly draws the next frame first).
            let handled;
            let framed = false;
            const mark = () => {
              if (!framed) handled = performance.now();
            };
            window.addEventListener(type, () => queueMicrotask(mark), { once: true });
            const channel = new MessageChannel();
            channel.port1.onmessage = mark;
            channel.port2.postMessage(0);
            let idle = 0;
            const afterFrame = () =>
              requestAnimationFrame(() => {
                const first = !framed;
                framed = true;
                const waited = handled === undefined ? 0 : Math.max(0, performance.now() - handled);
                setTimeout(() => {
                  if (!holds()) return afterFrame();
                  if (first) idle = waited;
                  const total = performance.now() - e.timeStamp;
                  channel.port1.close();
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
  // Asked for before the input, so that no message of ours reaches the page
  // while it handles the input and draws (that would be counted as its work).
  const result = page.evaluate(() => window.__timed);
  try {
    await act();
  } catch (failure) {
    result.catch(() => {});
    throw failure;
  }
  return result;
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
