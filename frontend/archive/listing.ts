// The archive's four store commands, its list and the change announcements
// that listing screens follow: all a screen that only lists matches needs,
// without the documents a save or a load is written and read with.
import { currentHost } from '../host';
import { toMatchSource, type MatchSummary } from '../shared/matchSummary';
import type { MatchDocument } from './document';

export const ArchiveChangeKind = { Saved: 'saved', Deleted: 'deleted' } as const;
export type ArchiveChangeKind = (typeof ArchiveChangeKind)[keyof typeof ArchiveChangeKind];

export interface ArchiveChange {
  readonly kind: ArchiveChangeKind;
  readonly id: string;
}

export const matchCommands = {
  save: (doc: MatchDocument) => currentHost().saveMatch(doc),
  list: () => currentHost().listMatches(),
  // The store gives back the sections it was given; the document reads them.
  load: async (id: string) => (await currentHost().loadMatch(id)) as MatchDocument,
  remove: (id: string) => currentHost().deleteMatch(id),
};

const listeners = new Set<(change: ArchiveChange) => void>();

export const onArchiveChange = (listener: (change: ArchiveChange) => void): (() => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

/** Tells every listener of a change the page made. */
export const announce = (change: ArchiveChange): void => {
  for (const listener of listeners) {
    try {
      listener(change);
    } catch (error) {
      console.error('[br] an archive change listener failed', error);
    }
  }
};

export const listMatches = async (): Promise<MatchSummary[]> =>
  (await matchCommands.list()).map((row) => ({ ...row, source: toMatchSource(row.source) }));
