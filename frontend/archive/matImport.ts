// Importing .mat text into the archive: the strict reader checks every game
// against the rules, so a bad file is refused naming the game and line where
// it goes wrong, and nothing is saved.
import { checkMat } from '../model';
import { saveMatch } from './client';

export interface ImportedMatch {
  /** The stored match's id. */
  readonly id: string;
  /** What the player should know about the import, or null. */
  readonly note: string | null;
}

/** The import's note for a match whose last game the text gives no result for. */
export const unfinishedNote = (gameNumber: number): string =>
  `The match text ends before game ${gameNumber} has a result, so the match was imported unfinished.`;

/** Reads, checks and saves the text as an imported match. */
export const importMatText = async (text: string, label: string): Promise<ImportedMatch> => {
  const read = checkMat(text);
  if (!read.ok) {
    if (read.error.code === 'ERR_MAT_EMPTY') throw new Error(`No games found in ${label}`);
    throw new Error(read.error.message);
  }
  const { replay: review, unfinishedGame } = read.value;
  if (review.games.length === 0) throw new Error(`No games found in ${label}`);
  // The stored end keeps the record listed with the archive's closed matches:
  // nothing here can play an imported match on.
  const id = await saveMatch({ review, evals: [], source: 'imported', endedUtc: new Date().toISOString() });
  return { id, note: unfinishedGame === undefined ? null : unfinishedNote(unfinishedGame) };
};

/** The page's sample match. */
export const fetchSampleMat = async (): Promise<string> => {
  const response = await fetch('/sample.mat');
  if (!response.ok) throw new Error(`sample.mat: ${response.status}`);
  return response.text();
};
