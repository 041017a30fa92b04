// The list of finished matches.
import { render, screen, fireEvent } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, test, vi } from 'vitest';
import MatchArchiveList from './MatchArchiveList.svelte';
import type { MatchSummary } from './client';

const row = (over: Partial<MatchSummary>): MatchSummary => ({
  id: 'a',
  savedAt: '2026-03-04T10:00:00Z',
  player1: 'You',
  player2: 'Bot',
  matchLength: 5,
  games: 1,
  engineLabel: '',
  prBottom: null,
  prTop: null,
  scoreBottom: null,
  scoreTop: null,
  finished: true,
  diceRecord: false,
  source: 'played',
  ...over,
});

const show = (matches: MatchSummary[], unfinishedCount: number, more: Record<string, unknown> = {}) => {
  const calls = { open: vi.fn(), remove: vi.fn() };
  const view = render(MatchArchiveList, {
    matches,
    unfinishedCount,
    onOpen: calls.open,
    onDelete: calls.remove,
    onImportFile: () => {},
    onImportSample: () => {},
    ...more,
  });
  return { ...calls, view };
};

describe('MatchArchiveList', () => {
  test.each([
    [1, 'Your match in progress is under ', '0 · 1 still in progress — finish it under Play to review'],
    [2, 'Your matches in progress are under ', '0 · 2 still in progress — finish them under Play to review'],
    [0, 'No matches yet. Play or transcribe one to the end', '0 '],
  ])('an empty list with %i in progress', (count, wording, subtitle) => {
    show([], count);
    expect(screen.getByTestId('archive-empty').textContent).toContain(wording);
    expect(screen.getByTestId('archive-subtitle').textContent).toBe(subtitle);
  });

  test('rows give their facts, open and delete at once', async () => {
    const { open, remove } = show(
      [
        row({ id: 'a', games: 1 }),
        row({
          id: 'b',
          games: 0,
          matchLength: 0,
          engineLabel: 'Open Velm (2-ply)',
          prBottom: 3.1,
          prTop: 7,
          scoreBottom: 2,
          scoreTop: 1,
        }),
      ],
      1,
    );
    const rows = screen.getAllByTestId('archive-row');
    expect(rows[0].textContent).toContain('You vs Bot');
    expect(rows[0].textContent).toMatch(/—\s*to 5\s*1 game\s*not analysed/);
    expect(rows[0].textContent).toContain('— / —');
    expect(rows[1].textContent).toMatch(/2–1\s*money\s*0 games\s*Open Velm \(2-ply\)/);
    expect(rows[1].textContent).toContain('3.10 / 7.00');
    expect(screen.getByTestId('archive-subtitle').textContent).toBe(
      '2 · 1 analysed · 1 still in progress — finish it under Play to review',
    );
    await fireEvent.click(screen.getAllByTitle('Review this match')[1]);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Delete match' })[0]);
    expect(open).toHaveBeenCalledWith('b');
    expect(remove).toHaveBeenCalledWith('a');
  });

  test('a long list lays out its first rows at once and the rest frame by frame', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    try {
      const matches = Array.from({ length: 200 }, (_, i) => row({ id: `m-${i}`, player1: `Player ${i}` }));
      show(matches, 0);
      const first = screen.getAllByTestId('archive-row').map((r) => r.dataset.match);
      expect(first.length).toBeLessThan(matches.length);
      expect(first).toEqual(matches.slice(0, first.length).map((m) => m.id));
      expect(screen.getByTestId('archive-subtitle').textContent).toBe('200 ');
      for (let i = 0; i < 20 && frames.length > 0; i++) {
        frames.splice(0).forEach((f) => f(0));
        await tick();
      }
      expect(screen.getAllByTestId('archive-row').map((r) => r.dataset.match)).toEqual(matches.map((m) => m.id));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test('while importing, both import controls are off', () => {
    show([], 0, { importing: true, importError: 'No games found in x.mat', storeError: 'match x not found' });
    expect(screen.getByText('Importing…')).toBeTruthy();
    expect((screen.getByLabelText('Importing…') as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Import sample' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('archive-import-error').textContent).toBe('No games found in x.mat');
    expect(screen.getByTestId('archive-store-error').textContent).toBe('match x not found');
  });
});
