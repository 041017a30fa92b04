// replayToMat of a 520-turn money session (the sample game twenty times),
// beside a plain JSON text of the same replay: the floor of any writer.
import { bench, describe } from 'vitest';
import sample from '../public/sample.mat?raw';
import { readMat } from './matRead';
import { replayToMat } from './matWrite';
import { replayMatch } from './replay';

const one = readMat(sample);
const replay = replayMatch({
  ...one,
  games: Array.from({ length: 20 }, (_, g) => ({ ...one.games[0], gameNumber: g + 1 })),
});

describe('a 520-turn match as .mat text', () => {
  bench('replayToMat', () => {
    replayToMat(replay);
  });
  bench('anchor: JSON.stringify of the replay', () => {
    JSON.stringify(replay);
  });
});
