// Run in the window's page by window_check.sh (--check-script): opens the
// position editor on the standard start and gives the keyboard focus to its
// "gnubg ID" button, then writes the identifier that button offers to the
// console. The press itself is a real key from the X server, so the page
// writes the clipboard as it does for a user.
(() => {
  const deadline = Date.now() + 60000;
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  // Each wait names what it waits for, so a page that changed says where the check lost its way.
  const waitFor = (what, find) =>
    new Promise((resolve, reject) => {
      const look = () => {
        const found = find();
        if (found) resolve(found);
        else if (Date.now() > deadline)
          reject(
            new Error(
              `the page never showed ${what} (the page has the focus: ${document.hasFocus()}, on ${document.activeElement?.outerHTML.slice(0, 80)})`,
            ),
          );
        else setTimeout(look, 50);
      };
      look();
    });
  const copyButton = () =>
    [...document.querySelectorAll('[data-testid="identifier-panel"] button')].find(
      (b) => b.textContent.includes('gnubg ID') && !b.disabled,
    );
  (async () => {
    (await waitFor('the "Set up" screen button', () => document.querySelector('button[title="Set up a position"]'))).click();
    (await waitFor('"New position"', () => button('New position'))).click();
    (await waitFor('"Standard start"', () => button('Standard start'))).click();
    // The evaluation pane is made anew for the new position, and the first start's dialog (no engine
    // installed) may open at any time and keep the focus within itself until it is put off: until the
    // copy is made, put the dialog off and give the focus back to whichever button is there now.
    const focusCopy = () => {
      button('Not now')?.click();
      const found = copyButton();
      if (found !== undefined && document.activeElement !== found) found.focus();
      return found !== undefined && document.activeElement === found && found;
    };
    const copy = await waitFor('the focus on an enabled "gnubg ID" button', focusCopy);
    console.log(`[check] focused the copy of ${copy.title.split(' — ').pop()}`);
    const guard = setInterval(() => {
      if (copyButton()?.textContent.includes('✓')) clearInterval(guard);
      else focusCopy();
    }, 50);
  })().catch((cause) => console.log(`[check] failed: ${cause}`));
})();
