// Both mappings of a 1000-turn match of random legal plays with ten ranked
// plays and a cube decision a turn, the size of a long analysed session;
// compared with a plain JSON round trip of the same document, the floor any
// mapping pays.
import { bench, describe } from 'vitest';
import { replayMatch } from '../model';
import { randomMatch } from '../model/testBoards';
import type { TurnEvaluation } from '../analysis/grading';
import { fromMatchDocument } from './fromDocument';
import { toMatchDocument } from './toDocument';

const review = replayMatch(randomMatch(1000));
const graded = (notation: string | undefined): TurnEvaluation => ({
  moveRows: Array.from({ length: 10 }, (_, r) => ({
    rank: r + 1,
    notation: r === 0 && notation ? notation : `13/${12 - r} 6/5`,
    equity: 0.3 - r * 0.01,
    errorVsBest: -r * 0.01,
    winProb: 0.5,
    winGammon: 0.1,
    winBackgammon: 0.01,
    loseGammon: 0.1,
    loseBackgammon: 0.01,
    isPlayed: r === 0,
    isSelected: false,
  })),
  moveError: 0.01,
  moveEngine: 'Open Velm (2-ply)',
  moveEngineId: 30,
  cube: { NoDoubleEquity: 0.2, TakeEquity: 0.5, DropEquity: 1 },
  cubeError: 0,
  cubeEngine: 'Open Velm (2-ply)',
  cubeEngineId: 30,
  cubeAction: 'normal',
  failure: null,
});
const evals = review.games.map((g) => g.turns.map((t) => graded(t.notation)));
const seats = [{ name: 'You', engine_id: null, sort_order: 0 }];
const ID = '6f1d2a3b-0000-4000-8000-0000000000bb';
const doc = toMatchDocument(ID, review, evals, seats, null, 'played', null);
const text = JSON.stringify(doc);

describe('match document, 1000 turns', () => {
  bench('toMatchDocument', () => {
    toMatchDocument(ID, review, evals, seats, null, 'played', null);
  });
  bench('fromMatchDocument', () => {
    fromMatchDocument(doc);
  });
  bench('anchor: JSON round trip of the document', () => {
    JSON.parse(JSON.stringify(JSON.parse(text)));
  });
});
