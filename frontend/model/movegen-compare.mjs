// Times legalPlays beside a plain native generator on the same corpus and
// prints both figures and their ratio; never fails on a number.
//
//   node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json     (from frontend/)
//
// NATIVE_DRIVER is the native generator's driver, built outside the tree;
// CORPUS.json comes from fixtures/make-movegen-corpus.py.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [driver, corpus] = process.argv.slice(2);
if (!driver || !corpus) {
  console.error('usage: node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json');
  process.exit(2);
}
const native = execFileSync(driver, [corpus], { encoding: 'utf8' });
const nativeLine = native.split('\n').find((l) => l.startsWith('native:')) ?? native;
const nativeMean = Number(/([\d.]+) us per position and roll/.exec(nativeLine)?.[1]);

const out = join(mkdtempSync(join(tmpdir(), 'br-movegen-')), 'bench.json');
execFileSync('npx', ['vitest', 'bench', 'model/plays.bench.ts', '-t', 'native corpus', '--run', '--outputJson', out], {
  env: { ...process.env, BR_MOVEGEN_CORPUS: corpus },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const pairs = JSON.parse(readFileSync(corpus, 'utf8')).cases.length * 21;
const found = JSON.parse(readFileSync(out, 'utf8'))
  .files.flatMap((f) => f.groups)
  .flatMap((g) => g.benchmarks)
  .find((b) => b.name.startsWith('native corpus'));
const oursMean = (found.mean * 1000) / pairs;
console.log(nativeLine.trim());
console.log(`model:  ${pairs} position-rolls, ${oursMean.toFixed(2)} us per position and roll (mean)`);
console.log(`ratio:  ${(oursMean / nativeMean).toFixed(2)}x the native mean`);
