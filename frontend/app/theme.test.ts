// Every colour, space and radius the screens take from the theme without a
// fallback of their own is defined by it: an undefined one draws nothing (a
// dot with no fill, a badge in the text's colour).
import { expect, test } from 'vitest';

const components: Record<string, string> = import.meta.glob(['../**/*.svelte', '!../node_modules/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});
// A style sheet imported as text comes out empty under the test runner, so the theme is read as a
// file, from the frontend's folder the runner works in.
const node = (name: string) => import(/* @vite-ignore */ `node:${name}`);
const { readFileSync } = (await node('fs')) as { readFileSync: (file: string, encoding: 'utf8') => string };
const { cwd } = (await node('process')) as { cwd: () => string };
const files = { './app.css': readFileSync(`${cwd()}/app/app.css`, 'utf8'), ...components };

/** The custom properties a text reads with no fallback: `var(--br-x)`, not `var(--br-x, #fff)`. */
const bareUses = (text: string): string[] => [...text.matchAll(/var\((--br-[\w-]+)\s*\)/g)].map((m) => m[1]);
/** The properties a text sets: declared in a rule, or set on an element by a component. */
const definitions = (text: string): string[] =>
  [...text.matchAll(/(?:^|[\s;{]|style:)(--br-[\w-]+)\s*[:=]/g)].map((m) => m[1]);

test('every theme property read without a fallback is defined', () => {
  const sources = Object.entries(files);
  expect(sources.length).toBeGreaterThan(50);
  const defined = new Set(sources.flatMap(([, text]) => definitions(text)));
  const missing = sources.flatMap(([file, text]) =>
    bareUses(text)
      .filter((name) => !defined.has(name))
      .map((name) => `${name} in ${file}`),
  );
  expect(missing).toEqual([]);
});
