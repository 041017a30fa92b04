import { describe, expect, test } from 'vitest';
import type { MatchSummary } from '../shared/matchSummary';
import { deleteBody, inProgressLine, transcriptionRows } from './transcriptionTexts';

describe('the dashboard', () => {
  const row = (over: Partial<MatchSummary>): MatchSummary => ({
    id: 'a',
    savedAt: '2026-05-01T10:00:00Z',
    player1: 'Ann',
    player2: 'Bo',
    matchLength: 5,
    games: 1,
    engineLabel: null,
    prBottom: null,
    prTop: null,
    scoreBottom: null,
    scoreTop: null,
    finished: false,
    diceRecord: false,
    source: 'transcribed',
    ...over,
  });

  test('lists only transcriptions, split by finished; facts leave out an unknown score; one game is singular', () => {
    const rows = transcriptionRows([
      row({ id: 'p', source: 'played' }),
      row({ id: 'i', source: 'imported' }),
      row({ id: 'a' }),
      row({ id: 'f', finished: true }),
    ]);
    expect(rows.inProgress.map((r) => r.id)).toEqual(['a']);
    expect(rows.finished.map((r) => r.id)).toEqual(['f']);
    expect(inProgressLine(row({}))).toMatch(/^[^·]+ · to 5 · 1 game$/);
    expect(inProgressLine(row({ scoreBottom: 2, scoreTop: 1, games: 3, matchLength: 0 }))).toMatch(
      / · money · 2–1 · 3 games$/,
    );
    expect(deleteBody(row({}))).toContain('The transcription of Ann vs Bo (1 game) will be removed');
  });
});
