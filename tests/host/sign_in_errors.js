// Run in the window's page by sign_in_check.sh (--check-script): opens the
// account pane and signs in three times against a server whose replies are
// not UTF-8, writing each error the pane shows to the console as
// "[check] error N: <text>", then "[check] done".
(() => {
  const deadline = Date.now() + 120000;
  const pane = () => document.querySelector('[data-testid="account-pane"]');
  const button = (root, text) =>
    [...(root?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text && !b.disabled);
  const waitFor = (what, find) =>
    new Promise((resolve, reject) => {
      const look = () => {
        const found = find();
        if (found) resolve(found);
        else if (Date.now() > deadline) reject(new Error(`the page never showed ${what}`));
        else setTimeout(look, 50);
      };
      look();
    });
  (async () => {
    (await waitFor('the account chip', () => document.querySelector('.account-chip'))).click();
    let last = '';
    for (let n = 1; n <= 3; n++) {
      // The first start's dialog (no engine installed) may come at any time: put it off.
      const signIn = await waitFor(`"Sign in" for attempt ${n}`, () => {
        button(document, 'Not now')?.click();
        return button(pane(), 'Sign in');
      });
      signIn.click();
      // The pane clears its error as the sign-in starts and shows the new one when it ends.
      const text = await waitFor(`the error of attempt ${n}`, () => {
        const alert = pane()?.querySelector('[role="alert"]');
        const t = alert?.textContent.trim();
        return t && t !== last && button(pane(), 'Sign in') ? t : '';
      });
      console.log(`[check] error ${n}: ${text}`);
      last = text;
    }
    console.log('[check] done');
  })().catch((cause) => console.log(`[check] failed: ${cause}`));
})();
