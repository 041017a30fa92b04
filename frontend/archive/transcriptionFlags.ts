// What a transcription allows at this moment, read from its state alone: the
// screen enables its keys and buttons by these.
import { canDouble, isClosedOut, type Position, type Side } from '../model';
import { isTurnComplete, playerOnRoll } from '../board/turnEntry';
import type { TranscriptionState } from './transcriptionState';

export const live = (s: TranscriptionState): boolean =>
  s.started && s.browseIndex === null && s.res === null && s.doubler === null;
export const awaitingDice = (s: TranscriptionState): boolean => live(s) && s.session.position.dice.needsToRoll;
export const diceUnmoved = (s: TranscriptionState): boolean =>
  live(s) && !s.session.position.dice.needsToRoll && s.session.entry.applied.length === 0;
export const dieKeysShown = (s: TranscriptionState): boolean => awaitingDice(s) || diceUnmoved(s);
export const diceUndoEnabled = (s: TranscriptionState): boolean => s.pendingDie !== null || diceUnmoved(s);
export const canUndo = (s: TranscriptionState): boolean => s.browseIndex === null && s.session.entry.applied.length > 0;
export const canFinalise = (s: TranscriptionState): boolean =>
  live(s) && !s.session.position.dice.needsToRoll && (s.freeEdit || isTurnComplete(s.session));
export const canReset = (s: TranscriptionState): boolean => live(s) && !s.session.position.dice.needsToRoll;
export const sideOnRoll = (s: TranscriptionState): Side | null => playerOnRoll(s.session.position) ?? null;
export const canOfferDouble = (s: TranscriptionState): boolean => {
  const side = sideOnRoll(s);
  return awaitingDice(s) && s.log.length > 0 && side !== null && canDouble(s.session.position, side);
};
export const awaitingCubeAnswer = (s: TranscriptionState): boolean => s.doubler !== null && s.res === null;
export const canTakeBack = (s: TranscriptionState): boolean => s.browseIndex === null && s.log.length > 0;
/** Whether a closed-out side waits to be passed. */
export const passDue = (s: TranscriptionState): boolean => {
  const side = sideOnRoll(s);
  return awaitingDice(s) && side !== null && isClosedOut(s.session.position.points, side);
};

/** What the board draws live: a single typed die is shown alone until the second comes. */
export const livePosition = (s: TranscriptionState): Position =>
  s.pendingDie === null
    ? s.session.position
    : {
        ...s.session.position,
        dice: { ...s.session.position.dice, die1: s.pendingDie, die2: 0, needsToRoll: false, movesCompleted: false },
      };
