// The board's own test page, built once per run and served at the host's
// origin (so its settings commands reach the real host in preview mode).
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { browserContext, withToken } from './host.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BASE = '/board-test/';
let built;

export async function buildBoardPage() {
  if (built) return built;
  const outDir = mkdtempSync(join(tmpdir(), 'br-board-page-'));
  await build({
    configFile: false,
    root: join(frontend, 'board', 'testpage'),
    base: BASE,
    logLevel: 'warn',
    plugins: [svelte()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: false },
  });
  built = outDir;
  return outDir;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wav': 'audio/wav' };

/** Opens the test page (query text after "?") in a fresh context, served under the host's origin. */
export async function openBoardPage(host, query = '') {
  const dir = await buildBoardPage();
  const context = await browserContext();
  await context.route(`${host.base}${BASE}**`, (route) => {
    const path = new URL(route.request().url()).pathname.slice(BASE.length) || 'index.html';
    const file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    return route.fulfill({
      status: 200,
      contentType: TYPES[extname(file)] ?? 'application/octet-stream',
      body: readFileSync(file),
    });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(withToken(`${host.base}${BASE}index.html${query ? `?${query}` : ''}`, host.token));
  return { page, context, errors, close: () => context.close() };
}
