// The review screen's archive list over a fake host: finished matches only,
// open shows the stored turns read-only, delete asks nothing, failures show.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { beforeEach, expect, test, vi } from 'vitest';

const host = vi.hoisted(() => ({
  calls: [] as { command: string; args?: Record<string, unknown> }[],
  replies: {} as Record<string, (args?: Record<string, unknown>) => Promise<unknown>>,
}));
vi.mock('../app/transport', () => ({
  invokeCommand: (command: string, args?: Record<string, unknown>) => {
    host.calls.push({ command, args });
    const reply = host.replies[command];
    return reply ? reply(args) : Promise.reject(new Error(`Command ${command} not found`));
  },
}));

import { replayMatch } from '../model';
import { doubledGameTurns } from './matFixture';
import ReviewScreen from './ReviewScreen.svelte';
import { toMatchDocument } from '../archive/document';
import type { MatchSummary } from '../archive/client';

const ID = '6f1d2a3b-0000-4000-8000-0000000000aa';
const summary = (id: string, finished: boolean): MatchSummary => ({
  id,
  savedAt: '2026-03-04T10:00:00Z',
  player1: 'You',
  player2: 'Bot',
  matchLength: 3,
  games: 1,
  engineLabel: '',
  prBottom: null,
  prTop: null,
  scoreBottom: 3,
  scoreTop: 0,
  finished,
  source: 'played',
});
const review = replayMatch({
  matchLength: 3,
  player1: 'You',
  player2: 'Bot',
  games: [
    { gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns(), winnerPlayer: 0, pointsWon: 2 },
  ],
});

beforeEach(() => {
  host.calls = [];
  host.replies = {
    list_matches: async () => [summary(ID, true), summary('other', false)],
    load_match: async () => toMatchDocument(ID, review, [], [], null, 'played', null),
    delete_match: async () => null,
  };
});

test('the list holds the finished matches; open shows the stored turns of the chosen game', async () => {
  render(ReviewScreen, {});
  const rows = await screen.findAllByTestId('archive-row');
  expect(rows.map((r) => r.getAttribute('data-match'))).toEqual([ID]);
  expect(screen.getByTestId('archive-subtitle').textContent).toContain('1 still in progress');
  await fireEvent.click(screen.getByTitle('Review this match'));
  const turns = await screen.findByTestId('review-turns');
  expect([...turns.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
    'You: 31: 8/5 6/5',
    'Bot: 42: 8/4 6/4',
    'You: Doubles => 2',
    'Bot: Takes',
    'You: 65: 24/13',
    'Bot: 65: 24/13',
  ]);
  expect(screen.getByTestId('review-open').textContent).toContain('to 3 · 2–0 ·');
  // The chosen turn's board, before and after its play.
  const checkers = () =>
    [...screen.getByTestId('review-board').querySelectorAll('[data-checker]')].map((c) => c.outerHTML).join();
  await fireEvent.click(screen.getByText('You: 65: 24/13'));
  expect(screen.getByTestId('review-board').getAttribute('data-turn')).toBe('4');
  const before = checkers();
  expect(before).not.toBe('');
  await fireEvent.click(screen.getByRole('button', { name: 'After' }));
  await waitFor(() => expect(checkers()).not.toBe(before));
  await fireEvent.click(screen.getByText('Bot: 65: 24/13'));
  expect(screen.getByTestId('review-board').getAttribute('data-after')).toBe('false');
});

test('delete goes at once; a failed open shows the store error and keeps the list', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  host.replies.load_match = async () => Promise.reject(new Error(`match ${ID} not found`));
  render(ReviewScreen, {});
  await fireEvent.click(await screen.findByTitle('Review this match'));
  await waitFor(() => expect(screen.getByTestId('archive-store-error').textContent).toBe(`match ${ID} not found`));
  await fireEvent.click(screen.getByRole('button', { name: 'Delete match' }));
  await waitFor(() => expect(host.calls.at(-1)).toEqual({ command: 'delete_match', args: { id: ID } }));
  expect(screen.queryByTestId('archive-store-error')).toBeNull();
  expect(screen.queryByTestId('review-open')).toBeNull();
  error.mockRestore();
});
