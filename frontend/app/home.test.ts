// Which stored matches home offers to resume, and how it describes them.
import { expect, test } from 'vitest';
import type { MatchSummary } from './client';
import { matchesInProgress, matchMetaLine, matchNames } from './continueRows';

const row = (id: string, over: Partial<MatchSummary> = {}): MatchSummary => ({
  id,
  savedAt: '2026-03-04T10:00:00Z',
  player1: 'You',
  player2: 'Bot',
  matchLength: 7,
  games: 2,
  engineLabel: '',
  prBottom: null,
  prTop: null,
  scoreBottom: 3,
  scoreTop: 5,
  finished: false,
  source: 'played',
  ...over,
});

test('only own matches that are not over are offered, in the stored order', () => {
  const rows = [
    row('a'),
    row('b', { finished: true }),
    row('c', { source: 'transcribed' }),
    row('d', { source: 'imported' }),
    row('e', { source: null }),
  ];
  expect(matchesInProgress(rows).map((m) => m.id)).toEqual(['a', 'e']);
});

test('the meta line gives the length or money, and the score only when both are known', () => {
  const date = new Date('2026-03-04T10:00:00Z').toLocaleDateString();
  expect(matchMetaLine(row('a'))).toBe(`${date} · to 7 · 3–5`);
  expect(matchMetaLine(row('a', { matchLength: 0, scoreTop: null }))).toBe(`${date} · money`);
  expect(matchNames(row('a', { player2: null }))).toBe('You vs ');
});
