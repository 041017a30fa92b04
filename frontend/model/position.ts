// The board, the rules of one checker step, and the end of a game. Pure
// functions: every operation returns new arrays and records.
import type {
  BoardLocation,
  CrawfordState,
  FreeMoveResult,
  GameResult,
  Points,
  Position,
  ScoreUpdate,
  Side,
  Slot,
  StepCheck,
  StepResult,
  StepTaken,
  TurnRecord,
  WinType,
} from './types';

export const CHECKERS_PER_SIDE = 15;

const EMPTY: Slot = Object.freeze({ owner: null, count: 0 });

export const winMultiplier = (winType: WinType): number =>
  winType === 'single' ? 1 : winType === 'gammon' ? 2 : winType === 'backgammon' ? 3 : 0;

export const emptyPoints = (): Slot[] => new Array<Slot>(26).fill(EMPTY);

export const barSlot = (side: Side): number => (side === 'top' ? 0 : 25);
export const offSlot = (side: Side): number => (side === 'bottom' ? 0 : 25);
export const opponentOf = (side: Side): Side => (side === 'top' ? 'bottom' : 'top');

/** The slot of a side's own point number (1-24; 25 its bar). */
export const slotOfOwnPoint = (side: Side, point: number): number =>
  point === 25 ? barSlot(side) : side === 'bottom' ? point : 25 - point;

const slotWith = (owner: Side, count: number): Slot => (count > 0 ? { owner, count } : EMPTY);

export const startPosition = (): Position => {
  const points = emptyPoints();
  const put = (slot: number, owner: Side, count: number) => {
    points[slot] = { owner, count };
  };
  put(24, 'bottom', 2);
  put(13, 'bottom', 5);
  put(8, 'bottom', 3);
  put(6, 'bottom', 5);
  put(1, 'top', 2);
  put(12, 'top', 5);
  put(17, 'top', 3);
  put(19, 'top', 5);
  return {
    points,
    dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false },
    turn: 'none',
    cubeValue: 1,
    cubeOwner: 'center',
    topScore: 0,
    bottomScore: 0,
    matchLength: 0,
  };
};

const countOn = (points: Points, slot: number, side: Side): number => {
  const s = points[slot];
  return s && s.owner === side ? s.count : 0;
};

const checkersOnBoard = (points: Points, side: Side): number => {
  let n = 0;
  for (let i = 0; i < 26; i++) n += countOn(points, i, side);
  return n;
};

/** Sets one slot to a count of a player's checkers, never past 15 a side. */
export const setSlotCount = (
  points: Points,
  edit: { readonly slot: number; readonly player: Side; readonly count: number },
): Slot[] => {
  const out = points.slice();
  const { slot, player } = edit;
  if (!Number.isInteger(slot) || slot < 0 || slot > 25) return out;
  let asked = Math.floor(edit.count);
  if (!(asked > 0)) {
    out[slot] = EMPTY;
    return out;
  }
  let elsewhere = 0;
  for (let i = 0; i < 26; i++) if (i !== slot) elsewhere += countOn(points, i, player);
  const room = Math.max(0, CHECKERS_PER_SIDE - elsewhere);
  asked = Math.min(asked, room);
  if (asked === 0) return out;
  out[slot] = { owner: player, count: asked };
  return out;
};

/** The editor's drag: only the made-point rule applies. */
export const freeMove = (points: Points, from: BoardLocation, to: BoardLocation): FreeMoveResult => {
  let mover: Side;
  let sourceSlot: number | null = null;
  if (from.kind === 'off') {
    mover = from.side;
    if (borneOffOf(points, mover) <= 0) return { ok: false, reason: 'empty-source' };
  } else {
    sourceSlot = from.kind === 'point' ? from.slot : barSlot(from.side);
    const s = points[sourceSlot];
    if (!s || s.owner === null || s.count <= 0) return { ok: false, reason: 'empty-source' };
    mover = s.owner;
  }
  if (to.kind === 'off') {
    if (sourceSlot === null) return { ok: true, points: points.slice(), hit: false };
    const s = points[sourceSlot];
    return {
      ok: true,
      points: setSlotCount(points, { slot: sourceSlot, player: mover, count: s.count - 1 }),
      hit: false,
    };
  }
  const dest = to.kind === 'point' ? to.slot : barSlot(mover);
  if (!Number.isInteger(dest) || dest < 0 || dest > 25) return { ok: true, points: points.slice(), hit: false };
  if (dest === sourceSlot) return { ok: true, points: points.slice(), hit: false };
  const target = points[dest];
  const other = opponentOf(mover);
  if (target.owner === other && target.count >= 2) return { ok: false, reason: 'made-point' };
  let out: Slot[] =
    sourceSlot === null
      ? points.slice()
      : setSlotCount(points, { slot: sourceSlot, player: mover, count: points[sourceSlot].count - 1 });
  if (target.owner === other && target.count === 1) {
    const bar = barSlot(other);
    out[bar] = { owner: other, count: countOn(out, bar, other) + 1 };
    out[dest] = { owner: mover, count: 1 };
    return { ok: true, points: out, hit: true };
  }
  out = out.slice();
  out[dest] = { owner: mover, count: countOn(out, dest, mover) + 1 };
  return { ok: true, points: out, hit: false };
};

/** [Bottom's pips, Top's pips]. */
export const pipCounts = (points: Points): [number, number] => {
  let bottom = 0;
  let top = 0;
  for (let slot = 1; slot <= 24; slot++) {
    bottom += slot * countOn(points, slot, 'bottom');
    top += (25 - slot) * countOn(points, slot, 'top');
  }
  bottom += 25 * countOn(points, 25, 'bottom');
  top += 25 * countOn(points, 0, 'top');
  return [bottom, top];
};

const borneOffOf = (points: Points, side: Side): number =>
  Math.max(0, CHECKERS_PER_SIDE - checkersOnBoard(points, side));

/** [Bottom's borne-off count, Top's]. */
export const borneOff = (points: Points): [number, number] => [borneOffOf(points, 'bottom'), borneOffOf(points, 'top')];

const entryRange = (side: Side): [number, number] => (side === 'bottom' ? [19, 24] : [1, 6]);

export const isClosedOut = (points: Points, side: Side): boolean => {
  if (countOn(points, barSlot(side), side) < 1) return false;
  const [lo, hi] = entryRange(side);
  const other = opponentOf(side);
  for (let slot = lo; slot <= hi; slot++) if (countOn(points, slot, other) < 2) return false;
  return true;
};

/** The turn of a side that is closed out: no dice to play, the board unchanged. */
export const passRecord = (position: Position, side: Side): TurnRecord => ({
  player: side,
  die1: 0,
  die2: 0,
  action: 'normal',
  notation: '',
  cubeValue: position.cubeValue,
  cubeOwner: position.cubeOwner,
  positionBefore: position,
  positionAfter: position,
});

/** True when the side may bear off: nothing outside its home board, nothing on the bar. */
export const allHome = (points: Points, side: Side): boolean => {
  if (side === 'bottom') {
    for (let slot = 7; slot <= 25; slot++) if (countOn(points, slot, 'bottom') > 0) return false;
    return true;
  }
  for (let slot = 0; slot <= 18; slot++) if (countOn(points, slot, 'top') > 0) return false;
  return true;
};

export const bearOffAllowed = (points: Points, from: number, die: number, side: Side): boolean => {
  if (side === 'bottom') {
    const r = from - die;
    if (r === 0) return true;
    if (r > 0) return false;
    for (let slot = from + 1; slot <= 6; slot++) if (countOn(points, slot, 'bottom') > 0) return false;
    return true;
  }
  const r = from + die;
  if (r === 25) return true;
  if (r < 25) return false;
  for (let slot = 19; slot <= from - 1; slot++) if (countOn(points, slot, 'top') > 0) return false;
  return true;
};

const REFUSED = (from: number): StepCheck => ({
  canMove: false,
  destination: from,
  isBearOff: false,
  isHitCandidate: false,
});

const targetOf = (from: number, die: number, side: Side): number => {
  if (side === 'bottom') return from === 25 ? 25 - die : from - die;
  return from === 0 ? die : from + die;
};

export const checkStep = (
  points: Points,
  from: number,
  die: number,
  side: Side,
  allowIllegal = false,
  skipBarRule = false,
): StepCheck => {
  const bar = barSlot(side);
  if (!allowIllegal && !skipBarRule && countOn(points, bar, side) > 0 && from !== bar) return REFUSED(from);
  const target = targetOf(from, die, side);
  if (target < 1 || target > 24) {
    if (!allowIllegal && !(allHome(points, side) && bearOffAllowed(points, from, die, side))) return REFUSED(from);
    return { canMove: true, destination: offSlot(side), isBearOff: true, isHitCandidate: false };
  }
  const t = points[target];
  const other = opponentOf(side);
  if (!allowIllegal) {
    if (countOn(points, from, side) < 1) return REFUSED(from);
    if (t.owner === other && t.count >= 2) return REFUSED(from);
  }
  // A slot never holds both sides: even with the rules off, a made point
  // cannot be landed on.
  if (t.owner === other && t.count >= 2) return REFUSED(from);
  return {
    canMove: true,
    destination: target,
    isBearOff: false,
    isHitCandidate: t.owner === other && t.count === 1,
  };
};

export const applyStep = (
  points: Points,
  from: number,
  die: number,
  side: Side,
  allowIllegal = false,
  skipBarRule = false,
): StepResult => {
  const check = checkStep(points, from, die, side, allowIllegal, skipBarRule);
  if (!check.canMove || countOn(points, from, side) < 1) {
    return { moved: false, points, destination: from, isHit: false, isBearOff: false };
  }
  const out = points.slice();
  const other = opponentOf(side);
  let isHit = false;
  const dest = check.destination;
  if (!check.isBearOff && out[dest].owner === other && out[dest].count === 1) {
    const bar = barSlot(other);
    out[bar] = { owner: other, count: countOn(out, bar, other) + 1 };
    out[dest] = EMPTY;
    isHit = true;
  }
  out[from] = slotWith(side, out[from].count - 1);
  if (!check.isBearOff) out[dest] = { owner: side, count: countOn(out, dest, side) + 1 };
  return { moved: true, points: out, destination: dest, isHit, isBearOff: check.isBearOff };
};

/** Takes one step back, for the turn entry's undo. */
export const undoStep = (points: Points, step: StepTaken, side: Side): Slot[] => {
  const out = points.slice();
  if (!step.isBearOff) {
    const s = out[step.to];
    if (s && s.count > 0) out[step.to] = slotWith(s.owner ?? side, s.count - 1);
  }
  out[step.from] = { owner: side, count: countOn(out, step.from, side) + 1 };
  if (step.isHit) {
    const other = opponentOf(side);
    const bar = barSlot(other);
    const onBar = countOn(out, bar, other);
    if (onBar > 0) {
      out[bar] = slotWith(other, onBar - 1);
      out[step.to] = { owner: other, count: countOn(out, step.to, other) + 1 };
    }
  }
  return out;
};

/** True when every checker of the side on its bar can enter using some of the dice. */
export const canClearBar = (points: Points, side: Side, dice: readonly number[]): boolean => {
  const bar = barSlot(side);
  if (countOn(points, bar, side) === 0) return true;
  const tried = new Set<number>();
  for (let i = 0; i < dice.length; i++) {
    const die = dice[i];
    if (tried.has(die)) continue;
    tried.add(die);
    const step = applyStep(points, bar, die, side);
    if (!step.moved) continue;
    const rest = dice.slice(0, i).concat(dice.slice(i + 1));
    if (canClearBar(step.points, side, rest)) return true;
  }
  return false;
};

export const hasContact = (points: Points): boolean => {
  if ((points[25]?.count ?? 0) > 0 || (points[0]?.count ?? 0) > 0) return true;
  let b = 0;
  let t = 0;
  for (let slot = 24; slot >= 1; slot--)
    if (countOn(points, slot, 'bottom') > 0) {
      b = slot;
      break;
    }
  for (let slot = 1; slot <= 24; slot++)
    if (countOn(points, slot, 'top') > 0) {
      t = slot;
      break;
    }
  if (b === 0 || t === 0) return false;
  return b > t;
};

export const allInHome = (points: Points, side: Side): boolean => {
  if (countOn(points, barSlot(side), side) > 0) return false;
  const [lo, hi] = side === 'bottom' ? [1, 6] : [19, 24];
  for (let slot = 1; slot <= 24; slot++) {
    if ((slot < lo || slot > hi) && countOn(points, slot, side) > 0) return false;
  }
  return true;
};

export const isRaceBearOff = (points: Points, side: Side): boolean => !hasContact(points) && allInHome(points, side);

export const winnerOf = (points: Points): Side | null => {
  const [bottom, top] = borneOff(points);
  if (bottom >= CHECKERS_PER_SIDE) return 'bottom';
  if (top >= CHECKERS_PER_SIDE) return 'top';
  return null;
};

export const winTypeOf = (points: Points, winner: Side): WinType => {
  const loser = opponentOf(winner);
  if (borneOffOf(points, loser) >= 1) return 'single';
  const [lo, hi] = winner === 'bottom' ? [1, 6] : [19, 24];
  if (countOn(points, barSlot(loser), loser) > 0) return 'backgammon';
  for (let slot = lo; slot <= hi; slot++) if (countOn(points, slot, loser) > 0) return 'backgammon';
  return 'gammon';
};

export const winTypeForPoints = (points: number, cubeValue: number): WinType => {
  const ratio = points / Math.max(1, cubeValue);
  return ratio === 1 ? 'single' : ratio === 2 ? 'gammon' : ratio === 3 ? 'backgammon' : 'none';
};

export const gameResult = (position: Position): GameResult | null => {
  const winner = winnerOf(position.points);
  if (winner === null) return null;
  const winType = winTypeOf(position.points, winner);
  return { winner, winType, points: winMultiplier(winType) * Math.max(1, position.cubeValue) };
};

export const applyGameResult = (position: Position, result: GameResult): ScoreUpdate => {
  const length = position.matchLength;
  let bottomScore = position.bottomScore + (result.winner === 'bottom' ? result.points : 0);
  let topScore = position.topScore + (result.winner === 'top' ? result.points : 0);
  if (length > 0) {
    bottomScore = Math.min(bottomScore, length);
    topScore = Math.min(topScore, length);
  }
  const matchWinner: Side | null =
    length > 0 && bottomScore >= length ? 'bottom' : length > 0 && topScore >= length ? 'top' : null;
  return { bottomScore, topScore, matchOver: matchWinner !== null, matchWinner };
};

export const isCrawfordGame = (
  matchLength: number,
  bottomScore: number,
  topScore: number,
  crawfordPlayed: boolean,
): boolean => {
  if (matchLength <= 0 || crawfordPlayed) return false;
  return bottomScore === matchLength - 1 || topScore === matchLength - 1;
};

export const nextCrawford = (position: Position, crawfordPlayed: boolean): CrawfordState => {
  const played = crawfordPlayed || position.crawford === true;
  return {
    crawford: isCrawfordGame(position.matchLength, position.bottomScore, position.topScore, played),
    crawfordPlayed: played,
  };
};
