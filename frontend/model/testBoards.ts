// Boards for tests and benchmarks, written compactly.
import { formatMove, parseMove } from './notation';
import { legalPlays } from './plays';
import { applyStep, emptyPoints, opponentOf, startPosition, winnerOf } from './position';
import type { MatGame, MatMatch, MatTurn, Points, Side, Slot } from './types';

/** 26 signed counts by slot (Bottom positive, Top negative) as slots. */
export const slotsOf = (signed: readonly number[]): Slot[] => {
  const points = emptyPoints();
  signed.forEach((v, slot) => {
    if (v > 0) points[slot] = { owner: 'bottom', count: v };
    else if (v < 0) points[slot] = { owner: 'top', count: -v };
  });
  return points;
};

/** A board from {slot: signed count}. */
export const board = (spec: Record<number, number>): Slot[] => {
  const signed = new Array<number>(26).fill(0);
  for (const [slot, v] of Object.entries(spec)) signed[Number(slot)] = v;
  return slotsOf(signed);
};

export const signedOf = (points: Points): number[] =>
  points.map((s) => (s.owner === 'bottom' ? s.count : s.owner === 'top' ? -s.count : 0));

/** Fifteen Bottom blots and Top spread thin: the generator's worst case. */
export const blotSpread = (): Slot[] =>
  board({
    24: 1,
    23: 1,
    22: 1,
    21: 1,
    20: 1,
    18: 1,
    16: 1,
    14: 1,
    13: 1,
    11: 1,
    10: 1,
    9: 1,
    7: 1,
    5: 1,
    3: 1,
    1: -3,
    12: -4,
    17: -4,
    19: -4,
  });

/**
 * A 25-point match of random legal plays from a fixed seed, one point a game,
 * played until it has at least `minTurns` turns: boards as varied as real play.
 */
export const randomMatch = (minTurns: number): MatMatch => {
  let seed = 11;
  const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
  const games: MatGame[] = [];
  let turns = 0;
  const score = [0, 0];
  while (turns < minTurns) {
    let points: Points = startPosition().points;
    let side: Side = rand(2) ? 'top' : 'bottom';
    const record: MatTurn[] = [];
    while (winnerOf(points) === null) {
      const d1 = 1 + rand(6);
      const d2 = 1 + rand(6);
      const plays = legalPlays(points, side, d1, d2);
      const play = plays.length ? plays[rand(plays.length)] : { moves: [] };
      const notation = formatMove(points, side, play);
      record.push({
        player: side === 'bottom' ? 0 : 1,
        action: 'normal',
        die1: d1,
        die2: d2,
        moves: parseMove(notation),
        notation,
      });
      for (const m of play.moves) {
        const from = m.from === 25 ? (side === 'bottom' ? 25 : 0) : m.from;
        points = applyStep(points, from, m.die, side).points;
      }
      side = opponentOf(side);
    }
    const winner = winnerOf(points) === 'bottom' ? 0 : 1;
    games.push({
      gameNumber: games.length + 1,
      score1Before: score[0],
      score2Before: score[1],
      turns: record,
      winnerPlayer: winner,
      pointsWon: 1,
    });
    score[winner]++;
    turns += record.length;
  }
  return { matchLength: 25, player1: 'A', player2: 'B', games };
};
