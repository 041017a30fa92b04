// Which stored matches home shows in which list, and how it describes them.
import { afterEach, expect, test, vi } from 'vitest';
import type { MatchSummary } from '../archive/client';
import { finishedLine, gradedLine, homeLists, matchMetaLine, matchNames } from './home';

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
  diceRecord: false,
  ...over,
});

const ids = (rows: readonly { id: string }[]) => rows.map((m) => m.id);

afterEach(() => vi.restoreAllMocks());

test('own matches split into in progress and finished in the stored order; others appear nowhere', () => {
  const lists = homeLists([
    row('open'),
    row('done', { finished: true, prBottom: 4 }),
    row('transcribed', { source: 'transcribed', prBottom: 3 }),
    row('imported', { source: 'imported', finished: true, prBottom: 2 }),
    row('unknown source', { source: null }),
    row('friends', { player1: 'Ann', prBottom: 9, finished: true }),
    row('graded open', { prBottom: 7.5 }),
    // Rolled with another player: never resumed here, but listed once finished.
    row('peer open', { player1: 'Ann', diceRecord: true }),
    row('peer done', { player1: 'Ann', diceRecord: true, finished: true }),
  ]);
  expect(ids(lists.inProgress)).toEqual(['open', 'unknown source', 'graded open']);
  expect(ids(lists.finished)).toEqual(['done', 'friends', 'peer done']);
  // The trend: the user's graded matches, finished or not, oldest first; a match of two people never counts.
  expect(lists.trend.map((p) => p.pr)).toEqual([7.5, 4]);
});

test('only the newest 200 matches count, in every list', () => {
  const rows = Array.from({ length: 200 }, (_, i) => row(`m${i}`, { finished: true }));
  const oldest = row('oldest', { prBottom: 5, savedAt: '2020-01-01T00:00:00Z' });
  const lists = homeLists([...rows, oldest, row('older', { finished: true, prBottom: 1 })]);
  expect(lists.finished).toHaveLength(200);
  expect(lists.inProgress).toEqual([]);
  expect(lists.trend).toEqual([]);
});

test.each([
  [0, 'Play games against a bot to build your PR trend.'],
  [1, '1 graded game · lower PR is better.'],
  [2, '2 graded games · lower PR is better.'],
])('%i graded: %s', (n, text) => expect(gradedLine(n)).toBe(text));

test('a row: names, length or money, the score when known, both ratings to two decimals', () => {
  const date = new Date('2026-03-04T10:00:00Z').toLocaleDateString();
  expect(matchMetaLine(row('a'))).toBe(`${date} · to 7 · 3–5`);
  expect(matchMetaLine(row('a', { matchLength: 0, scoreTop: null }))).toBe(`${date} · money`);
  expect(finishedLine(row('a', { prBottom: 4.256, prTop: 0 }))).toBe(`${date} · to 7 · 3–5 · PR 4.26 / 0.00`);
  expect(finishedLine(row('a'))).toBe(`${date} · to 7 · 3–5 · PR — / —`);
  expect(matchNames(row('a', { player1: null, player2: null }))).toBe(' vs ');
});

test('an unreadable time is shown as stored and logged', () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(matchMetaLine(row('a', { savedAt: 'yesterday-ish' }))).toBe('yesterday-ish · to 7 · 3–5');
  expect(logged.mock.calls.flat().join(' ')).toContain('stored match has an unreadable timestamp');
});
