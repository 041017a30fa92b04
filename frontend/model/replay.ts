// Replaying matches given in notation, and the board that draws arrows and
// rewrites notation checker by checker. The replay trusts its input; the
// strict .mat import checks every turn against the rules before this runs.
import { parseMove, pointLabel } from './notation';
import { emptyPoints, isCrawfordGame } from './position';
import type {
  Arrow,
  CubeOwner,
  MatGame,
  MatchHeader,
  MatMatch,
  MatTurn,
  Mutable,
  PlayerNumber,
  Points,
  Position,
  ReplayGame,
  ReplayMatch,
  Side,
  Slot,
  TurnRecord,
} from './types';

export interface AppliedMove {
  readonly applied: boolean;
  readonly fromSlot: number;
  readonly toSlot: number;
  readonly fromBar: boolean;
  readonly toOff: boolean;
  readonly isHit: boolean;
}

export const sideOfPlayer = (player: PlayerNumber): Side => (player === 0 ? 'bottom' : 'top');
export const playerOfSide = (side: Side): PlayerNumber => (side === 'bottom' ? 0 : 1);

/** A board of signed counts (Bottom positive, Top negative) that applies notation without checking legality. */
export class ReplayBoard {
  board: number[] = new Array<number>(26).fill(0);
  bottomBar = 0;
  topBar = 0;
  cubeValue = 1;
  cubeOwnerCode = 0;

  initStartingPosition(): void {
    this.board = new Array<number>(26).fill(0);
    const b = this.board;
    b[24] = 2;
    b[13] = 5;
    b[8] = 3;
    b[6] = 5;
    b[1] = -2;
    b[12] = -5;
    b[17] = -3;
    b[19] = -5;
    this.bottomBar = 0;
    this.topBar = 0;
    this.cubeValue = 1;
    this.cubeOwnerCode = 0;
  }

  loadPoints(points: Points): void {
    this.board = new Array<number>(26).fill(0);
    for (let slot = 1; slot <= 24; slot++) {
      const s = points[slot];
      if (!s || s.owner === null) continue;
      this.board[slot] = s.owner === 'bottom' ? s.count : -s.count;
    }
    this.bottomBar = points[25]?.owner === 'bottom' ? points[25].count : 0;
    this.topBar = points[0]?.owner === 'top' ? points[0].count : 0;
  }

  /**
   * Moves one checker, `from` and `to` in the mover's own numbers. A move the
   * board cannot make (no checker to move, or a made point in the way) is
   * skipped and reported with `applied` false, so the board never holds both
   * sides on a point or a negative count.
   */
  applyMove(from: number, to: number, player: PlayerNumber): AppliedMove {
    const sign = player === 0 ? 1 : -1;
    const conv = (p: number) => (p === 25 || p === 0 ? p : player === 0 ? p : 25 - p);
    const fromBar = from === 25;
    const toOff = to === 0;
    const destination = conv(to);
    const barSlot = player === 0 ? 25 : 0;
    const skipped: AppliedMove = {
      applied: false,
      fromSlot: fromBar ? barSlot : conv(from),
      toSlot: destination,
      fromBar,
      toOff,
      isHit: false,
    };
    let source = fromBar ? barSlot : conv(from);
    if (fromBar) {
      if ((player === 0 ? this.bottomBar : this.topBar) <= 0) return skipped;
    } else {
      if (source < 1 || source > 24) return skipped;
      if (this.board[source] * sign <= 0) {
        // The text names the last leg of a longer move: find the checker
        // further back along its line. Off lies beyond the mover's home
        // board, which is slot 25 for Top.
        const target = toOff ? (player === 0 ? 0 : 25) : destination;
        const s = source - target;
        let found = -1;
        if (s !== 0) {
          for (let p = source + s; p >= 1 && p <= 24; p += s) {
            if (this.board[p] * sign > 0) {
              found = p;
              break;
            }
          }
        }
        if (found < 0) return skipped;
        source = found;
      }
    }
    if (!toOff && (destination < 1 || destination > 24 || this.board[destination] * -sign >= 2)) {
      return { ...skipped, fromSlot: fromBar ? barSlot : source };
    }
    if (fromBar) {
      if (player === 0) this.bottomBar--;
      else this.topBar--;
    } else {
      this.board[source] -= sign;
    }
    let isHit = false;
    if (!toOff) {
      if (this.board[destination] === -sign) {
        this.board[destination] = 0;
        if (player === 0) this.topBar++;
        else this.bottomBar++;
        isHit = true;
      }
      this.board[destination] += sign;
    }
    return { applied: true, fromSlot: fromBar ? barSlot : source, toSlot: destination, fromBar, toOff, isHit };
  }

  applyDouble(value: number): void {
    this.cubeValue = value;
  }

  applyTake(player: PlayerNumber): void {
    this.cubeOwnerCode = player === 0 ? 1 : 2;
  }

  get cubeOwner(): CubeOwner {
    return this.cubeOwnerCode === 1 ? 'bottom' : this.cubeOwnerCode === 2 ? 'top' : 'center';
  }

  toPoints(): Slot[] {
    const points = emptyPoints();
    for (let slot = 1; slot <= 24; slot++) {
      const v = this.board[slot];
      if (v > 0) points[slot] = { owner: 'bottom', count: v };
      else if (v < 0) points[slot] = { owner: 'top', count: -v };
    }
    if (this.bottomBar > 0) points[25] = { owner: 'bottom', count: this.bottomBar };
    if (this.topBar > 0) points[0] = { owner: 'top', count: this.topBar };
    return points;
  }
}

/** How a turn changes the board. The default trusts the turn and skips what the board cannot do. */
export type TurnOnBoard<T extends MatTurn> = (board: ReplayBoard, turn: T, index: number) => void;

export const applyTurn: TurnOnBoard<MatTurn> = (board, turn) => {
  if (turn.action === 'normal') {
    for (const m of turn.moves) board.applyMove(m.from, m.to, turn.player);
  } else if (turn.action === 'double') {
    board.applyDouble(turn.cubeValue ?? board.cubeValue * 2);
  } else if (turn.action === 'take') {
    board.applyTake(turn.player);
  }
};

export const replayGame = <T extends MatTurn>(
  game: Omit<MatGame, 'turns'> & { readonly turns: readonly T[] },
  matchLength: number,
  crawford: boolean,
  onBoard: TurnOnBoard<T> = applyTurn,
): ReplayGame => {
  const board = new ReplayBoard();
  board.initStartingPosition();
  const snapshot = (side: Side, die1: number, die2: number, movesCompleted: boolean): Position => ({
    points: board.toPoints(),
    dice: { die1, die2, needsToRoll: false, movesCompleted },
    turn: side,
    cubeValue: board.cubeValue,
    cubeOwner: board.cubeOwner,
    topScore: game.score2Before,
    bottomScore: game.score1Before,
    matchLength,
    crawford,
  });
  const turns: TurnRecord[] = game.turns.map((turn, index) => {
    const side = sideOfPlayer(turn.player);
    const die1 = turn.die1 ?? 0;
    const die2 = turn.die2 ?? 0;
    const positionBefore = snapshot(side, die1, die2, false);
    onBoard(board, turn, index);
    const positionAfter = snapshot(side, die1, die2, true);
    // Filled in key by key: conditional spreads make slow objects, and a long
    // match has thousands of turns.
    const record: Mutable<TurnRecord> = { player: side } as Mutable<TurnRecord>;
    if (turn.die1 !== undefined) record.die1 = turn.die1;
    if (turn.die2 !== undefined) record.die2 = turn.die2;
    record.action = turn.action;
    if (turn.notation !== undefined) record.notation = turn.notation;
    record.cubeValue = board.cubeValue;
    record.cubeOwner = board.cubeOwner;
    record.positionBefore = positionBefore;
    record.positionAfter = positionAfter;
    return record;
  });
  return {
    gameNumber: game.gameNumber,
    turns,
    ...(game.winnerPlayer !== undefined ? { winner: sideOfPlayer(game.winnerPlayer) } : {}),
    ...(game.pointsWon !== undefined ? { pointsWon: game.pointsWon } : {}),
  };
};

/** One Crawford flag per game: at most one game of a match is the Crawford game. */
export const crawfordFlags = (match: MatMatch): boolean[] => {
  let played = false;
  return match.games.map((g) => {
    const flag = isCrawfordGame(match.matchLength, g.score1Before, g.score2Before, played);
    if (flag) played = true;
    return flag;
  });
};

/** The fields of a `MatchHeader`. */
export const MATCH_HEADER_FIELDS = ['event', 'site', 'round', 'annotator', 'eventDate'] as const;

/** The header fields of a match that hold text; a blank one is left out. */
export const matchHeader = (source: MatchHeader): MatchHeader => {
  const header: Mutable<MatchHeader> = {};
  for (const field of MATCH_HEADER_FIELDS) {
    const value = source[field];
    if (typeof value === 'string' && value.trim() !== '') header[field] = value.trim();
  }
  return header;
};

export const replayMatch = (match: MatMatch): ReplayMatch => {
  const flags = crawfordFlags(match);
  return {
    matchLength: match.matchLength,
    ...(match.player1 !== undefined ? { player1: match.player1 } : {}),
    ...(match.player2 !== undefined ? { player2: match.player2 } : {}),
    ...matchHeader(match),
    games: match.games.map((g, i) => replayGame(g, match.matchLength, flags[i])),
  };
};

export const applyNotation = (points: Points, side: Side, notation: string): { points: Slot[]; arrows: Arrow[] } => {
  const board = new ReplayBoard();
  board.loadPoints(points);
  const player = playerOfSide(side);
  const arrows: Arrow[] = [];
  for (const m of parseMove(notation)) {
    const a = board.applyMove(m.from, m.to, player);
    if (!a.applied) continue;
    const i = arrows.findIndex(
      (x) => x.from === a.fromSlot && x.to === a.toSlot && x.fromBar === a.fromBar && x.toOff === a.toOff,
    );
    if (i >= 0) arrows[i] = { ...arrows[i], count: arrows[i].count + 1 };
    else arrows.push({ from: a.fromSlot, to: a.toSlot, fromBar: a.fromBar, toOff: a.toOff, count: 1 });
  }
  return { points: board.toPoints(), arrows };
};

export const turnArrows = (turn: TurnRecord): Arrow[] => {
  if (!turn.notation) return [];
  try {
    return applyNotation(turn.positionBefore.points, turn.player, turn.notation).arrows;
  } catch (error) {
    console.error('[br] could not draw the arrows for', turn.notation, error);
    return [];
  }
};

/** The notation rewritten path by path from what the board saw; "" when nothing could be read. */
export const canonicalNotation = (points: Points, side: Side, notation: string): string => {
  const board = new ReplayBoard();
  board.loadPoints(points);
  const player = playerOfSide(side);
  const moves: { from: number; to: number; hit: boolean }[] = [];
  for (const m of parseMove(notation)) {
    const a = board.applyMove(m.from, m.to, player);
    if (!a.applied) continue;
    moves.push({ from: m.from, to: m.to, hit: a.isHit });
  }
  const used = new Array<boolean>(moves.length).fill(false);
  const paths: { from: number; to: number; hit: boolean }[] = [];
  for (let i = 0; i < moves.length; i++) {
    if (used[i]) continue;
    used[i] = true;
    const path = { ...moves[i] };
    while (!path.hit) {
      const j = moves.findIndex((m, k) => !used[k] && m.from === path.to);
      if (j < 0) break;
      used[j] = true;
      path.to = moves[j].to;
      path.hit = moves[j].hit;
    }
    paths.push(path);
  }
  paths.sort((a, b) => b.from - a.from || b.to - a.to);
  return paths.map((p) => `${pointLabel(p.from)}/${pointLabel(p.to)}${p.hit ? '*' : ''}`).join(' ');
};
