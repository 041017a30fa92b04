// Saving a transcription as it grows: which changes of the state are changes
// of the stored match, and the saver that stores the whole match after them.
import { AutoSaver, type SaveStatus } from '../shared/autoSave';
import type { MatchSaveRequest } from './client';
import type { TranscriptionState } from './transcriptionState';
import { saveRequestOf } from './transcriptionResume';

/** What the recorder's saving takes from its callers. */
export interface SavingDeps {
  readonly save: (request: MatchSaveRequest) => Promise<unknown>;
  readonly logger: { error: (text: string, cause?: unknown) => void };
  readonly retryDelay?: number;
}

/** The fields whose change is a change of the stored match (the match length too, kept on the board). */
const DEPENDENCIES = ['log', 'evals', 'doneGames', 'res', 'player1', 'player2', 'header', 'end'] as const;

/** Whether going from `old` to `s` changes what a started transcription stores. */
export const savedChange = (old: TranscriptionState, s: TranscriptionState): boolean =>
  s.started &&
  (DEPENDENCIES.some((k) => old[k] !== s[k]) || old.session.position.matchLength !== s.session.position.matchLength);

/** The saver of the transcription whose state `state` reads; `onStatus` shows how its saving goes. */
export const transcriptionSaver = (
  state: () => TranscriptionState,
  deps: SavingDeps,
  onStatus: (saveStatus: SaveStatus, saveError: string | null) => void,
): AutoSaver =>
  new AutoSaver({
    ready: () => saveRequestOf(state()) !== null,
    save: () => deps.save(saveRequestOf(state())!),
    onStatus,
    onFailure: (failure) => deps.logger.error('auto-saving the transcription failed', failure),
    retryDelay: deps.retryDelay,
  });
