import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { applyWholePlay } from '../board/turnEntry';
import { RETRY_DELAY } from '../shared/autoSave';
import { firstPlay, make, memoryArchive, scriptedDice, twoPlayer } from './testing/sessionFixture';
import { positionOf, type PlaySession } from './session';

describe('saving the match in place', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const localTurn = async (s: PlaySession) => {
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
  };

  test('nothing is saved before the first turn; a turn is saved 800 ms after the burst, with the status', async () => {
    const archive = memoryArchive();
    const s = make({ archive }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await vi.advanceTimersByTimeAsync(5000);
    expect([archive.saves.length, s.state.saveStatus]).toEqual([0, 'idle']);
    await localTurn(s);
    await vi.advanceTimersByTimeAsync(799);
    expect(archive.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(archive.saves).toHaveLength(1);
    expect(archive.saves[0]).toMatchObject({
      id: 'm-1',
      source: 'played',
      endedUtc: null,
      review: { matchLength: 5, player1: 'Bottom', player2: 'Top', games: [{ gameNumber: 1 }] },
      seats: [
        { name: 'Bottom', engine_id: null, sort_order: 0 },
        { name: 'Top', engine_id: null, sort_order: 1 },
      ],
    });
    expect(archive.saves[0]!.review.games[0]!.turns).toHaveLength(1);
    expect(s.state.saveStatus).toBe('saved');
  });

  test('a failed save says so with its text, is logged, and is tried again by itself', async () => {
    let failing: Error | null = new Error('the host is gone');
    const archive = memoryArchive(() => failing);
    const logger = { error: vi.fn() };
    const s = make({ archive, logger }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await localTurn(s);
    await vi.advanceTimersByTimeAsync(800);
    expect([s.state.saveStatus, s.state.saveError]).toEqual(['error', 'the host is gone']);
    expect(logger.error).toHaveBeenCalledWith('auto-saving the match failed', failing);
    failing = null;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY);
    expect([s.state.saveStatus, s.state.saveError, archive.saves.length]).toEqual(['saved', null, 1]);
  });

  test("a new match in the old one's place saves the old one's last turn under its id, and nothing of the new", async () => {
    const archive = memoryArchive();
    let n = 0;
    const s = make({ archive, newMatchId: () => `m-${++n}` }, scriptedDice([5, 2], [5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await localTurn(s);
    await s.startMatch({ ...twoPlayer, matchLength: 3 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(archive.saves.map((r) => [r.id, r.review.games[0]!.turns.length])).toEqual([['m-1', 1]]);
    expect(s.state.saveStatus).toBe('idle');
  });
});
