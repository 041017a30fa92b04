// The identifiers the identifier panel copies. A position that cannot be
// encoded leaves its entries without a value and with the reason.
import { positionIds, toXgid } from '../model';
import type { Position } from '../model';
import { failureMessage } from '../shared/failure';

/** How long the tick of the last copy stays. */
export const TICK_MS = 1200;

export interface IdentifierEntry {
  readonly label: 'gnubg ID' | 'XGID';
  readonly value: string | null;
  readonly reason: string;
}

const attempt = (label: IdentifierEntry['label'], write: () => string): IdentifierEntry => {
  try {
    return { label, value: write(), reason: '' };
  } catch (cause) {
    return { label, value: null, reason: failureMessage(cause) };
  }
};

export const identifiersOf = (position: Position): IdentifierEntry[] => [
  attempt('gnubg ID', () => {
    const { positionId, matchId } = positionIds(position);
    return `${positionId}:${matchId}`;
  }),
  attempt('XGID', () => toXgid(position)),
];
