// Run in the window's page by window_check.sh (--check-script): opens the
// review screen on the sample match and writes to the console, for each
// control whose mark is drawn as an icon (the turn navigator's first and
// last, the identifier panel's copy buttons), whether it holds an inline
// SVG and where that lies in the page, so the script can look at those
// pixels of a screenshot; and any text left in the page in a symbol the
// fonts lack (drawn as an empty box).
(() => {
  const deadline = Date.now() + 90000;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const waitFor = (what, find) =>
    new Promise((resolve, reject) => {
      const look = () => {
        button('Not now')?.click();
        const found = find();
        if (found) resolve(found);
        else if (Date.now() > deadline)
          reject(
            new Error(
              `the page never showed ${what} (it shows ${JSON.stringify(document.body.innerText.slice(0, 300))})`,
            ),
          );
        else setTimeout(look, 50);
      };
      look();
    });
  const controls = () => [
    ...['First turn', 'Last turn'].map((t) => [
      t,
      document.querySelector(`[data-testid="turn-navigator"] [title="${t}"]`),
    ]),
    // The panel of the shown position; the bot comparison holds another, drawn only when opened.
    ...[...(document.querySelector('[data-testid="identifier-panel"]')?.querySelectorAll('button') ?? [])].map((b) => [
      b.textContent.trim(),
      b,
    ]),
  ];
  (async () => {
    (await waitFor('the "Review" screen button', () => button('Review'))).click();
    (await waitFor('"Import sample"', () => button('Import sample'))).click();
    await waitFor(
      'the game review with its navigator and identifiers',
      () => controls().length === 4 && controls().every(([, b]) => b),
    );
    // Two frames: the icons are laid out and painted before the screenshot is taken.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const boxes = controls().map(([name, b]) => {
      const svg = b.querySelector('svg');
      const r = svg?.getBoundingClientRect();
      return svg && r.width > 0
        ? `${name}=${Math.round(r.left)},${Math.round(r.top)},${Math.round(r.width)},${Math.round(r.height)}`
        : `${name}=none`;
    });
    const undrawn = [...document.body.innerText].filter((c) => '⧉⏮⏭'.includes(c)).length;
    console.log(`[check] icons view=${innerWidth}x${innerHeight} undrawn=${undrawn} ${boxes.join(';')}`);
  })().catch((cause) => console.log(`[check] failed: ${cause}`));
})();
