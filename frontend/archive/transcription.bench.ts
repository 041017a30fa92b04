// The page's share of an auto-save and of a resume of a 300-turn
// transcription, graded turn by turn: the mapping of the state to the stored
// document, and the stored document back to a live state. Beside them, a
// plain JSON round trip of the same document, the floor any mapping pays.
import { bench, describe } from 'vitest';
import { replayMatch } from '../model';
import { randomMatch } from '../model/testBoards';
import type { TurnEvaluation } from '../analysis/grading';
import { fromMatchDocument } from './fromDocument';
import { toMatchDocument } from './toDocument';
import { Transcription } from './transcription';
import { resumedState, saveRequestOf } from './transcriptionResume';
import type { TranscriptionState } from './transcriptionState';

const review = replayMatch(randomMatch(300));
const graded = (): TurnEvaluation =>
  ({
    moveRows: [],
    moveError: 0.01,
    moveEngine: 'Test',
    moveEngineId: 1,
    cube: null,
    cubeError: 0,
    cubeEngine: 'Test',
    cubeEngineId: 1,
    cubeAction: 'normal',
    failure: null,
  }) as TurnEvaluation;
const games = review.games.map((g) => ({ turns: g.turns, evals: g.turns.map(graded), result: null }));
const ID = '6f1d2a3b-0000-4000-8000-0000000000cc';
const recorder = new Transcription({
  grade: null,
  save: async () => {},
  load: async () => {
    throw new Error('not loaded here');
  },
  newId: () => ID,
  logger: { error: () => {} },
});
const state: TranscriptionState = {
  ...recorder.state,
  started: true,
  matchId: ID,
  doneGames: games.slice(0, -1),
  log: games.at(-1)!.turns,
  evals: games.at(-1)!.evals,
};
const saveDoc = () => {
  const r = saveRequestOf(state)!;
  return toMatchDocument(ID, r.review, r.evals, [], null, r.source, null);
};
const doc = saveDoc();
const text = JSON.stringify(doc);

describe(`transcription of ${games.reduce((n, g) => n + g.turns.length, 0)} turns`, () => {
  bench('auto-save: state to the stored document', () => {
    saveDoc();
  });
  bench('resume: stored document to the live state', () => {
    resumedState(fromMatchDocument(JSON.parse(text)), state);
  });
  bench('anchor: JSON round trip of the document', () => {
    JSON.parse(JSON.stringify(JSON.parse(text)));
  });
});
