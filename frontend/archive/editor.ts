// The position editor's edits: each takes the edited position and returns a
// new one, so the screen only keeps state and the rules are tested alone.
import { emptyPoints, setSlotCount, type CubeOwner, type Position, type Side, type Turn } from '../model';

export type Decision = 'move' | 'cube';

export const MATCH_LENGTHS = [1, 3, 5, 7, 9, 11, 13, 15, 17, 21] as const;
export const CUBE_VALUES = [1, 2, 4, 8, 16, 32, 64] as const;
const CUBE_CAP = 64;

export const blankPosition = (): Position => ({
  points: emptyPoints(),
  dice: { die1: 1, die2: 1, needsToRoll: false, movesCompleted: false },
  turn: 'bottom',
  cubeValue: 1,
  cubeOwner: 'center',
  bottomScore: 0,
  topScore: 0,
  matchLength: 5,
  crawford: false,
});

/** A side stands one point from the length, so the game may be the Crawford game. */
export const crawfordPossible = (p: Position): boolean =>
  p.matchLength > 0 && (p.bottomScore === p.matchLength - 1 || p.topScore === p.matchLength - 1);

// The Crawford flag is kept only while the checkbox that sets it is shown:
// a hidden flag would still be written into the match identifier.
const withFormat = (p: Position): Position => (p.crawford && !crawfordPossible(p) ? { ...p, crawford: false } : p);

const one = (die: number): number => (die === 0 ? 1 : die);

export const stepDie = (p: Position, index: 1 | 2, direction: 'up' | 'down'): Position => {
  const value = one(index === 1 ? p.dice.die1 : p.dice.die2);
  const next = direction === 'up' ? (value % 6) + 1 : ((value + 4) % 6) + 1;
  const other = one(index === 1 ? p.dice.die2 : p.dice.die1);
  return {
    ...p,
    dice: {
      die1: index === 1 ? next : other,
      die2: index === 2 ? next : other,
      needsToRoll: false,
      movesCompleted: false,
    },
  };
};

export const setDecision = (p: Position, decision: Decision): Position =>
  decision === 'cube'
    ? { ...p, dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false } }
    : { ...p, dice: { die1: one(p.dice.die1), die2: one(p.dice.die2), needsToRoll: false, movesCompleted: false } };

export const decisionOf = (p: Position): Decision => (p.dice.die1 === 0 && p.dice.die2 === 0 ? 'cube' : 'move');

export const setCubeOwner = (p: Position, owner: CubeOwner): Position =>
  owner === 'center' ? { ...p, cubeOwner: owner } : { ...p, cubeOwner: owner, cubeValue: Math.max(2, p.cubeValue) };

export const setCubeValue = (p: Position, value: number): Position =>
  value < 2 ? { ...p, cubeValue: value, cubeOwner: 'center' } : { ...p, cubeValue: value };

/** A click on a side's half of the board's cube. */
export const cubeClick = (p: Position, side: Side): Position => {
  if (p.cubeOwner === 'center') return { ...p, cubeOwner: side, cubeValue: 2 };
  if (p.cubeOwner === side) return { ...p, cubeValue: Math.min(CUBE_CAP, p.cubeValue * 2) };
  const half = Math.floor(p.cubeValue / 2);
  return half <= 1 ? { ...p, cubeOwner: 'center', cubeValue: 1 } : { ...p, cubeValue: half };
};

export const setMoney = (p: Position): Position => ({
  ...p,
  matchLength: 0,
  bottomScore: 0,
  topScore: 0,
  crawford: false,
});

export const setMatchPlay = (p: Position): Position => (p.matchLength > 0 ? p : { ...p, matchLength: 5 });

const clampScore = (score: number, length: number): number => Math.min(Math.max(0, Math.trunc(score)), length - 1);

export const setMatchLength = (p: Position, length: number): Position =>
  withFormat({
    ...p,
    matchLength: length,
    bottomScore: Math.min(p.bottomScore, length - 1),
    topScore: Math.min(p.topScore, length - 1),
  });

/** An entered score, cut to a whole number and kept within the match. */
export const setScore = (p: Position, side: Side, entered: number): Position => {
  const score = Number.isFinite(entered) ? clampScore(entered, p.matchLength) : 0;
  return withFormat(side === 'bottom' ? { ...p, bottomScore: score } : { ...p, topScore: score });
};

export const setCrawford = (p: Position, on: boolean): Position => withFormat({ ...p, crawford: on });

export const setTurn = (p: Position, turn: Turn): Position => ({ ...p, turn });

/** The board's count request under the 15-checker limit, and the notice when it could not be met. */
export const setupChange = (
  p: Position,
  change: { readonly slot: number; readonly player: Side; readonly count: number },
): { position: Position; notice: string | null } => {
  const points = setSlotCount(p.points, change);
  const got = points[change.slot]?.owner === change.player ? points[change.slot].count : 0;
  const short = change.count > 0 && got < change.count;
  return {
    position: { ...p, points },
    notice: short
      ? `${change.player === 'top' ? 'Top' : 'Bottom'} already has all 15 checkers on the board — take one off a point first.`
      : null,
  };
};

/** What the evaluation panel is made anew for: everything but the checkers. */
export const panelKey = (p: Position, decision: Decision): string =>
  `${decision}:${p.dice.die1}-${p.dice.die2}:${p.matchLength}:${p.bottomScore}:${p.topScore}:` +
  `${p.turn}:${p.cubeValue}:${p.cubeOwner}`;
