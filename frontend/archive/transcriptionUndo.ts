// Taking things back in a transcription, each as the change it makes to the
// state (null where there is nothing to take back): the dice typed, the steps
// played, the whole turn by a reset (which a second reset undoes), and the
// last recorded turn.
import { opponentOf, withDoubleOffered, type Position } from '../model';
import { newTurnSession } from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import { diceAwaiting, type TranscriptionState } from './transcriptionState';
import { canReset, canTakeBack, canUndo, diceUnmoved, live } from './transcriptionFlags';
import { offeredBoard } from './transcriptionResume';

type Change = Partial<TranscriptionState> | null;

/** A die typed alone goes; else dice not yet played from are typed again, the side on roll kept but in the opening. */
export const undoneDice = (s: TranscriptionState): Change => {
  if (s.pendingDie !== null) return { pendingDie: null };
  if (!diceUnmoved(s)) return null;
  const position = { ...s.session.position, dice: diceAwaiting() };
  const opening = s.log.length === 0;
  return {
    resetUndo: null,
    turnStart: null,
    session: newTurnSession(opening ? { ...position, turn: 'none' } : position),
  };
};

/** The last step played goes, or with `all` every step of the turn. */
export const undoneSteps = (s: TranscriptionState, all: boolean): Change => {
  if (!all && !canUndo(s)) return null;
  if (!live(s)) return null;
  return { session: handleBoardAction(s.session, all ? 'UndoAll' : 'Undo', s.freeEdit).session };
};

/** The turn back to the board it began on, before its dice; a reset done before anything else comes back. */
export const resetToggled = (s: TranscriptionState): Change => {
  if (s.resetUndo) {
    const u = s.resetUndo;
    return { session: u.session, turnStart: u.turnStart, pendingDie: u.pendingDie, resetUndo: null };
  }
  if (!canReset(s) || s.turnReset === null) return null;
  return {
    resetUndo: { session: s.session, turnStart: s.turnStart, pendingDie: s.pendingDie },
    session: newTurnSession(s.turnReset),
    turnStart: null,
    pendingDie: null,
  };
};

/**
 * The last recorded turn taken back, with the game's end it made: a cube answer
 * leaves the double waiting again, any other turn its side's dice awaited.
 */
export const takenBack = (s: TranscriptionState): Change => {
  if (!canTakeBack(s)) return null;
  const removed = s.log.at(-1)!;
  const cleared = {
    log: s.log.slice(0, -1),
    evals: s.evals.slice(0, -1),
    res: null,
    matchWinner: null,
    end: null,
    pendingDie: null,
    resetUndo: null,
    turnStart: null,
    banner: null,
  };
  if (removed.action === 'take' || removed.action === 'drop') {
    const before = offeredBoard(s.log, s.log.length - 1);
    return {
      ...cleared,
      session: newTurnSession(withDoubleOffered(before, true)),
      doubler: opponentOf(removed.player),
      beforeDouble: before,
    };
  }
  const position: Position = { ...removed.positionBefore, turn: removed.player, dice: diceAwaiting() };
  return {
    ...cleared,
    session: newTurnSession(position),
    turnReset: position,
    doubler: null,
    beforeDouble: null,
  };
};
