#!/usr/bin/env node
// Runs the browser suites against a real host binary:
//   node e2e/run.mjs <host-binary> [suite...]
// A suite is a file named <suite>.e2e.mjs anywhere under frontend/ (outside
// node_modules and dist); with no suite named, every suite runs.
import { readdirSync, existsSync } from 'node:fs';
import { basename, dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { closeBrowser } from './host.mjs';
import { takeTests } from './harness.mjs';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const [binaryArg, ...wanted] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/run.mjs <host-binary> [suite...]');
  process.exit(2);
}
const binary = resolve(binaryArg);
if (!existsSync(binary)) {
  console.error(`no host binary at ${binary}`);
  process.exit(2);
}

function findSuites(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name === 'dist' || entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) findSuites(path, out);
    else if (entry.name.endsWith('.e2e.mjs')) out.push(path);
  }
  return out;
}

const all = findSuites(frontend).sort();
const byName = new Map(all.map((p) => [basename(p, '.e2e.mjs'), p]));
const unknown = wanted.filter((w) => !byName.has(w));
if (unknown.length) {
  console.error(`no such suite: ${unknown.join(', ')} (known: ${[...byName.keys()].join(', ')})`);
  process.exit(2);
}
const suites = wanted.length ? wanted.map((w) => byName.get(w)) : all;

let passed = 0;
let failed = 0;
for (const file of suites) {
  await import(pathToFileURL(file).href);
  const tests = takeTests();
  console.log(`# ${relative(frontend, file)} (${tests.length})`);
  for (const { name, fn } of tests) {
    const started = Date.now();
    try {
      await fn(binary);
      passed++;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(
        `FAIL ${name}\n     ${String(e?.stack ?? e)
          .split('\n')
          .join('\n     ')}`,
      );
    }
  }
}
await closeBrowser();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
