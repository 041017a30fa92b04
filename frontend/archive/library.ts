// The position library's client: the three store commands, the ids of new
// entries, the change listeners of the open library views, and the reading
// of a stored entry back into a position.
import { currentHost, type SavedPosition } from '../host';
import { positionFromIds, positionIds, type Position } from '../model';
import { newMatchId } from './client';

export type { SavedPosition } from '../host';

/** The store keys entries by UUID, as it does matches: one maker for both. */
export const newPositionId = (): string => newMatchId();

const listeners = new Set<() => void>();

/** Adds a function called after every save or delete; returns its removal. */
export const onLibraryChange = (listener: () => void): (() => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

const notify = (): void => {
  for (const listener of [...listeners]) listener();
};

export const listPositions = (): Promise<SavedPosition[]> => currentHost().listPositions();

export const savePosition = async (id: string, name: string, position: Position, notes?: string): Promise<void> => {
  const { positionId, matchId } = positionIds(position);
  await currentHost().savePosition({
    id,
    name,
    positionId,
    matchId,
    notes: notes ?? null,
    now: new Date().toISOString(),
  });
  notify();
};

export const deletePosition = async (id: string): Promise<void> => {
  await currentHost().deletePosition(id);
  notify();
};

/** The position an entry's identifiers name; throws when they cannot be read. */
export const decodeSavedPosition = (entry: Pick<SavedPosition, 'positionId' | 'matchId'>): Position =>
  positionFromIds(entry.positionId, entry.matchId);

/** The card's line of facts: score and length (or money), cube, side on roll, dice. */
export const positionDetail = (p: Position): string =>
  [
    p.matchLength > 0 ? `${p.bottomScore}–${p.topScore} to ${p.matchLength}` : 'money',
    p.cubeOwner === 'center' ? 'cube centred' : `cube ${p.cubeValue}`,
    p.turn === 'top' ? 'Top on roll' : 'Bottom on roll',
    ...(p.dice.die1 > 0 && p.dice.die2 > 0 ? [`${p.dice.die1}-${p.dice.die2}`] : []),
  ].join(' · ');
