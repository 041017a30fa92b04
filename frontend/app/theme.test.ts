// Every colour, space and radius the screens take from the theme without a
// fallback of their own is defined by it: an undefined one draws nothing (a
// dot with no fill, a badge in the text's colour).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const sources = (dir: string): string[] =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name === 'node_modules' || e.name === 'dist' || e.name.startsWith('.')) return [];
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(svelte|css)$/.test(e.name) ? [path] : [];
  });

/** The custom properties a text reads with no fallback: `var(--br-x)`, not `var(--br-x, #fff)`. */
const bareUses = (text: string): string[] => [...text.matchAll(/var\((--br-[\w-]+)\s*\)/g)].map((m) => m[1]);
/** The properties a text sets: declared in a rule, or set on an element by a component. */
const definitions = (text: string): string[] =>
  [...text.matchAll(/(?:^|[\s;{]|style:)(--br-[\w-]+)\s*[:=]/g)].map((m) => m[1]);

test('every theme property read without a fallback is defined', () => {
  const files = sources(frontend);
  const defined = new Set(files.flatMap((f) => definitions(readFileSync(f, 'utf8'))));
  const missing = files.flatMap((f) =>
    bareUses(readFileSync(f, 'utf8'))
      .filter((name) => !defined.has(name))
      .map((name) => `${name} in ${f.slice(frontend.length + 1)}`),
  );
  expect(missing).toEqual([]);
});
