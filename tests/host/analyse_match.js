// Run in the window's page by memory_bench.sh (--check-script), after a line
// that sets `matText` to a match's .mat text. At the home screen it writes
// "[check] home" and waits for F8 (pressed from outside once the memory there
// is measured, "[check] started" when it comes); then it imports the match on the review screen, grades it with
// "Analyze match", writes "[check] analysed", goes back home and writes
// "[check] left" once the home screen is drawn again.
(() => {
  const deadline = Date.now() + 600000;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const waitFor = (what, find) =>
    new Promise((resolve, reject) => {
      const look = () => {
        const found = find();
        if (found) resolve(found);
        else if (Date.now() > deadline)
          reject(
            new Error(
              `the page never showed ${what} (it shows ${JSON.stringify(document.body.innerText.slice(0, 300))})`,
            ),
          );
        else setTimeout(look, 100);
      };
      look();
    });
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const home = () =>
    document.querySelector('.topbar') && button('Review') && !document.querySelector('[data-testid="review-screen"]');
  const pressed = new Promise((resolve) =>
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.key !== 'F8') return;
        e.stopPropagation();
        resolve();
      },
      { capture: true },
    ),
  );
  (async () => {
    await waitFor('the home screen', home);
    await frames();
    console.log('[check] home');
    await pressed;
    console.log('[check] started');
    button('Review').click();
    const input = await waitFor('the import rail', () => document.querySelector('input[type="file"]'));
    const files = new DataTransfer();
    files.items.add(new File([matText], 'long.mat', { type: 'text/plain' }));
    input.files = files.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    const grade = () => document.querySelector('[data-testid="grade-button"]');
    await waitFor(
      '"Analyze match" enabled',
      () => grade() && !grade().disabled && grade().textContent.trim() === 'Analyze match',
    );
    grade().click();
    await waitFor('"Re-analyze"', () => grade()?.textContent.trim() === 'Re-analyze');
    await frames();
    console.log('[check] analysed');
    button('Play').click();
    await waitFor('the home screen again', home);
    await frames();
    console.log('[check] left');
  })().catch((cause) => console.log(`[check] failed: ${cause}`));
})();
