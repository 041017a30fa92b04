// Times legalPlays beside a plain native generator on the same corpus and
// prints both figures and their ratio; never fails on a number.
//
//   node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json [ROUNDS]     (from frontend/)
//
// With ROUNDS (default 1) the two sides take turns that many times and each
// side's best figures are printed, so that a busy machine slows both alike.
//
// NATIVE_DRIVER is the native generator's driver, built outside the tree;
// CORPUS.json comes from fixtures/make-movegen-corpus.py. The committed
// corpus, fixtures/movegen-corpus.json.gz, may be given as it is.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchFigure } from '../e2e/figures.mjs';

const [driver, given, roundsArg] = process.argv.slice(2);
const rounds = Math.max(1, Number(roundsArg ?? 1) || 1);
if (!driver || !given) {
  console.error('usage: node model/movegen-compare.mjs NATIVE_DRIVER CORPUS.json[.gz] [ROUNDS]');
  process.exit(2);
}
const work = mkdtempSync(join(tmpdir(), 'br-movegen-'));
let corpus = given;
if (given.endsWith('.gz')) {
  corpus = join(work, 'corpus.json');
  writeFileSync(corpus, gunzipSync(readFileSync(given)));
}
const out = join(work, 'timings.json');
const nativeRound = () => {
  const text = execFileSync(driver, [corpus], { encoding: 'utf8' });
  const line = text.split('\n').find((l) => l.startsWith('native:')) ?? text;
  return {
    line: line.trim(),
    pairs: Number(/native: (\d+)/.exec(line)?.[1]),
    mean: Number(/([\d.]+) us per position and roll/.exec(line)?.[1]),
    worst: Number(/worst roll ([\d.]+) us/.exec(line)?.[1]),
  };
};
const modelRound = () => {
  execFileSync('npx', ['vitest', 'bench', 'model/plays.bench.ts', '-t', 'native corpus', '--run'], {
    env: { ...process.env, BR_MOVEGEN_CORPUS: corpus, BR_MOVEGEN_OUT: out },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return JSON.parse(readFileSync(out, 'utf8'));
};
const best = (a, b) => (a ? { ...b, mean: Math.min(a.mean, b.mean), worst: Math.min(a.worst, b.worst) } : b);
let native, ours;
for (let r = 0; r < rounds; r++) {
  native = best(native, nativeRound());
  ours = best(ours, modelRound());
}
const line = (who, t) =>
  `${who} ${t.pairs} position-rolls, ${t.mean.toFixed(2)} us per position and roll (mean), worst roll ${t.worst.toFixed(2)} us`;
if (rounds > 1) console.log(`best of ${rounds} interleaved rounds`);
console.log(line('native:', native));
console.log(line('model: ', ours));
console.log(
  `ratio:  ${(ours.mean / native.mean).toFixed(2)}x the native mean, ${(ours.worst / native.worst).toFixed(2)}x its worst roll`,
);
benchFigure('model.legal_plays_mean', ours.mean, 'us', { anchor: native.mean });
benchFigure('model.legal_plays_worst', ours.worst, 'us', { anchor: native.worst });
