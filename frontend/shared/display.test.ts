// The archive's display texts, and the list of finished matches that uses them.
import { render, screen, fireEvent } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, test, vi } from 'vitest';
import { cubeErrorLabel, dicePairText, formatByteSize, formatPr, formatStoredDate, scoreText } from './display';
import MatchArchiveList from '../archive/MatchArchiveList.svelte';
import type { MatchSummary } from '../archive/client';

describe('display texts', () => {
  test.each([
    [`cubeErrorLabel('double')`, cubeErrorLabel('double'), 'Wrong double'],
    [`cubeErrorLabel('take')`, cubeErrorLabel('take'), 'Wrong take'],
    [`cubeErrorLabel('drop')`, cubeErrorLabel('drop'), 'Wrong drop'],
    [`cubeErrorLabel('normal')`, cubeErrorLabel('normal'), 'Missed double'],
    ['dicePairText(5, 6)', dicePairText(5, 6), '65'],
    ['dicePairText(3, 3)', dicePairText(3, 3), '33'],
    ['formatPr(null)', formatPr(null), '—'],
    ['formatPr(undefined)', formatPr(undefined), '—'],
    ['formatPr(4.567)', formatPr(4.567), '4.57'],
    ['formatPr(0)', formatPr(0), '0.00'],
    ['formatByteSize(512)', formatByteSize(512), '512 B'],
    ['formatByteSize(1023)', formatByteSize(1023), '1023 B'],
    ['formatByteSize(1536)', formatByteSize(1536), '1.5 KB'],
    ['formatByteSize(5 * 1024 ** 2)', formatByteSize(5 * 1024 ** 2), '5.0 MB'],
    ['formatByteSize(3 * 1024 ** 4)', formatByteSize(3 * 1024 ** 4), '3072.0 GB'],
    ['scoreText({ scoreBottom: 3, scoreTop: 5 })', scoreText({ scoreBottom: 3, scoreTop: 5 }), '3–5'],
    ['scoreText({ scoreBottom: 0, scoreTop: null })', scoreText({ scoreBottom: 0, scoreTop: null }), '—'],
    ['scoreText({ scoreBottom: 0, scoreTop: 0 })', scoreText({ scoreBottom: 0, scoreTop: 0 }), '0–0'],
    [`scoreText({}, '?')`, scoreText({}, '?'), '?'],
    // A match's winner is shown at the length: the last game's spare points are not counted.
    ['a lost 5-point match', scoreText({ scoreBottom: 1, scoreTop: 7, matchLength: 5 }), '1–5'],
    ['a 5-point match won from 4–3', scoreText({ scoreBottom: 5, scoreTop: 3, matchLength: 5 }), '5–3'],
    ['a 5-point match in progress', scoreText({ scoreBottom: 4, scoreTop: 2, matchLength: 5 }), '4–2'],
    ['money play counts on', scoreText({ scoreBottom: 9, scoreTop: 0, matchLength: 0 }), '9–0'],
  ])('%s', (_name, got, want) => expect(got).toBe(want));

  test('an unreadable stored time is shown as it is and logged', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(formatStoredDate('not a time')).toBe('not a time');
    expect(error).toHaveBeenCalledWith('[br]', 'stored match has an unreadable timestamp', 'not a time');
    expect(formatStoredDate('2026-03-04T10:00:00Z')).toBe(new Date('2026-03-04T10:00:00Z').toLocaleDateString());
    error.mockRestore();
  });

  test('the date formatter is built once, after the first frame, in an idle period with no frame due', async () => {
    vi.resetModules();
    const Real = Intl.DateTimeFormat;
    let made = 0;
    Intl.DateTimeFormat = function (...args: ConstructorParameters<typeof Real>) {
      made++;
      return new Real(...args);
    } as unknown as typeof Real;
    const idle: IdleRequestCallback[] = [];
    vi.stubGlobal('requestIdleCallback', (cb: IdleRequestCallback) => idle.push(cb));
    const runIdle = (left: number) => idle.shift()!({ didTimeout: false, timeRemaining: () => left });
    try {
      const fresh = await import('./display');
      fresh.prepareStoredDatesWhenIdle();
      expect(made).toBe(0);
      await vi.waitFor(() => expect(idle).toHaveLength(1));
      // A short period between frames: the page is still drawing.
      runIdle(8);
      expect(made).toBe(0);
      runIdle(50);
      expect(made).toBe(1);
      expect(fresh.formatStoredDate('2026-03-04T10:00:00Z')).toBe(
        new Date('2026-03-04T10:00:00Z').toLocaleDateString(),
      );
      expect(made).toBe(1);
      expect(idle).toHaveLength(0);
    } finally {
      Intl.DateTimeFormat = Real;
      vi.unstubAllGlobals();
    }
  });
});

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
