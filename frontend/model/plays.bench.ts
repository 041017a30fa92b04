// scripts/bench unit (or: cd frontend && npx vitest bench model --run)
import { bench, describe } from 'vitest';
import playsFixture from './fixtures/plays.json?raw';
import fivePoint from './fixtures/mat/five-point.mat?raw';
import threePoint from './fixtures/mat/three-point.mat?raw';
import moneyGame from './fixtures/mat/money.mat?raw';
import { parsePositionIds, positionIds } from './ids';
import { parseMat } from './matCheck';
import { readMat } from './matRead';
import { writeMat } from './matWrite';
import { legalPlays } from './plays';
import { applyStep, startPosition } from './position';
import { replayMatch } from './replay';
import { nextSteps, stepSequences } from './steps';
import { blotSpread, randomMatch, slotsOf } from './testBoards';
import type { Side } from './types';

const corpus = (JSON.parse(playsFixture) as { board: number[]; turn: Side }[]).map((c) => ({
  points: slotsOf(c.board),
  side: c.turn,
}));
const ROLLS: [number, number][] = [];
for (let a = 1; a <= 6; a++) for (let b = 1; b <= a; b++) ROLLS.push([a, b]);
const spread = blotSpread();
// Positions of real play: the board before every roll of the fixture matches.
const played = [fivePoint, threePoint, moneyGame].flatMap((text) =>
  replayMatch(readMat(text)).games.flatMap((g) =>
    g.turns.filter((t) => t.action === 'normal').map((t) => ({ points: t.positionBefore.points, side: t.player })),
  ),
);

describe('legalPlays', () => {
  // Divide by the number of positions times 21 for the time per position and roll;
  // the fixture corpus is random and far richer in blots than real play.
  bench(`fixture corpus, ${corpus.length} positions x 21 rolls`, () => {
    for (const { points, side } of corpus) for (const [a, b] of ROLLS) legalPlays(points, side, a, b);
  });
  bench(`positions of play, ${played.length} positions x 21 rolls`, () => {
    for (const { points, side } of played) for (const [a, b] of ROLLS) legalPlays(points, side, a, b);
  });
  bench('worst case: fifteen blots with 1-1', () => {
    legalPlays(spread, 'bottom', 1, 1);
  });
});

// The corpus of the native generator's driver, when given (see movegen-compare.mjs):
// the same positions and rolls, timed per position and roll.
// The page's types know no Node, so its file reader is reached without them.
const host = globalThis as { process?: { env: Record<string, string | undefined> } };
const nativeCorpus = host.process?.env.BR_MOVEGEN_CORPUS;
if (nativeCorpus) {
  const fsModule = 'node:fs';
  const fs = (await import(/* @vite-ignore */ fsModule)) as {
    readFileSync: (path: string, enc: string) => string;
    writeFileSync: (path: string, text: string) => void;
  };
  const { cases } = JSON.parse(fs.readFileSync(nativeCorpus, 'utf8')) as { cases: { opp: number[]; me: number[] }[] };
  const positions = cases.map(({ opp, me }) => {
    const signed = new Array<number>(26).fill(0);
    for (let i = 0; i < 24; i++) signed[i + 1] += me[i] - opp[23 - i];
    signed[25] = me[24];
    signed[0] = -opp[24];
    return slotsOf(signed);
  });
  // Timed the way the native driver times itself, for movegen-compare.mjs:
  // the best of 5 trials of at least a second over the corpus, and the worst
  // single position-roll, each timed in a block of at least 50 us, best of 5.
  const timings = host.process?.env.BR_MOVEGEN_OUT;
  if (timings) {
    const pairs = positions.flatMap((points) => ROLLS.map(([a, b]) => ({ points, a, b })));
    let sink = 0;
    const corpusPass = () => {
      for (const { points, a, b } of pairs) sink += legalPlays(points, 'bottom', a, b).length;
    };
    let reps = 1;
    for (;;) {
      const t0 = performance.now();
      for (let r = 0; r < reps; r++) corpusPass();
      const s = (performance.now() - t0) / 1000;
      if (s >= 1) break;
      reps = s > 0.05 ? Math.floor((reps * 1.1) / s) + 1 : reps * 4;
    }
    let mean = Infinity;
    for (let trial = 0; trial < 5; trial++) {
      const t0 = performance.now();
      for (let r = 0; r < reps; r++) corpusPass();
      mean = Math.min(mean, ((performance.now() - t0) * 1000) / (reps * pairs.length));
    }
    let worst = 0;
    for (const { points, a, b } of pairs) {
      let k = 1;
      for (;;) {
        const t0 = performance.now();
        for (let i = 0; i < k; i++) sink += legalPlays(points, 'bottom', a, b).length;
        if ((performance.now() - t0) * 1000 >= 50) break;
        k *= 2;
      }
      let best = Infinity;
      for (let trial = 0; trial < 5; trial++) {
        const t0 = performance.now();
        for (let i = 0; i < k; i++) sink += legalPlays(points, 'bottom', a, b).length;
        best = Math.min(best, ((performance.now() - t0) * 1000) / k);
      }
      worst = Math.max(worst, best);
    }
    fs.writeFileSync(timings, JSON.stringify({ pairs: pairs.length, mean, worst, sink }));
  }
  describe('legalPlays on the native corpus', () => {
    bench(`native corpus, ${positions.length} positions x 21 rolls`, () => {
      for (const points of positions) for (const [a, b] of ROLLS) legalPlays(points, 'bottom', a, b);
    });
  });
}

describe('step sequences', () => {
  // The first click of a turn finds no cached sequences.
  const shifted = applyStep(spread, 24, 1, 'bottom').points;
  let flip = false;
  bench('worst click: nextSteps on fifteen blots with 1-1, nothing cached', () => {
    flip = !flip;
    const b = flip ? spread : shifted;
    nextSteps(b, 'bottom', 1, 1, b, 0);
  });
  bench('a later click of the same turn', () => {
    nextSteps(spread, 'bottom', 1, 1, spread, 0);
  });
  bench('stepSequences of the opening 2-2', () => {
    stepSequences(startPosition().points, 'bottom', 2, 2);
  });
});

describe('identifiers', () => {
  const position = { ...startPosition(), turn: 'bottom' as const, matchLength: 7, bottomScore: 3 };
  bench('positionIds then parsePositionIds', () => {
    const ids = positionIds(position);
    parsePositionIds(ids.positionId, ids.matchId);
  });
});

describe('.mat', () => {
  // A 25-point match of about 500 turns.
  const text = writeMat(randomMatch(500));
  bench('readMat and replayMatch of a 25-point match of about 500 turns', () => {
    replayMatch(readMat(text));
  });
});

describe('.mat, crafted', () => {
  // 1 MB of "Game" lines with no score line: every game is dropped. Target 50 ms for each.
  const games = ' Game 1\n'.repeat(Math.ceil(2 ** 20 / 8));
  bench('readMat of 1 MB of game lines without score lines', () => {
    readMat(games);
  });
  bench('parseMat of the same', () => {
    parseMat(games);
  });
  // The anchor: what cutting the same text into lines alone costs.
  bench('anchor: split of the same text into lines', () => {
    games.split('\n');
  });
});
