// What the transcription's board and die keys offer at this moment, read from
// the recorder's state and the turn reviewed.
import type { Side } from '../model';
import { continuationsOf, isTurnComplete } from '../board/turnEntry';
import { awaitingDice, sideOnRoll } from './transcriptionFlags';
import type { TranscriptionState } from './transcriptionState';

export type BoardMode = 'display' | 'setup' | 'gameplay';
export type InputPhase = 'none' | 'pickup' | 'move';

const reviewing = (s: TranscriptionState): boolean => s.browseIndex !== null;

/** The board takes plays, dice and the cube only on the live turn, with no game or double pending. */
export const acceptsInput = (s: TranscriptionState): boolean =>
  s.started && !reviewing(s) && s.res === null && s.doubler === null;

export const boardMode = (s: TranscriptionState): BoardMode =>
  reviewing(s) || !s.started ? 'display' : s.freeEdit ? 'setup' : 'gameplay';

export const inputPhase = (s: TranscriptionState): InputPhase =>
  !acceptsInput(s) || s.session.position.dice.needsToRoll || s.pendingDie !== null
    ? 'none'
    : isTurnComplete(s.session)
      ? 'pickup'
      : 'move';

/** The dice the side on roll can still play, lit on the board. */
export const playableDice = (s: TranscriptionState): readonly number[] => {
  const onRoll: Side | null = sideOnRoll(s);
  return reviewing(s) || s.res !== null || s.freeEdit || s.session.position.dice.needsToRoll || onRoll === null
    ? []
    : continuationsOf(s.session.entry, s.session.position.points, onRoll).dice;
};

/** A reviewed turn, dice entered, or a turn logged gives the evaluation a position to answer. */
export const canAnalyze = (s: TranscriptionState): boolean => {
  const { dice } = s.session.position;
  return reviewing(s) || (dice.die1 > 0 && dice.die2 > 0) || (s.started && s.log.length > 0);
};

export const dieHint = (s: TranscriptionState): string =>
  s.pendingDie !== null
    ? `[${s.pendingDie}] die 2:`
    : awaitingDice(s)
      ? 'Press 1–6 · die 1:'
      : 'Retype to correct · die 1:';
