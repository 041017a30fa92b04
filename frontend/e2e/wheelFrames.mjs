// Frames dropped while the wheel scrolls a list from its top to its end,
// shared by the benchmarks. Every frame's start is stamped in the page while
// the driver turns the wheel a notch a frame. Headless Chromium begins a frame
// as soon as the page is free rather than on a display's beat, so a gap is
// counted against the display's interval: one that runs more than a fifth of
// an interval past a whole number of intervals skipped each interval begun.

const recorder = `(() => {
  const stamps = [];
  let on = true;
  const tick = () => { stamps.push(performance.now()); if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__frames = { stop: () => { on = false; return stamps; } };
})()`;

// The display's interval, the median gap of a stretch where nothing happens.
const interval = (stamps) => {
  const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
  gaps.sort((a, b) => a - b);
  return gaps[Math.floor(gaps.length / 2)] ?? 1000 / 60;
};
const dropped = (stamps, every) =>
  stamps.slice(1).reduce((n, t, i) => n + Math.max(0, Math.ceil((t - stamps[i]) / every - 1.2)), 0);
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

/**
 * Scrolls the scrolling box around `selector` (the element or its nearest
 * scrolling ancestor) from its top to its end with the wheel, `notch` pixels a
 * frame, and resolves with `{ dropped, frames, notches, floor }`: `floor` is
 * what the same count of frames drops with the driver's same calls and no
 * wheel, the instrument's own share.
 */
export async function wheelThrough(page, selector, notch = 100) {
  const box = await page.evaluate((selector) => {
    let el = document.querySelector(selector);
    while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY)))
      el = el.parentElement;
    if (!el) throw new Error(`nothing scrolls around ${selector}`);
    el.scrollTop = 0;
    window.__scroller = el;
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector);
  await page.mouse.move(box.x, box.y);
  for (let i = 0; i < 3; i++) await nextFrame(page);

  await page.evaluate(recorder);
  let notches = 0;
  const atEnd = () =>
    page.evaluate(() => {
      const el = window.__scroller;
      return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
    });
  while (!(await atEnd()) && notches < 2000) {
    await page.mouse.wheel(0, notch);
    notches++;
    await nextFrame(page);
  }
  for (let i = 0; i < 3; i++) await nextFrame(page);
  const scrolled = await page.evaluate(() => window.__frames.stop());

  await page.evaluate(recorder);
  for (let i = 0; i < notches + 3; i++) {
    await atEnd();
    await nextFrame(page);
  }
  const idle = await page.evaluate(() => window.__frames.stop());
  const every = interval(idle);
  return { dropped: dropped(scrolled, every), frames: scrolled.length, notches, floor: dropped(idle, every) };
}
