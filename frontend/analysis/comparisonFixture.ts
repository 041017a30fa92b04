// A comparison of several bots over the same many candidates, for the
// measurements of the matrix: each bot ranks the same notations in its own
// rotated order, so every row is contested and every column differs. 1-1 on
// the spread of blots has 776 plays: up to that many candidates are all legal
// rows, none a refusal.
import { formatMove, legalPlays, startPosition } from '../model';
import type { Position } from '../model';
import { blotSpread } from '../model/testBoards';
import type { BotVerdict } from './bots';
import { alternative } from './fakeEngine';

export const comparisonFixture = (bots: number, candidates: number) => {
  const dice = { die1: 1, die2: 1 };
  const points = blotSpread();
  const plays = legalPlays(points, 'bottom', dice.die1, dice.die2).map((p) => formatMove(points, 'bottom', p));
  const notations = plays.slice(0, candidates);
  const analyses: BotVerdict[] = Array.from({ length: bots }, (_, b) => ({
    engineId: `e${b}`,
    engineName: `Bot ${b}`,
    family: 'gnubg',
    levelId: '2ply',
    levelLabel: '2-ply',
    canonicalDepth: 2,
    plyConvention: 'gnubg',
    moves: {
      Alternatives: notations.map((n, i) => {
        const rank = ((i + b * 7) % candidates) + 1;
        return alternative(rank, n, 0.5 - rank / 1000, rank / 1000);
      }),
    },
  }));
  const position: Position = {
    ...startPosition(),
    points,
    turn: 'bottom',
    dice: { ...dice, needsToRoll: false, movesCompleted: false },
  };
  return { analyses, points, plays, dice, position, side: 'bottom' as const };
};
