// @vitest-environment node
// The page's first script carries what the home screen draws first and not
// what it fetches later: the engine client, the analysis, the game model, the
// archive's documents and the chart's drawing each come in scripts of their
// own. Built here as the host embeds it, and read module by module.
import { build, type Rolldown } from 'vite';
import { expect, test } from 'vitest';

const root = new URL('..', import.meta.url).pathname;

test("home's script holds the home screen and none of the code it fetches later", async () => {
  const output = (await build({ root, logLevel: 'silent', build: { write: false } })) as Rolldown.RolldownOutput;
  const chunks = output.output.filter((o): o is Rolldown.OutputChunk => o.type === 'chunk');
  const entry = chunks.find((c) => c.isEntry);
  expect(entry?.fileName).toMatch(/^assets\/index-.*\.js$/);
  const inEntry = (path: string) => entry!.moduleIds.some((id) => id.includes(path));
  for (const drawn of ['app/HomeScreen.svelte', 'play/NewGamePicker.svelte', 'analysis/PlayStrengthChart.svelte'])
    expect(inEntry(drawn), drawn).toBe(true);
  for (const later of [
    'analysis/engineClient.ts',
    'analysis/bots.ts',
    'analysis/index.ts',
    'model/position.ts',
    'archive/fromDocument.ts',
    'archive/toDocument.ts',
    'analysis/PlayStrengthPlot.svelte',
    'node_modules/d3-scale',
    'node_modules/d3-shape',
  ])
    expect(inEntry(later), later).toBe(false);
  // What it fetches later is there to be fetched.
  for (const later of ['analysis/index.ts', 'analysis/PlayStrengthPlot.svelte'])
    expect(
      chunks.some((c) => !c.isEntry && c.moduleIds.some((id) => id.includes(later))),
      later,
    ).toBe(true);
});
