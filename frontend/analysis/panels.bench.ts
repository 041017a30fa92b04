// The comparison of 4 bots over the same 400 candidates: its rows and verdict
// (beside the anchor, the same candidates read as one bot's ranked rows), the
// matrix drawn with the top candidates and with every candidate, and a row's
// board preview (beside the anchor, the play applied without its checks).
// Drawing runs in jsdom here: a measure of the work, not of a browser's paint.
import { cleanup, render } from '@testing-library/svelte';
import { bench, describe } from 'vitest';
import { applyNotation } from '../model';
import { previewOf } from './analysisState.svelte';
import BotComparisonMatrix from './BotComparisonMatrix.svelte';
import { compareMoves } from './comparison';
import { comparisonFixture } from './comparisonFixture';
import { toMoveRows } from './engineClient';

const BOTS = 4;
const CANDIDATES = 400;
const { analyses, points, plays, dice, position } = comparisonFixture(BOTS, CANDIDATES);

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
