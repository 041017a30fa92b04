// Times legalPlays beside a plain native generator on the same corpus and
// prints both figures and their ratio; never fails on a number.
//
//   node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json     (from frontend/)
//
// NATIVE_DRIVER is the native generator's driver, built outside the tree;
// CORPUS.json comes from fixtures/make-movegen-corpus.py. The committed
// corpus, fixtures/movegen-corpus.json.gz, may be given as it is.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [driver, given] = process.argv.slice(2);
if (!driver || !given) {
  console.error('usage: node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json[.gz]');
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), 'br-movegen-'));
let corpus = given;
if (given.endsWith('.gz')) {
  corpus = join(work, 'corpus.json');
  writeFileSync(corpus, gunzipSync(readFileSync(given)));
}
const native = execFileSync(driver, [corpus], { encoding: 'utf8' });
const nativeLine = native.split('\n').find((l) => l.startsWith('native:')) ?? native;
const nativeMean = Number(/([\d.]+) us per position and roll/.exec(nativeLine)?.[1]);

const out = join(work, 'timings.json');
execFileSync('npx', ['vitest', 'bench', 'model/plays.bench.ts', '-t', 'native corpus', '--run'], {
  env: { ...process.env, BR_MOVEGEN_CORPUS: corpus, BR_MOVEGEN_OUT: out },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const ours = JSON.parse(readFileSync(out, 'utf8'));
const nativeWorst = Number(/worst roll ([\d.]+) us/.exec(nativeLine)?.[1]);
console.log(nativeLine.trim());
console.log(
  `model:  ${ours.pairs} position-rolls, ${ours.mean.toFixed(2)} us per position and roll (mean), worst roll ${ours.worst.toFixed(2)} us`,
);
console.log(
  `ratio:  ${(ours.mean / nativeMean).toFixed(2)}x the native mean, ${(ours.worst / nativeWorst).toFixed(2)}x its worst roll`,
);
