#!/usr/bin/env node
// dice-check of a 10,000-roll record, beside `openssl dgst -sha256` reading
// the same file (a process that starts, reads and hashes as much, the floor
// of any checker run as a command). Medians of the rounds; it never fails on
// a number. Given a second checker (an earlier build, say), it is timed in
// the same rounds, alternately with the first.
//   node tools/dice-check/bench.mjs <dice-check> [rounds] [other dice-check]
import { execFileSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SCHEME, commitmentOf, diceOf } from '../../frontend/e2e/fakePeer.mjs';
import { benchFigure } from '../../frontend/e2e/figures.mjs';

const [checker, roundsArg, other] = process.argv.slice(2);
if (!checker) {
  console.error('usage: node tools/dice-check/bench.mjs <dice-check> [rounds] [other dice-check]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 11);
const matchId = randomUUID();

const rolls = Array.from({ length: 10000 }, (_, nonce) => {
  const [one, two] = [randomBytes(32).toString('hex'), randomBytes(32).toString('hex')];
  return {
    nonce,
    commitments: {
      one: commitmentOf(matchId, nonce, 'one', one),
      two: commitmentOf(matchId, nonce, 'two', two),
    },
    entropy: { one, two },
    dice: diceOf(matchId, nonce, one, two),
  };
});
const dir = mkdtempSync(join(tmpdir(), 'br-dice-bench-'));
const file = join(dir, 'record-dice.json');
writeFileSync(
  file,
  JSON.stringify(
    {
      scheme: SCHEME,
      commitmentHash: 'SHA-256',
      rollHmac: 'HMAC-SHA256',
      matchId,
      dicePerRoll: 2,
      rolls,
    },
    null,
    2,
  ),
);

const timed = (command, args) => {
  const t0 = process.hrtime.bigint();
  const out = execFileSync(command, args, { encoding: 'utf8' });
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, out };
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  for (const c of other ? [checker, other] : [checker]) {
    const first = timed(c, [file]);
    if (!first.out.includes('every one of these 10000 rolls checks out'))
      throw new Error(`${c}: unexpected: ${first.out}`);
  }
  const ours = [];
  const theirs = [];
  const anchor = [];
  for (let i = 0; i < rounds; i++) {
    ours.push(timed(checker, [file]).ms);
    if (other) theirs.push(timed(other, [file]).ms);
    anchor.push(timed('openssl', ['dgst', '-sha256', file]).ms);
  }
  console.log(`dice-check, 10,000 rolls: ${median(ours).toFixed(1)} ms median of ${rounds}`);
  if (other) console.log(`${other}, the same rolls: ${median(theirs).toFixed(1)} ms`);
  console.log(`anchor, openssl dgst -sha256 of the same file: ${median(anchor).toFixed(1)} ms`);
  benchFigure('dice_check.10000_rolls', median(ours), 'ms', {
    anchor: median(anchor),
  });
} finally {
  rmSync(dir, { recursive: true, force: true });
}
