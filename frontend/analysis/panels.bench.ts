// The comparison of 4 bots over the same 400 candidates: its rows and verdict
// (beside the anchor, the same candidates read as one bot's ranked rows), the
// matrix drawn with the top candidates and with every candidate, and a row's
// board preview (beside the anchor, the play applied without its checks).
// Drawing runs in jsdom here: a measure of the work, not of a browser's paint.
import { cleanup, render } from '@testing-library/svelte';
import { bench, describe } from 'vitest';
import { applyNotation, formatMove, legalPlays, startPosition } from '../model';
import type { Position } from '../model';
import { blotSpread } from '../model/testBoards';
import { previewOf } from './analysisState.svelte';
import type { BotVerdict } from './bots';
import BotComparisonMatrix from './BotComparisonMatrix.svelte';
import { compareMoves } from './comparison';
import { toMoveRows } from './engineClient';
import { alternative } from './fakeEngine';

const BOTS = 4;
const CANDIDATES = 400;
const dice = { die1: 2, die2: 1 };
const points = blotSpread();
const plays = legalPlays(points, 'bottom', dice.die1, dice.die2).map((p) => formatMove(points, 'bottom', p));
// Pad with unreadable candidates when the roll has fewer plays: they are still rows.
const notations = Array.from({ length: CANDIDATES }, (_, i) => plays[i] ?? `x${i}`);
const analyses: BotVerdict[] = Array.from({ length: BOTS }, (_, b) => ({
  engineId: `e${b}`,
  engineName: `Bot ${b}`,
  family: 'gnubg',
  levelId: '2ply',
  levelLabel: '2-ply',
  canonicalDepth: 2,
  plyConvention: 'gnubg',
  moves: {
    Alternatives: notations.map((n, i) => {
      const rank = ((i + b * 7) % CANDIDATES) + 1;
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

describe(`${BOTS} bots × ${CANDIDATES} candidates (${plays.length} legal plays)`, () => {
  bench('rows and verdict', () => {
    compareMoves({ analyses, points, side: 'bottom', dice });
  });
  bench('anchor: the same candidates as ranked rows', () => {
    for (const a of analyses) toMoveRows(a.moves!.Alternatives, points, 'bottom');
  });
});

describe('the matrix drawn', () => {
  for (const showAll of [false, true])
    bench(showAll ? 'every candidate' : 'the top candidates', () => {
      render(BotComparisonMatrix, { analyses, wantMoves: true, points, side: 'bottom', dice, showAll });
      cleanup();
    });
});

describe('a row click to its board preview', () => {
  const notation = plays[0]!;
  bench('preview', () => {
    previewOf(position, 'bottom', notation);
  });
  bench('anchor: the play applied', () => {
    applyNotation(points, 'bottom', notation);
  });
});
