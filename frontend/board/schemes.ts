// What a gesture on the board does during a turn, under the three
// interaction schemes, and the dispatcher that carries board actions out
// with the turn entry's step operations.
import type { Position } from '../model';
import type { InteractionSchemeId } from './schemeIds';
import {
  applyStepResult,
  fillTargetPoint,
  hasMoreToPlay,
  leftAndRightDie,
  makePoint,
  moveAnyCheckerToTarget,
  moveUsingBothDice,
  moveUsingDie,
  moveUsingFirstUnusedDie,
  playerOnRoll,
  swapDiceOrder,
  undoAllSteps,
  undoLastStep,
  type BoardMove,
  type StepResult,
  type TurnSession,
} from './turnEntry';

export { INTERACTION_SCHEME_IDS, type InteractionSchemeId } from './schemeIds';

export const BOARD_ACTIONS = [
  'MoveUsingFirstUnusedDie',
  'SwapDiceOrder',
  'MakePoint',
  'BeginDrag',
  'Finalize',
  'MoveUsingLeftDie',
  'MoveUsingRightDie',
  'MoveUsingBothDice',
  'MoveAnyCheckerToTarget',
  'FillTargetPoint',
  'FillTargetPointOrSwap',
  'SwapDiceOrderOrFinalize',
  'Undo',
  'UndoAll',
  'OfferDouble',
  'TakeDouble',
  'DropDouble',
  'ToggleAllowIllegal',
] as const;
export type BoardAction = (typeof BOARD_ACTIONS)[number];

export const POINTER_TRIGGERS = [
  'OwnPointLeftClick',
  'OwnPointRightClick',
  'TargetPointDoubleClick',
  'CheckerDrag',
  'DiceClick',
  'OwnPointCtrlLeftClick',
  'TargetPointRightClick',
] as const;
export type PointerTrigger = (typeof POINTER_TRIGGERS)[number];

export const SHORTCUT_RESULTS = ['finalize', 'double', 'take', 'drop', 'illegal-move'] as const;
export type ShortcutResult = (typeof SHORTCUT_RESULTS)[number];

export const POINTER_GESTURES = ['leftClick', 'ctrlLeftClick', 'rightClick', 'doubleClick', 'diceClick'] as const;
export type PointerGesture = (typeof POINTER_GESTURES)[number];

export interface InteractionScheme {
  readonly id: InteractionSchemeId;
  readonly pointer: Readonly<Record<PointerTrigger, BoardAction | null>>;
}

export interface ActionResult {
  readonly session: TurnSession;
  readonly moves: readonly BoardMove[];
  readonly shortcut?: ShortcutResult;
}

const VOSSEL: InteractionScheme = Object.freeze({
  id: 'Vossel',
  pointer: Object.freeze({
    OwnPointLeftClick: 'MoveUsingFirstUnusedDie',
    OwnPointRightClick: 'FillTargetPointOrSwap',
    OwnPointCtrlLeftClick: 'MoveUsingBothDice',
    TargetPointRightClick: 'FillTargetPoint',
    TargetPointDoubleClick: 'MakePoint',
    CheckerDrag: 'BeginDrag',
    DiceClick: 'SwapDiceOrderOrFinalize',
  }),
});

const XG: InteractionScheme = Object.freeze({
  id: 'XG',
  pointer: Object.freeze({
    OwnPointLeftClick: 'MoveUsingLeftDie',
    OwnPointRightClick: 'SwapDiceOrder',
    OwnPointCtrlLeftClick: 'MoveUsingBothDice',
    TargetPointRightClick: null,
    TargetPointDoubleClick: 'MakePoint',
    CheckerDrag: null,
    DiceClick: 'Finalize',
  }),
});

const GNUBG: InteractionScheme = Object.freeze({
  id: 'GNUBG',
  pointer: Object.freeze({
    OwnPointLeftClick: 'MoveUsingLeftDie',
    OwnPointRightClick: 'MoveUsingRightDie',
    OwnPointCtrlLeftClick: null,
    TargetPointRightClick: null,
    TargetPointDoubleClick: null,
    CheckerDrag: 'BeginDrag',
    DiceClick: 'Finalize',
  }),
});

export const interactionSchemes: readonly InteractionScheme[] = Object.freeze([VOSSEL, XG, GNUBG]);

export const schemeById = (id: string | null | undefined): InteractionScheme =>
  id === 'XG' ? XG : id === 'GNUBG' ? GNUBG : VOSSEL;

export const classifyPointer = (position: Position, gesture: string, slot: number): PointerTrigger | undefined => {
  const s = position.points[slot];
  const own = !!s && s.count > 0 && s.owner === position.turn;
  switch (gesture) {
    case 'leftClick':
      return own ? 'OwnPointLeftClick' : undefined;
    case 'ctrlLeftClick':
      return own ? 'OwnPointCtrlLeftClick' : undefined;
    case 'rightClick':
      return own ? 'OwnPointRightClick' : 'TargetPointRightClick';
    case 'doubleClick':
      return 'TargetPointDoubleClick';
    case 'diceClick':
      return 'DiceClick';
    default:
      return undefined;
  }
};

const same = (session: TurnSession, shortcut?: ShortcutResult): ActionResult =>
  shortcut ? { session, moves: [], shortcut } : { session, moves: [] };

export const dispatchBoardAction = (
  session: TurnSession,
  action: string,
  slot: number,
  mover: 'top' | 'bottom',
  allowIllegal: boolean,
): ActionResult => {
  const { entry, position } = session;
  const points = position.points;
  const fold = (r: StepResult): ActionResult => applyStepResult(session, r);
  const { left, right } = leftAndRightDie(position.dice.die1, position.dice.die2, entry.swapped);
  switch (action as BoardAction) {
    case 'MoveUsingFirstUnusedDie':
      return fold(moveUsingFirstUnusedDie(entry, points, mover, allowIllegal, slot));
    case 'MoveUsingLeftDie':
      return fold(moveUsingDie(entry, points, mover, allowIllegal, slot, left));
    case 'MoveUsingRightDie':
      return fold(moveUsingDie(entry, points, mover, allowIllegal, slot, right));
    case 'MoveUsingBothDice':
      return fold(moveUsingBothDice(entry, points, mover, allowIllegal, slot));
    case 'MoveAnyCheckerToTarget':
      return fold(moveAnyCheckerToTarget(entry, points, mover, allowIllegal, slot));
    case 'MakePoint':
      return fold(makePoint(entry, points, mover, allowIllegal, slot));
    case 'FillTargetPoint':
      return fold(fillTargetPoint(entry, points, mover, allowIllegal, slot));
    case 'FillTargetPointOrSwap': {
      const r = fillTargetPoint(entry, points, mover, allowIllegal, slot);
      if (r.moves.length > 0) return fold(r);
      if (!entry.movesCompleted && entry.diceOrder.length > 0 && position.dice.die1 !== position.dice.die2)
        return { session: { ...session, entry: swapDiceOrder(entry) }, moves: [] };
      return fold(r);
    }
    case 'SwapDiceOrder':
      return { session: { ...session, entry: swapDiceOrder(entry) }, moves: [] };
    case 'SwapDiceOrderOrFinalize':
      if (hasMoreToPlay(entry, points, mover)) {
        if (position.dice.die1 === position.dice.die2) return same(session);
        return { session: { ...session, entry: swapDiceOrder(entry) }, moves: [] };
      }
      return same(session, 'finalize');
    case 'Finalize':
      return same(session, 'finalize');
    case 'Undo':
      return fold(undoLastStep(entry, points, mover));
    case 'UndoAll':
      return fold(undoAllSteps(entry, points, mover));
    case 'OfferDouble':
      return same(session, 'double');
    case 'TakeDouble':
      return same(session, 'take');
    case 'DropDouble':
      return same(session, 'drop');
    case 'ToggleAllowIllegal':
      return same(session, 'illegal-move');
    default:
      return same(session);
  }
};

export const handlePointer = (
  session: TurnSession,
  scheme: InteractionScheme,
  gesture: string,
  slot: number,
  allowIllegal = false,
): ActionResult => {
  const mover = playerOnRoll(session.position);
  if (!mover || session.position.dice.needsToRoll) return same(session);
  const trigger = classifyPointer(session.position, gesture, slot);
  if (!trigger) return same(session);
  const action = scheme.pointer[trigger];
  if (!action) return same(session);
  return dispatchBoardAction(session, action, slot, mover, allowIllegal);
};

export const handleBoardAction = (session: TurnSession, action: string, allowIllegal = false): ActionResult => {
  const mover = playerOnRoll(session.position);
  if (!mover) return same(session);
  return dispatchBoardAction(session, action, -1, mover, allowIllegal);
};
