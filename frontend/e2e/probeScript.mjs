// Page modules bundled into one script that a browser suite adds to a page
// served by the real host, under a global name the suite drives.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const here = dirname(fileURLToPath(import.meta.url));
const built = new Map();

/** The script of `entry` (a file beside this one), built once per run. */
export function probeScript(entry, name) {
  if (!built.has(entry))
    built.set(
      entry,
      build({
        configFile: false,
        root: resolve(here, '..'),
        logLevel: 'silent',
        plugins: [svelte()],
        build: {
          write: false,
          minify: false,
          lib: { entry: join(here, entry), formats: ['iife'], name, fileName: 'probe' },
        },
      }).then((out) => (Array.isArray(out) ? out[0] : out).output[0].code),
    );
  return built.get(entry);
}
