// The home screen over a scripted host: what it lists from the stored
// matches, how long it follows the archive, and the games it starts.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { gnubgLike } from '../analysis/fakeEngine';
import { ARCHIVE_REFRESH_DELAY, deleteMatch, matchArchive, type MatchSummary } from '../archive';
import { hostContext } from '../host';
import { installScriptedHost, refuse } from '../host/testing/scriptedHost';
import HomeScreen from './HomeScreen.svelte';
import type { PlayIntent } from './types';
import { WAIT_DEADLINE_MS } from './testing/deadlines';

const host = installScriptedHost();

const summary = (id: string, over: Partial<MatchSummary> = {}): MatchSummary => ({
  id,
  savedAt: '2026-03-04T10:00:00Z',
  player1: 'You',
  player2: 'Test 2-ply',
  matchLength: 5,
  games: 3,
  engineLabel: '',
  prBottom: null,
  prTop: null,
  scoreBottom: 1,
  scoreTop: 2,
  finished: false,
  source: 'played',
  diceRecord: false,
  ...over,
});

let stored: MatchSummary[];
const listReads = () => host.names().filter((n) => n === 'list_matches').length;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  stored = [];
  // The page's one archive list outlives a screen: each test starts from an empty one.
  matchArchive.matches = [];
  matchArchive.error = null;
  host.reset({
    list_matches: () => stored,
    delete_match: () => null,
    engine_request: (args) => {
      if ((args as { method?: string }).method === 'describe') return gnubgLike();
      throw 'not scripted';
    },
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function openHome(props: Record<string, unknown> = {}) {
  const intents: PlayIntent[] = [];
  const view = render(HomeScreen, {
    props: { engines: [], enginesError: 'no engines here', onPlay: (i: PlayIntent) => intents.push(i), ...props },
    context: hostContext(host),
  });
  return { ...view, intents };
}

const rows = (testId: string) => screen.queryAllByTestId(testId).map((r) => r.textContent?.replace(/\s+/g, ' ').trim());

test('the lists, the trend and "Resume" from what the store lists; names stay text', async () => {
  const date = new Date('2026-03-04T10:00:00Z').toLocaleDateString();
  stored = [
    summary('open', { prBottom: 6.5, prTop: 4 }),
    summary('money', { matchLength: 0, scoreBottom: null, player2: '<img src=x onerror=alert(1)>' }),
    summary('done', { finished: true, prBottom: 3.456, prTop: 7, scoreBottom: 5 }),
    summary('transcribed', { source: 'transcribed', prBottom: 1 }),
    summary('imported', { source: 'imported', finished: true, prBottom: 1 }),
  ];
  const home = openHome();
  await waitFor(() => expect(screen.getAllByTestId('continue-row')).toHaveLength(2));
  expect(rows('continue-row')).toEqual([
    `You vs Test 2-ply ${date} · to 5 · 1–2 Resume`,
    `You vs <img src=x onerror=alert(1)> ${date} · money Resume`,
  ]);
  expect(home.container.querySelector('img')).toBeNull();
  expect(rows('recent-row')).toEqual([`You vs Test 2-ply ${date} · to 5 · 5–2 · PR 3.46 / 7.00`]);
  expect(screen.getByTestId('home-graded-line').textContent).toBe('2 graded games · lower PR is better.');
  // Oldest first: the finished match was saved before the open one.
  // The chart's drawing comes after its frame.
  expect((await screen.findByText(/^Latest/)).textContent).toBe('Latest 6.50 · Expert');

  await fireEvent.click(within(screen.getAllByTestId('continue-row')[1]).getByRole('button', { name: 'Resume' }));
  expect(home.intents).toEqual([{ kind: 'resume', matchId: 'money' }]);
});

test('empty lists say so; a failed read shows the host text under them', async () => {
  host.answers.list_matches = refuse('the store is not running');
  openHome();
  await waitFor(() => expect(screen.getByTestId('home-archive-error').textContent).toBe('the store is not running'));
  for (const text of [
    'No games in progress.',
    'No finished matches yet.',
    'No graded games yet.',
    'Play games against a bot to build your PR trend.',
  ])
    expect(screen.getByText(text)).toBeTruthy();
});

test('the archive is followed from mount to unmount', async () => {
  vi.useFakeTimers();
  const home = openHome();
  await vi.waitFor(() => expect(listReads()).toBe(1), WAIT_DEADLINE_MS);
  stored = [summary('new')];
  await deleteMatch('gone');
  await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY);
  expect(listReads()).toBe(2);
  await vi.waitFor(() => expect(screen.getAllByTestId('continue-row')).toHaveLength(1), WAIT_DEADLINE_MS);

  home.unmount();
  await deleteMatch('gone again');
  await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY * 5);
  expect(listReads()).toBe(2);
});

test('"Start game" hands the picker\'s match to the frame against the bot built from the engine list', async () => {
  const home = openHome({ engines: [{ id: 'test', name: 'Test', instances: 1 }], enginesError: null });
  const start = screen.getByRole('button', { name: 'Start game' }) as HTMLButtonElement;
  await waitFor(() => expect(start.disabled).toBe(false));
  expect(screen.getByRole('combobox', { name: 'Bot' })).toBeTruthy();
  await fireEvent.click(start);
  expect(home.intents).toHaveLength(1);
  const intent = home.intents[0] as { kind: string; config: { matchLength: number; bot: { engineId: string } } };
  expect(intent.kind).toBe('new');
  expect(intent.config.matchLength).toBe(5);
  expect(intent.config.bot.engineId).toBe('test');
});

test('without engines the picker says there is nothing to play against, and a friend is one click away', async () => {
  const home = openHome();
  await waitFor(() => expect(screen.getByText(/^No bots available/).textContent).toContain("Engines aren't reachable"));
  expect((screen.getByRole('button', { name: 'Start game' }) as HTMLButtonElement).disabled).toBe(true);
  await fireEvent.click(screen.getByRole('button', { name: 'Play a friend' }));
  expect(home.intents).toEqual([{ kind: 'friend' }]);
});
