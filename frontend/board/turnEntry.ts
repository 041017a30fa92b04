// The steps of one turn as the player enters them, one checker at a time and
// in any order. Every operation is pure: it returns new values and a refused
// step gives its inputs back with no moves. Legality comes from the model's
// step sequences; nothing here decides a rule of its own.
import {
  applyStep,
  barSlot,
  boardKey,
  canClearBar,
  checkStep,
  formatMove,
  legalPlays,
  nextSteps,
  offSlot,
  undoStep,
  type BoardLocation,
  type NextSteps,
  type PlayMove,
  type Points,
  type Position,
  type Side,
  type StepResult as MadeStep,
} from '../model';

export interface AppliedStep {
  readonly from: number;
  /** The mover's off slot for a bear-off. */
  readonly to: number;
  /** 1-6; 0 marks a step that carries no die and gives none back on undo. */
  readonly die: number;
  readonly isHit: boolean;
  readonly isBearOff: boolean;
}

export interface TurnEntryState {
  /** The dice still to play, in the order they are tried. */
  readonly diceOrder: readonly number[];
  readonly applied: readonly AppliedStep[];
  readonly swapped: boolean;
  readonly movesCompleted: boolean;
}

export interface TurnSession {
  readonly position: Position;
  readonly entry: TurnEntryState;
}

/** One checker step just made. */
export interface BoardMove extends AppliedStep {
  readonly player: Side;
}

export interface StepResult {
  readonly state: TurnEntryState;
  readonly points: Points;
  readonly moves: readonly BoardMove[];
}

export const emptyEntry: TurnEntryState = Object.freeze({
  diceOrder: Object.freeze([]) as readonly number[],
  applied: Object.freeze([]) as readonly AppliedStep[],
  swapped: false,
  movesCompleted: false,
});

const sortDice = (dice: readonly number[], swapped: boolean): number[] =>
  [...dice].sort((a, b) => (swapped ? a - b : b - a));

export const newEntryForDice = (d1: number, d2: number): TurnEntryState => ({
  diceOrder: sortDice(d1 === d2 ? [d1, d1, d1, d1] : [d1, d2], false),
  applied: [],
  swapped: false,
  movesCompleted: false,
});

export const newTurnSession = (position: Position): TurnSession => ({ position, entry: emptyEntry });

export const playerOnRoll = (position: Position): Side | undefined =>
  position.turn === 'top' || position.turn === 'bottom' ? position.turn : undefined;

export const swapDiceOrder = (entry: TurnEntryState): TurnEntryState => ({
  ...entry,
  swapped: !entry.swapped,
  diceOrder: sortDice(entry.diceOrder, !entry.swapped),
});

export const leftAndRightDie = (die1: number, die2: number, swapped: boolean): { left: number; right: number } => {
  const hi = Math.max(die1, die2);
  const lo = Math.min(die1, die2);
  return swapped ? { left: lo, right: hi } : { left: hi, right: lo };
};

const countOf = (points: Points, slot: number, side: Side): number => {
  const s = points[slot];
  return s && s.owner === side ? s.count : 0;
};

const withoutOne = (dice: readonly number[], die: number): number[] => {
  const i = dice.indexOf(die);
  return i < 0 ? [...dice] : [...dice.slice(0, i), ...dice.slice(i + 1)];
};

const unchanged = (state: TurnEntryState, points: Points): StepResult => ({ state, points, moves: [] });

/** The entry after steps made with some dice, the rest left in `dice`. */
const afterSteps = (entry: TurnEntryState, dice: readonly number[], steps: readonly AppliedStep[]): TurnEntryState => ({
  ...entry,
  diceOrder: dice,
  applied: [...entry.applied, ...steps],
  movesCompleted: dice.length === 0,
});

/** The entry's record of a step the board has just made. */
const stepOf = (from: number, die: number, made: MadeStep, mover: Side): AppliedStep => ({
  from,
  to: made.isBearOff ? offSlot(mover) : made.destination,
  die,
  isHit: made.isHit,
  isBearOff: made.isBearOff,
});

/** The result of steps made with some dice, the rest left in `dice`. */
const resultOfSteps = (
  entry: TurnEntryState,
  dice: readonly number[],
  steps: readonly AppliedStep[],
  points: Points,
  mover: Side,
): StepResult => ({
  state: afterSteps(entry, dice, steps),
  points,
  moves: steps.map((s) => ({ ...s, player: mover })),
});

/** The first result of trying each distinct die, in the order given. */
const firstByDistinctDie = (
  dice: readonly number[],
  attempt: (die: number) => StepResult | undefined,
): StepResult | undefined => {
  const tried = new Set<number>();
  for (const die of dice) {
    if (tried.has(die)) continue;
    tried.add(die);
    const r = attempt(die);
    if (r) return r;
  }
  return undefined;
};

/** A board slot of a `PlayMove` source: 25 stands for the mover's bar. */
const slotOfPlaySource = (from: number, mover: Side): number => (from === 25 ? barSlot(mover) : from);

export const positionBeforeTurn = (entry: TurnEntryState, points: Points, mover: Side): Points => {
  let out: Points = points;
  for (let i = entry.applied.length - 1; i >= 0; i--) out = undoStep(out, entry.applied[i], mover);
  return out;
};

export const rollOfEntry = (entry: TurnEntryState): [number, number] => {
  const all = [...entry.applied.map((s) => s.die), ...entry.diceOrder].filter((d) => d !== 0);
  if (all.length === 0) return [0, 0];
  const distinct: number[] = [];
  for (const d of all) if (!distinct.includes(d)) distinct.push(d);
  if (distinct.length === 1) return [distinct[0], distinct[0]];
  return [distinct[0], distinct[1]];
};

const NO_CONTINUATION: NextSteps = { moves: [], dice: [] };

export const continuationsOf = (entry: TurnEntryState, points: Points, mover: Side): NextSteps => {
  const [d1, d2] = rollOfEntry(entry);
  if (d1 === 0 || d2 === 0) return NO_CONTINUATION;
  return nextSteps(positionBeforeTurn(entry, points, mover), mover, d1, d2, points, entry.applied.length);
};

export const acceptsStep = (entry: TurnEntryState, points: Points, mover: Side, from: number, die: number): boolean =>
  continuationsOf(entry, points, mover).moves.some((m) => m.from === from && m.die === die);

export const hasMoreToPlay = (entry: TurnEntryState, points: Points, mover: Side): boolean =>
  entry.diceOrder.length > 0 && continuationsOf(entry, points, mover).moves.length > 0;

/** One step with one die, under the bar waiver and (unless switched off) the acceptance rule. */
const singleDieStep = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  from: number,
  die: number,
  allowIllegal: boolean,
  landsOn?: (dest: number, isBearOff: boolean) => boolean,
): StepResult | undefined => {
  if (!entry.diceOrder.includes(die)) return undefined;
  const rest = withoutOne(entry.diceOrder, die);
  const waive = canClearBar(points, mover, rest);
  const check = checkStep(points, from, die, mover, allowIllegal, waive);
  if (!check.canMove) return undefined;
  if (landsOn && !landsOn(check.destination, check.isBearOff)) return undefined;
  if (!allowIllegal && !acceptsStep(entry, points, mover, from, die)) return undefined;
  const made = applyStep(points, from, die, mover, allowIllegal, waive);
  if (!made.moved) return undefined;
  return resultOfSteps(entry, rest, [stepOf(from, die, made, mover)], made.points, mover);
};

export const moveUsingFirstUnusedDie = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  from: number,
): StepResult => {
  if (entry.diceOrder.length === 0 || countOf(points, from, mover) < 1) return unchanged(entry, points);
  return (
    firstByDistinctDie(entry.diceOrder, (die) => singleDieStep(entry, points, mover, from, die, allowIllegal)) ??
    unchanged(entry, points)
  );
};

export const moveUsingDie = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  from: number,
  die: number,
): StepResult => {
  if (!(die > 0) || !entry.diceOrder.includes(die) || countOf(points, from, mover) < 1) return unchanged(entry, points);
  return singleDieStep(entry, points, mover, from, die, allowIllegal) ?? unchanged(entry, points);
};

/** The mover's sources, the bar first and then from the farthest back. */
const sourcesOf = (points: Points, mover: Side): number[] => {
  const out: number[] = [];
  const bar = barSlot(mover);
  if (countOf(points, bar, mover) > 0) out.push(bar);
  for (let i = 0; i < 24; i++) {
    const slot = mover === 'bottom' ? 24 - i : 1 + i;
    if (countOf(points, slot, mover) > 0) out.push(slot);
  }
  return out;
};

export const moveAnyCheckerToTarget = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  target: number,
): StepResult => {
  for (const from of sourcesOf(points, mover)) {
    const r = firstByDistinctDie(entry.diceOrder, (die) =>
      singleDieStep(entry, points, mover, from, die, allowIllegal, (dest) => dest === target),
    );
    if (r) return r;
  }
  return unchanged(entry, points);
};

export const repeatToTarget = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  target: number,
  n: number,
): StepResult => {
  let state = entry;
  let board = points;
  const moves: BoardMove[] = [];
  for (let i = 0; i < n; i++) {
    const r = moveAnyCheckerToTarget(state, board, mover, allowIllegal, target);
    if (r.moves.length === 0) break;
    state = r.state;
    board = r.points;
    moves.push(...r.moves);
  }
  return { state, points: board, moves };
};

/** The dice runs a two-dice gesture tries: a double's longest run first, else both orders. */
const diceSequences = (dice: readonly number[]): number[][] => {
  if (dice.length === 0) return [];
  if (dice.every((d) => d === dice[0])) {
    const out: number[][] = [];
    for (let n = dice.length; n >= 2; n--) out.push(Array.from({ length: n }, () => dice[0]));
    return out;
  }
  if (dice.length < 2) return [];
  return [
    [dice[0], dice[1]],
    [dice[1], dice[0]],
  ];
};

/** One checker moved along `sequence`; when `target` is given, the last step must land there. */
export const applyDiceSequence = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  source: number,
  sequence: readonly number[],
  target?: number,
): StepResult | undefined => {
  let dice = [...entry.diceOrder];
  let board = points;
  let at = source;
  const steps: AppliedStep[] = [];
  for (let i = 0; i < sequence.length; i++) {
    const die = sequence[i];
    if (!dice.includes(die)) return undefined;
    const check = checkStep(board, at, die, mover, allowIllegal, false);
    if (!check.canMove) return undefined;
    const last = i === sequence.length - 1;
    if (!last && check.isBearOff) return undefined;
    const made = applyStep(board, at, die, mover, allowIllegal, false);
    if (!made.moved) return undefined;
    const step = stepOf(at, die, made, mover);
    if (last && target !== undefined && step.to !== target) return undefined;
    steps.push(step);
    dice = withoutOne(dice, die);
    board = made.points;
    at = step.to;
  }
  return resultOfSteps(entry, dice, steps, board, mover);
};

export const moveCheckerToTarget = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  from: number,
  target: number,
): StepResult => {
  if (entry.diceOrder.length === 0) return unchanged(entry, points);
  const off = offSlot(mover);
  const single = firstByDistinctDie(entry.diceOrder, (die) =>
    singleDieStep(entry, points, mover, from, die, allowIllegal, (dest, isBearOff) =>
      target === off ? isBearOff : dest === target && !isBearOff,
    ),
  );
  if (single) return single;
  if (entry.diceOrder.length >= 2 && target !== off) {
    for (const seq of diceSequences(entry.diceOrder)) {
      const r = applyDiceSequence(entry, points, mover, allowIllegal, from, seq, target);
      if (r) return r;
    }
  }
  return unchanged(entry, points);
};

export const moveUsingBothDice = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  from: number,
): StepResult => {
  if (entry.diceOrder.length < 2 || countOf(points, from, mover) < 1) return unchanged(entry, points);
  const [a, b] = entry.diceOrder;
  // The first step may not bear off; the second may end anywhere.
  for (const seq of [
    [a, b],
    [b, a],
  ]) {
    const r = applyDiceSequence(entry, points, mover, allowIllegal, from, seq);
    if (r) return r;
  }
  return unchanged(entry, points);
};

export const makePoint = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  target: number,
): StepResult => {
  const needed = Math.max(0, 2 - countOf(points, target, mover));
  if (needed === 0 || entry.diceOrder.length < needed) return unchanged(entry, points);
  const r = repeatToTarget(entry, points, mover, allowIllegal, target, needed);
  return r.moves.length >= needed ? r : unchanged(entry, points);
};

export const fillTargetPoint = (
  entry: TurnEntryState,
  points: Points,
  mover: Side,
  allowIllegal: boolean,
  target: number,
): StepResult => {
  if (target === offSlot(mover))
    return repeatToTarget(entry, points, mover, allowIllegal, target, entry.diceOrder.length);
  const times = countOf(points, target, mover) === 0 ? 2 : 1;
  const r = repeatToTarget(entry, points, mover, allowIllegal, target, times);
  if (r.moves.length > 0) return r;
  if (entry.diceOrder.length >= 2) {
    for (const seq of diceSequences(entry.diceOrder)) {
      const sum = seq.reduce((a, b) => a + b, 0);
      // Past the far end lies the mover's own bar: 25 for Bottom, 0 for Top.
      const source = mover === 'bottom' ? target + sum : target - sum;
      const valid = (source >= 1 && source <= 24) || source === barSlot(mover);
      if (!valid || countOf(points, source, mover) < 1) continue;
      const s = applyDiceSequence(entry, points, mover, allowIllegal, source, seq, target);
      if (s) return s;
    }
  }
  return unchanged(entry, points);
};

export const undoLastStep = (entry: TurnEntryState, points: Points, mover: Side): StepResult => {
  if (entry.applied.length === 0) return unchanged(entry, points);
  const last = entry.applied[entry.applied.length - 1];
  const back = undoStep(points, last, mover);
  const dice = last.die > 0 ? sortDice([...entry.diceOrder, last.die], entry.swapped) : [...entry.diceOrder];
  return {
    state: { ...entry, diceOrder: dice, applied: entry.applied.slice(0, -1), movesCompleted: false },
    points: back,
    moves: [],
  };
};

export const undoAllSteps = (entry: TurnEntryState, points: Points, mover: Side): StepResult => {
  let state = entry;
  let board = points;
  while (state.applied.length > 0) {
    const r = undoLastStep(state, board, mover);
    if (r.state.applied.length === state.applied.length) break;
    state = r.state;
    board = r.points;
  }
  return { state, points: board, moves: [] };
};

export const applyStepResult = (
  session: TurnSession,
  result: StepResult,
): { session: TurnSession; moves: readonly BoardMove[] } => ({
  session: {
    position: {
      ...session.position,
      points: result.points,
      dice: { ...session.position.dice, movesCompleted: result.state.movesCompleted },
    },
    entry: result.state,
  },
  moves: result.moves,
});

export const isTurnComplete = (session: TurnSession): boolean => {
  const mover = playerOnRoll(session.position);
  if (!mover || session.position.dice.needsToRoll) return false;
  return !hasMoreToPlay(session.entry, session.position.points, mover);
};

export const setTurnDice = (session: TurnSession, die1: number, die2: number): TurnSession => {
  let mover: Side;
  if (session.position.turn === 'none') {
    if (die1 === die2) return session;
    mover = die1 > die2 ? 'bottom' : 'top';
  } else {
    mover = session.position.turn;
  }
  return {
    position: {
      ...session.position,
      turn: mover,
      dice: { die1, die2, needsToRoll: false, movesCompleted: false },
    },
    entry: newEntryForDice(die1, die2),
  };
};

/** A whole play that cannot be made on the board it was meant for. */
export class WholePlayError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'WholePlayError';
  }
}

/**
 * Applies a complete play made elsewhere (a bot's, a peer's; no moves for a
 * pass). A move that cannot be made throws: skipping it would leave this
 * board different from the one the play was made on.
 */
export const applyWholePlay = (session: TurnSession, moves: readonly PlayMove[]): TurnSession => {
  const mover = playerOnRoll(session.position);
  if (!mover) return session;
  let board = session.position.points;
  const applied: AppliedStep[] = [];
  moves.forEach((m, i) => {
    const from = slotOfPlaySource(m.from, mover);
    const made = applyStep(board, from, m.die, mover, false, false);
    if (!made.moved)
      throw new WholePlayError(
        `move ${i + 1} of the play (${m.from}/${m.to} with a ${m.die}) cannot be made on this board`,
      );
    applied.push(stepOf(from, m.die, made, mover));
    board = made.points;
  });
  return {
    position: { ...session.position, points: board, dice: { ...session.position.dice, movesCompleted: true } },
    entry: { diceOrder: [], applied, swapped: false, movesCompleted: true },
  };
};

/** The `PlayMove` form of entered steps, in the order entered. */
export const playMovesOfSteps = (steps: readonly AppliedStep[], mover: Side): PlayMove[] =>
  steps.map((s) => ({
    from: s.from === barSlot(mover) ? 25 : s.from,
    to: s.isBearOff ? 0 : s.to,
    die: s.die,
  }));

const replayFrom = (points: Points, mover: Side, moves: readonly PlayMove[]): Points | undefined => {
  let board = points;
  for (const m of moves) {
    const made = applyStep(board, slotOfPlaySource(m.from, mover), m.die, mover);
    if (!made.moved) return undefined;
    board = made.points;
  }
  return board;
};

/**
 * The play that the entered steps complete, as the legal play's own moves,
 * in an order that can be replayed move by move (the bar first). Steps may be
 * entered in another order (a checker moved before one entered from the bar),
 * and passing that order on would lose a move on a board that replays it.
 * Nothing when the steps reach no legal play's board.
 */
export const completedPlay = (session: TurnSession): PlayMove[] | undefined => {
  const mover = playerOnRoll(session.position);
  if (!mover) return undefined;
  // The roll as it was put into the turn, so the answer is that roll's own list of plays.
  const dice = session.position.dice;
  const [d1, d2] = dice.die1 > 0 && dice.die2 > 0 ? [dice.die1, dice.die2] : rollOfEntry(session.entry);
  const before = positionBeforeTurn(session.entry, session.position.points, mover);
  if (d1 === 0 || d2 === 0) return session.entry.applied.length === 0 ? [] : undefined;
  const plays = legalPlays(before, mover, d1, d2);
  if (plays.length === 0) return session.entry.applied.length === 0 ? [] : undefined;
  const key = boardKey(session.position.points, mover);
  for (const play of plays) {
    const reached = replayFrom(before, mover, play.moves);
    if (reached && boardKey(reached, mover) === key) return play.moves.map((m) => ({ ...m }));
  }
  return undefined;
};

/** The notation of the entered steps; the writer orders the paths itself (the bar first). */
export const notationOfSteps = (pointsBefore: Points, mover: Side, applied: readonly AppliedStep[]): string => {
  if (applied.length === 0) return '';
  const moves = playMovesOfSteps(applied, mover);
  return formatMove(pointsBefore, mover, { moves });
};

export const dragSourceSlot = (location: BoardLocation): number | undefined =>
  location.kind === 'point' ? location.slot : location.kind === 'bar' ? barSlot(location.side) : undefined;

export const dragTargetSlot = (location: BoardLocation, mover: Side): number | undefined =>
  location.kind === 'point' ? location.slot : location.kind === 'off' ? offSlot(mover) : undefined;

export const boardPointOf = (point: number, moverCode: 0 | 1): number =>
  point === 25 || point === 0 ? point : moverCode === 0 ? point : 25 - point;
