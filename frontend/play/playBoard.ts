// What the play screen's board is given: what it draws of the turn (arrows,
// dice, whether it takes input) and where its clicks, drags and the cube go.
// A browsed turn is only shown; the dice take clicks while a play is entered.
import type { InteractionScheme } from '../board/schemes';
import type { Arrow, BoardLocation, Side } from '../model';
import { clickBoard, clickSide, dragChecker } from './boardInput';
import {
  interactionPhase,
  matchOver,
  mayAnswerDouble,
  mayOfferDouble,
  positionOf,
  type MatchState,
  type PlaySession,
} from './session';

type Session = Pick<PlaySession, 'state' | 'applySession' | 'finalize' | 'roll' | 'take'>;

export interface PlayBoardView {
  readonly s: MatchState;
  readonly browsing: boolean;
  /** The move arrows shown, and whose they are. */
  readonly arrows: { readonly arrows?: readonly Arrow[]; readonly side?: Side };
  readonly scheme: InteractionScheme;
}

/**
 * The board's inputs for `view`. A click on the cube takes a double offered to
 * the player, or asks `onOfferDouble` to confirm one the player may offer.
 */
export const playBoard = (session: Session, view: PlayBoardView, onOfferDouble: () => void) => {
  const { s, browsing } = view;
  const position = positionOf(s);
  const doubleOffered = mayOfferDouble(s);
  const answering = mayAnswerDouble(s);
  const pointer = (gesture: string, slot: number) => clickBoard(session, view.scheme, gesture, slot);
  return {
    moveArrows: view.arrows.arrows,
    arrowSide: view.arrows.side,
    mode: browsing ? 'display' : 'gameplay',
    checkerSize: 48,
    swapTopBottom: s.localSide === 'top',
    activePlacement: 'bottom',
    diceSwapped: s.session.entry.swapped,
    moveDice: browsing ? undefined : s.session.entry.diceOrder,
    playableDice: browsing || matchOver(s) || s.result || position.dice.needsToRoll ? [] : s.session.entry.diceOrder,
    cubeInteractive: doubleOffered || (answering && s.tutorBusy === null && s.pendingDecision === null),
    sound: true,
    interactionPhase: interactionPhase(s),
    onPointClick: (slot: number, alt: boolean) => pointer(alt ? 'ctrlLeftClick' : 'leftClick', slot),
    onPointRightClick: (slot: number) => pointer('rightClick', slot),
    onPointDoubleClick: (slot: number) => pointer('doubleClick', slot),
    onDiceClick: () => !position.dice.needsToRoll && pointer('diceClick', -1),
    onSideClick: () => clickSide(session),
    onCubeClick: () => {
      if (answering) void session.take();
      else if (doubleOffered) onOfferDouble();
    },
    onCheckerDrag: (from: BoardLocation, to: BoardLocation) => dragChecker(session, from, to),
  };
};
