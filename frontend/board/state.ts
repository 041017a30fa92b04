// The board's whole state without a DOM: what it was told to draw (the
// props) and what it keeps for itself (a drag in progress, the hovered slot,
// the setup box memory). Logic takes this record, so tests need no element.
import {
  emptyPoints,
  startPosition,
  type Arrow,
  type BoardLocation,
  type HomeDirection,
  type Position,
  type Side,
} from '../model';
import { defaultResolvedBindings, type ResolvedBindings } from './bindings';
import type { BoardTheme } from './theme';

export const BOARD_MODES = ['display', 'gameplay', 'setup'] as const;
export type BoardMode = (typeof BOARD_MODES)[number];

export type BoardFit = 'flow' | 'contain';

export interface SetupChange {
  readonly slot: number;
  readonly player: Side;
  readonly count: number;
}

export interface BoardCallbacks {
  onPointClick?: (slot: number, alternate: boolean) => void;
  onPointRightClick?: (slot: number) => void;
  onPointDoubleClick?: (slot: number) => void;
  onDiceClick?: () => void;
  onSideClick?: () => void;
  onCubeClick?: () => void;
  onCheckerDrag?: (from: BoardLocation, to: BoardLocation) => void;
  onSetupChange?: (change: SetupChange) => void;
  onDiceCycle?: (index: 1 | 2, direction: 'up' | 'down') => void;
  onCubeCycle?: (side: Side) => void;
}

/** What a screen tells the board. */
export interface BoardProps extends BoardCallbacks {
  position: Position;
  checkerSize: number;
  showPlayerInfo: boolean;
  showDice: boolean;
  home: HomeDirection;
  swapTopBottom: boolean;
  fit: BoardFit;
  mode: BoardMode;
  activePlacement: Side;
  diceSwapped: boolean;
  cubeInteractive: boolean;
  sound: boolean;
  bindings: ResolvedBindings;
  theme?: Partial<BoardTheme>;
  boardOpacity?: number;
  checkerOpacity?: number;
  pointNumberOpacity?: number;
  topPlayerName?: string;
  bottomPlayerName?: string;
  moveArrows?: readonly Arrow[];
  arrowSide?: Side;
  interactionPhase?: string;
  moveDice?: readonly number[];
  playableDice?: readonly number[];
}

/** A lifted checker; `active` once the pointer has moved far enough. */
export interface DragCurrent {
  readonly from: BoardLocation;
  readonly owner: Side;
  x: number;
  y: number;
  active: boolean;
  readonly startClientX: number;
  readonly startClientY: number;
  readonly pointerId: number;
}

export interface BoxMemory {
  readonly slot: number;
  readonly box: number;
  readonly player: Side;
  readonly result: number;
}

export interface HeadlessState {
  props: BoardProps;
  /** The instance number behind the element ids "bb-<n>-…". */
  readonly instance: number;
  drag: DragCurrent | undefined;
  justDragged: boolean;
  hovered: number | undefined;
  boxMemory: BoxMemory | undefined;
  /** The impossible-position messages last logged, joined by "|". */
  lastImpossible: string;
}

let instances = 0;

const emptyStart = (): Position => ({ ...startPosition(), points: emptyPoints() });

export const defaultProps = (): BoardProps => ({
  position: emptyStart(),
  checkerSize: 48,
  showPlayerInfo: true,
  showDice: true,
  home: 'right',
  swapTopBottom: false,
  fit: 'flow',
  mode: 'display',
  activePlacement: 'bottom',
  diceSwapped: false,
  cubeInteractive: false,
  sound: false,
  bindings: defaultResolvedBindings(),
});

export const defaults = (): HeadlessState => ({
  props: defaultProps(),
  instance: instances++,
  drag: undefined,
  justDragged: false,
  hovered: undefined,
  boxMemory: undefined,
  lastImpossible: '',
});

export type InteractionPhase = 'roll' | 'pickup' | 'move' | string;

export const interactionPhaseOf = (props: BoardProps): InteractionPhase =>
  props.interactionPhase ??
  (props.position.dice.needsToRoll ? 'roll' : props.position.dice.movesCompleted ? 'pickup' : 'move');

/** The side whose zones and marks are laid: Top when Top is on turn, else Bottom. */
export const moverOf = (props: BoardProps): Side => (props.position.turn === 'top' ? 'top' : 'bottom');

export const upperSide = (props: BoardProps): Side => (props.swapTopBottom ? 'bottom' : 'top');
export const lowerSide = (props: BoardProps): Side => (props.swapTopBottom ? 'top' : 'bottom');

export const sameLocation = (a: BoardLocation, b: BoardLocation): boolean =>
  a.kind === b.kind && (a.kind === 'point' ? a.slot === (b as typeof a).slot : a.side === (b as { side: Side }).side);
