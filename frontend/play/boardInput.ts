// What the player's clicks and drags on the board do to the session: the
// control scheme reads a click, the turn entry a drag. The board only says
// where it was touched; nothing reaches the turn while the board takes no input.
import type { InteractionScheme } from '../board/schemes';
import { handlePointer } from '../board/schemes';
import {
  applyStepResult,
  dragSourceSlot,
  dragTargetSlot,
  isTurnComplete,
  moveCheckerToTarget,
} from '../board/turnEntry';
import type { BoardLocation } from '../model';
import { acceptsBoardInput, interactionPhase, positionOf, sideOnRoll, type PlaySession } from './session';

type Session = Pick<PlaySession, 'state' | 'applySession' | 'finalize' | 'roll'>;

/** A click of `gesture` on `slot` (-1 for the dice); the scheme's finalize shortcut ends a complete turn. */
export const clickBoard = (session: Session, scheme: InteractionScheme, gesture: string, slot: number): void => {
  const s = session.state;
  if (!acceptsBoardInput(s)) return;
  const result = handlePointer(s.session, scheme, gesture, slot);
  session.applySession(result.session);
  if (result.shortcut === 'finalize' && isTurnComplete(session.state.session)) void session.finalize();
};

/** A checker dragged from one place to another moves it there when some roll's die allows it. */
export const dragChecker = (session: Session, from: BoardLocation, to: BoardLocation): void => {
  const s = session.state;
  const position = positionOf(s);
  const onRoll = sideOnRoll(s);
  if (!acceptsBoardInput(s) || position.dice.needsToRoll || onRoll === null) return;
  const source = dragSourceSlot(from);
  const target = dragTargetSlot(to, onRoll);
  if (source === undefined || target === undefined) return;
  const step = moveCheckerToTarget(s.session.entry, position.points, onRoll, false, source, target);
  if (step.moves.length === 0) return;
  session.applySession(applyStepResult(s.session, step).session);
};

/** A click on the player's side of the board rolls, or picks the dice up once the play is entered. */
export const clickSide = (session: Session): void => {
  const phase = interactionPhase(session.state);
  if (phase === 'roll') void session.roll();
  else if (phase === 'pickup') void session.finalize();
};
