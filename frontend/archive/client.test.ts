// The archive client over a fake host, and the shared list that follows its
// announcements (fake timers stand in for the refresh delay).
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';

let answer = (_command: string, _args?: Record<string, unknown>): Promise<unknown> => Promise.resolve(null);
const host = installScriptedHost({}, { unscripted: (command, args) => answer(command, args) });

import { replayMatch } from '../model';
import { mat } from '../analysis/matFixture';
import {
  deleteMatch,
  listMatches,
  newMatchId,
  onArchiveChange,
  reviewFromGames,
  saveMatch,
  type ArchiveChange,
} from './client';
import { ARCHIVE_REFRESH_DELAY, matchArchive } from './matchArchive.svelte';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const review = replayMatch({
  matchLength: 3,
  player1: 'You',
  games: [{ gameNumber: 1, score1Before: 0, score2Before: 0, turns: [mat(0, 'normal', 3, 1, '8/5 6/5')] }],
});

beforeEach(() => {
  host.reset();
  answer = () => Promise.resolve(null);
});

describe('the client', () => {
  test('a new match id is a version-4 UUID, also where the page has no randomUUID', () => {
    expect(newMatchId()).toMatch(UUID_V4);
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      const ids = new Set(Array.from({ length: 50 }, newMatchId));
      expect(ids.size).toBe(50);
      for (const id of ids) expect(id).toMatch(UUID_V4);
    } finally {
      delete (globalThis.crypto as { randomUUID?: unknown }).randomUUID;
    }
    expect(newMatchId()).toMatch(UUID_V4);
  });

  test('a save sends the document, announces it, and a failed one announces nothing', async () => {
    const seen: ArchiveChange[] = [];
    const broken = vi.fn(() => {
      throw new Error('listener broke');
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const stops = [onArchiveChange(broken), onArchiveChange((c) => seen.push(c)), onArchiveChange(broken)];
    try {
      const id = await saveMatch({ review, evals: [], source: 'played' });
      const doc = host.calls[0].args!.doc as { match: Record<string, unknown>; seats: unknown[] };
      expect(host.calls[0].command).toBe('save_match');
      expect(doc.match).toMatchObject({ id, length: 3, player_bottom: 'You', player_top: null, source: 'played' });
      // Without seats, one seat per named player.
      expect(doc.seats).toEqual([{ name: 'You', engine_id: null, sort_order: 0 }]);
      expect(seen).toEqual([{ kind: 'saved', id }]);
      expect(broken).toHaveBeenCalledTimes(1);

      answer = () => Promise.reject(new Error('invalid input syntax for type uuid: "m-1"'));
      await expect(saveMatch({ id: 'm-1', review, evals: [], source: 'played' })).rejects.toThrow(
        'invalid input syntax',
      );
      await expect(deleteMatch(id)).rejects.toThrow('invalid input syntax');
      expect(seen).toHaveLength(1);

      answer = () => Promise.resolve(null);
      await deleteMatch(id);
      expect(host.calls.at(-1)).toEqual({ command: 'delete_match', args: { id } });
      expect(seen.at(-1)).toEqual({ kind: 'deleted', id });
    } finally {
      stops.forEach((stop) => stop());
      error.mockRestore();
    }
  });

  test('the list narrows unknown sources to null', async () => {
    answer = () =>
      Promise.resolve([
        { id: 'a', source: 'played' },
        { id: 'b', source: 'scanned' },
        { id: 'c', source: null },
      ]);
    expect((await listMatches()).map((m) => m.source)).toEqual(['played', null, null]);
  });

  test('games in progress become a review numbered from 1, results as winners and points', () => {
    const turns = review.games[0].turns;
    const { review: r, evals } = reviewFromGames('You', 'Bot', 5, [
      { turns, evals: [null], result: { winner: 'top', winType: 'gammon', points: 2 } },
      { turns: [], evals: [], result: null },
    ]);
    expect(r.games.map((g) => [g.gameNumber, g.winner, g.pointsWon])).toEqual([
      [1, 'top', 2],
      [2, undefined, undefined],
    ]);
    expect(r.games[1]).not.toHaveProperty('winner');
    expect(evals).toEqual([[null], []]);
  });
});

describe('the shared list', () => {
  let resolveReads: ((rows: unknown) => void)[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    resolveReads = [];
    answer = (command) =>
      command === 'list_matches' ? new Promise((resolve) => resolveReads.push(resolve)) : Promise.resolve(null);
  });
  afterEach(() => vi.useRealTimers());

  const reads = () => host.calls.filter((c) => c.command === 'list_matches').length;
  const save = () => saveMatch({ review, evals: [], source: 'played' });

  test('a burst of saves while watched costs one read after the last of them; nothing is read unwatched', async () => {
    await save();
    expect(reads()).toBe(0);
    const stop = matchArchive.watch();
    expect(reads()).toBe(1);
    for (let i = 0; i < 3; i++) {
      await save();
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY - 50 - 1);
    expect(reads()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toBe(2);
    stop();
    await save();
    await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY * 2);
    expect(reads()).toBe(2);
  });

  test('the last watcher to stop ends the reads; a second stop of one watcher counts for nothing', async () => {
    const a = matchArchive.watch();
    const b = matchArchive.watch();
    a();
    a();
    await save();
    await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY);
    expect(reads()).toBe(3);
    b();
    await save();
    await vi.advanceTimersByTimeAsync(ARCHIVE_REFRESH_DELAY);
    expect(reads()).toBe(3);
  });

  test('of overlapping reads only the newest answer is shown; a failed read keeps the list', async () => {
    const stop = matchArchive.watch();
    void matchArchive.read();
    const [older, newer] = resolveReads.slice(-2);
    newer([{ id: 'new', source: 'played' }]);
    await vi.advanceTimersByTimeAsync(0);
    older([{ id: 'old', source: 'played' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(matchArchive.matches.map((m) => m.id)).toEqual(['new']);
    expect(matchArchive.loading).toBe(false);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    answer = () => Promise.reject(new Error('the local store has stopped'));
    await matchArchive.read();
    expect(matchArchive.error).toBe('the local store has stopped');
    expect(matchArchive.matches.map((m) => m.id)).toEqual(['new']);
    expect(error).toHaveBeenCalledWith('[br]', 'reading the match archive failed', expect.any(Error));
    error.mockRestore();
    stop();
  });
});
