// The settings screen against the real host in preview mode: the rail, text
// size, sound and the controls editor, what reaches settings.json, what
// survives a restart and a reload, and saves the host refuses.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { callCommand, eventually, openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';

const stored = (host) => (existsSync(host.settingsFile) ? JSON.parse(readFileSync(host.settingsFile, 'utf8')) : {});

/** Opens the settings screen at a category, the no-engine notice put away. */
async function openSettings(host, category) {
  const p = await openPage(host, '/app/settings', { shell: true, waitFor: '[data-testid="settings-screen"]' });
  await p.page.getByRole('button', { name: 'Not now' }).click();
  await eventually(() => p.page.evaluate(() => !document.querySelector('dialog[open]')), {
    what: 'the notice to close',
  });
  if (category)
    await rail(p.page)
      .getByRole('button', { name: new RegExp(`^${category}`) })
      .click();
  return p;
}

const rail = (page) => page.getByRole('navigation', { name: 'Settings sections' });
const choice = (page, group, name) =>
  page.getByRole('group', { name: group, exact: true }).getByRole('button', { name, exact: true });
const lit = async (page, group) =>
  page.getByRole('group', { name: group, exact: true }).locator('button[aria-pressed="true"]').allInnerTexts();
const gesture = (page, action) => page.locator(`li[data-action="${action}"] .gesture`);
const rowButton = (page, action, name) => page.locator(`li[data-action="${action}"]`).getByRole('button', { name });
const appliedScale = (page) => page.evaluate(() => document.documentElement.style.getPropertyValue('--br-ui-scale'));

async function settled(probe, what) {
  return eventually(probe, { what });
}

test('the rail, text size and sound reach settings.json and come back after a restart and a reload', async (binary) => {
  let host = await startHost(binary);
  try {
    let p = await openSettings(host);
    const labels = await rail(p.page).locator('button .label').allInnerTexts();
    expect.deepEqual(labels, ['Engines', 'Appearance', 'Controls', 'Sound', 'Account', 'About'], 'categories');
    expect.deepEqual(
      await rail(p.page).locator('[aria-current="page"] .label').allInnerTexts(),
      ['Engines'],
      'current',
    );

    await rail(p.page)
      .getByRole('button', { name: /^Appearance/ })
      .click();
    expect.deepEqual(
      await rail(p.page).locator('[aria-current="page"] .label').allInnerTexts(),
      ['Appearance'],
      'current after a click',
    );
    await choice(p.page, 'Text size', 'Larger').click();
    expect.equal(await appliedScale(p.page), '1.3', '--br-ui-scale');

    await rail(p.page)
      .getByRole('button', { name: /^Sound/ })
      .click();
    await choice(p.page, 'Checkers', 'Off').click();
    await settled(() => JSON.stringify(stored(host).muted_sounds) === '["checkers"]', 'muted_sounds ["checkers"]');
    await choice(p.page, 'Sound', 'Off').click();
    for (const cue of ['Shake', 'Roll', 'Dice in cup', 'Checkers', 'Cube'])
      expect.ok(await choice(p.page, cue, 'On').isDisabled(), `${cue} locked while the sound is off`);
    await settled(
      () => stored(host).sound_enabled === false && stored(host).ui_scale === 1.3,
      'the file to hold it all',
    );
    expect.deepEqual(p.errors.map(String), [], 'page errors');
    await p.close();

    host = await host.restart();
    p = await openSettings(host, 'Appearance');
    // The page opened at /app/settings before the frame applied the stored scale.
    await settled(async () => (await lit(p.page, 'Text size')).join() === 'Larger', 'Larger lit again');
    await p.page.reload();
    await p.page.getByRole('button', { name: 'Not now' }).click();
    await rail(p.page)
      .getByRole('button', { name: /^Appearance/ })
      .click();
    await settled(async () => (await lit(p.page, 'Text size')).join() === 'Larger', 'Larger lit after a reload');
    expect.equal(await appliedScale(p.page), '1.3', '--br-ui-scale after a reload');
    await rail(p.page)
      .getByRole('button', { name: /^Sound/ })
      .click();
    await settled(async () => (await lit(p.page, 'Sound')).join() === 'Off', 'sound off after a restart');
    expect.deepEqual(await lit(p.page, 'Checkers'), ['Off'], 'checkers muted after a restart');
    expect.deepEqual(await lit(p.page, 'Cube'), ['On'], 'cube still on');
    await p.close();
  } finally {
    await host.dispose();
  }
});

test('the controls editor binds captured keys and clicks, and presets survive a restart until forgotten', async (binary) => {
  let host = await startHost(binary);
  try {
    let p = await openSettings(host, 'Controls');
    const page = p.page;
    // The page's clock, so the 260 ms a press waits for a second one can be stepped through.
    await page.clock.install();
    await page.reload();
    await page.getByRole('button', { name: 'Not now' }).click();
    await rail(page)
      .getByRole('button', { name: /^Controls/ })
      .click();
    const bindingSaves = () => p.commands.filter((c) => c.command === 'set_bindings');

    await rowButton(page, 'turn.undo', 'Change').click();
    await page.keyboard.press('u');
    await settled(async () => (await gesture(page, 'turn.undo').innerText()) === 'U', 'Undo move on U');
    expect.equal(bindingSaves().length, 1, 'set_bindings calls for the first rebinding');
    expect.deepEqual(await lit(page, 'Control preset'), ['Vossel (yours)'], 'active preset');
    await settled(() => stored(host).bindings?.activeId === 'user-1', 'user-1 active in settings.json');
    const { kind, key, ctrl, shift, alt } = stored(host).bindings.custom[0].bindings['turn.undo'];
    expect.deepEqual(
      { kind, key, ctrl, shift, alt },
      { kind: 'key', key: 'u', ctrl: false, shift: false, alt: false },
      'the stored gesture',
    );

    const pad = page.getByRole('button', { name: 'Make the gesture here…' });
    await rowButton(page, 'board.pointQuick', 'Change').click();
    await pad.dblclick();
    await page.clock.runFor(300);
    await settled(
      async () => (await gesture(page, 'board.pointQuick').innerText()) === 'Double left click',
      'Quick play on a double click',
    );

    await rowButton(page, 'setup.dieDown', 'Change').click();
    await page.evaluate(() => {
      window.__menus = 0;
      window.addEventListener('contextmenu', (e) => !e.defaultPrevented && window.__menus++);
    });
    await pad.click({ button: 'right' });
    await page.clock.runFor(300);
    await settled(async () => (await gesture(page, 'setup.dieDown').innerText()) === 'Right click', 'Die value down');
    expect.equal(await page.evaluate(() => window.__menus), 0, 'context menus let through');

    await rowButton(page, 'board.pointSecondary', 'Change').click();
    await pad.click();
    await page.clock.runFor(300);
    await settled(
      async () => (await gesture(page, 'board.pointSecondary').innerText()) === 'Left click',
      'Target point',
    );
    expect.equal(
      await page.locator('li[data-action="board.pointSecondary"] .also').innerText(),
      'Also move checker',
      'the clash note',
    );
    expect.equal(
      await page.locator('li[data-action="board.pointPrimary"] .also').innerText(),
      'Also target point',
      'the other row',
    );
    expect.ok(await page.getByText('Two actions share a gesture.').isVisible(), 'the warning');

    const beforeUnbind = bindingSaves().length;
    await rowButton(page, 'nav.firstTurn', 'Unbind').click();
    await settled(async () => (await gesture(page, 'nav.firstTurn').innerText()) === 'Removed', 'Removed');
    // The row reads "Removed" before its save reaches the host: count from
    // that save, or it would be taken for one the cancelled press made.
    await settled(() => bindingSaves().length === beforeUnbind + 1, 'the unbinding saved');

    // Installed, the page's clock still runs with real time: on a busy machine the
    // press below could outlast its wait for a second one and bind before Cancel.
    // The pause lies a second ahead: a time read a moment ago may already be past.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const before = bindingSaves().length;
    await rowButton(page, 'setup.dieUp', 'Change').click();
    await pad.click();
    await page.clock.runFor(100);
    await rowButton(page, 'setup.dieUp', 'Cancel').click();
    await page.clock.runFor(1000);
    expect.equal(bindingSaves().length, before, 'saves after a cancelled press');
    expect.equal(await gesture(page, 'setup.dieUp').innerText(), 'Left click', 'Die value up unchanged');
    expect.deepEqual(p.errors.map(String), [], 'page errors');
    await p.close();

    host = await host.restart();
    p = await openSettings(host, 'Controls');
    await settled(
      async () => (await lit(p.page, 'Control preset')).join() === 'Vossel (yours)',
      'the preset after a restart',
    );
    expect.equal(await gesture(p.page, 'turn.undo').innerText(), 'U', 'Undo move after a restart');
    await p.page.getByRole('button', { name: 'Forget my presets' }).click();
    const dialog = p.page.locator('dialog[open]');
    expect.equal(await dialog.locator('h2').innerText(), 'Forget your presets?', 'the question');
    await dialog.getByRole('button', { name: 'Forget presets' }).click();
    await settled(
      async () =>
        (await p.page.getByRole('group', { name: 'Control preset' }).getByRole('button').allInnerTexts()).join() ===
        'Vossel,XG,GNU Backgammon',
      'the shipped presets alone',
    );
    expect.deepEqual(await lit(p.page, 'Control preset'), ['Vossel'], 'Vossel active');
    expect.ok(p.names().includes('reset_bindings'), 'reset_bindings sent');
    await settled(() => stored(host).bindings === undefined || stored(host).bindings === null, 'the bindings cleared');
    await p.close();
  } finally {
    await host.dispose();
  }
});

test('saves the host refuses show its text in the pane and put the stored choice back', async (binary) => {
  const host = await startHost(binary);
  try {
    // settings.json as a folder: the host can neither read nor replace it.
    mkdirSync(host.settingsFile + '/blocked', { recursive: true });
    const hostText = (await callCommand(host, 'set_ui_scale', { scale: 1.3 })).error;
    expect.ok(typeof hostText === 'string' && hostText.length > 0, 'the host refuses the save');
    const p = await openSettings(host, 'Appearance');
    const page = p.page;
    const errorLine = () => page.locator('.content [role="alert"]').innerText();

    await choice(page, 'Text size', 'Larger').click();
    await settled(async () => (await page.locator('.content [role="alert"]').count()) === 1, 'the error line');
    expect.equal(await errorLine(), hostText, 'the text size error');
    await settled(async () => (await lit(page, 'Text size')).join() === 'Normal', 'Normal lit again');
    expect.equal(await appliedScale(page), '1', 'the scale back');

    await rail(page)
      .getByRole('button', { name: /^Sound/ })
      .click();
    await choice(page, 'Sound', 'Off').click();
    await settled(async () => (await lit(page, 'Sound')).join() === 'On', 'sound back on');
    expect.equal(await errorLine(), hostText, 'the sound error');

    await rail(page)
      .getByRole('button', { name: /^Controls/ })
      .click();
    await rowButton(page, 'turn.undo', 'Change').click();
    await page.keyboard.press('u');
    await settled(async () => (await page.locator('.content [role="alert"]').count()) === 1, 'the controls error');
    expect.equal(await errorLine(), hostText, 'the controls error text');
    expect.equal(await gesture(page, 'turn.undo').innerText(), 'Z', 'the stored gesture back');
    expect.deepEqual(await lit(page, 'Control preset'), ['Vossel'], 'the stored preset back');
    await p.close();
  } finally {
    await host.dispose();
  }
});
