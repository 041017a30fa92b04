// Two real hosts in preview, each with its own page and the shell bridge,
// and the steps that agree a peer match between them. Offers listen on every
// interface and on the default port: only inside a network namespace.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startHost } from './host.mjs';

export async function withTwoHosts(binary, fn) {
  // Each host's save dialog answers with a file in a folder of its own.
  const saved = [mkdtempSync(join(tmpdir(), 'br-peer-ann-')), mkdtempSync(join(tmpdir(), 'br-peer-ben-'))];
  const ann = await startHost(binary, { args: ['--save-dialog-dir', saved[0]] });
  const ben = await startHost(binary, { args: ['--save-dialog-dir', saved[1]] });
  const opened = [];
  const open = async (host, path) => {
    const p = await openPage(host, path, { shell: true, waitFor: '[data-testid="play-screen"], .topbar' });
    opened.push(p);
    // Without an engine the app opens with a notice about it; it is not what these tests look at.
    const notice = p.page.locator('dialog[open]');
    await notice
      .first()
      .waitFor({ timeout: 5000 })
      .catch(() => {});
    for (let i = 0; i < 5 && (await notice.count()) > 0; i++) await p.page.keyboard.press('Escape');
    return p;
  };
  try {
    await fn({ ann, ben, open });
  } finally {
    for (const p of opened) await p.close().catch(() => {});
    await ann.dispose();
    await ben.dispose();
    for (const dir of saved) rmSync(dir, { recursive: true, force: true });
  }
}

/** Ann offers a match of `length`, Ben joins her at 127.0.0.1:47800. */
export async function agree(ann, ben, length) {
  for (const [page, name] of [
    [ann, 'Ann'],
    [ben, 'Ben'],
  ]) {
    await page.getByRole('tab', { name: 'A friend' }).click();
    await page.getByLabel('Your name').fill(name);
  }
  await ann.getByLabel('Match length').selectOption(String(length));
  await ann.getByRole('button', { name: 'Offer a match', exact: true }).click();
  await ann.getByText('127.0.0.1:47800', { exact: true }).waitFor();
  await ben.getByLabel('Address').fill('127.0.0.1:47800');
  await ben.getByRole('button', { name: 'Join', exact: true }).click();
}

export const errorLine = (page) =>
  page
    .locator('.error-line')
    .allInnerTexts()
    .then((t) => t.join(' '));
