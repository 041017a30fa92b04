// Importing .mat text into the archive: the strict reader checks every game
// against the rules, so a bad file is refused naming the game and line where
// it goes wrong, and nothing is saved.
import { checkMat } from '../model';
import { saveMatch } from './client';

/** Reads, checks and saves the text as an imported match; the stored match's id. */
export const importMatText = async (text: string, label: string): Promise<string> => {
  const read = checkMat(text);
  if (!read.ok) {
    if (read.error.code === 'ERR_MAT_EMPTY') throw new Error(`No games found in ${label}`);
    throw new Error(read.error.message);
  }
  const review = read.value.replay;
  if (review.games.length === 0) throw new Error(`No games found in ${label}`);
  return saveMatch({ review, evals: [], source: 'imported', endedUtc: new Date().toISOString() });
};

/** The page's sample match. */
export const fetchSampleMat = async (): Promise<string> => {
  const response = await fetch('/sample.mat');
  if (!response.ok) throw new Error(`sample.mat: ${response.status}`);
  return response.text();
};
