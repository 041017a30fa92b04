// Saving through the recorder: a burst of turns is one save, a failed save
// retries by itself, leaving saves at once, and only a change of what is
// stored asks for a save.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { emptyDetails, initialState, type TranscriptionState } from './transcriptionState';
import { savedChange } from './transcriptionSaving';
import { openThreeOne, started, turn } from './transcriptionFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('saving', () => {
  test('start stores nothing; a burst of turns is one save 800 ms after the last; a failed save retries by itself', async () => {
    const r = started();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.saves).toHaveLength(0);
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    turn(
      r.t,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
    );
    await vi.advanceTimersByTimeAsync(799);
    expect(r.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.saves).toHaveLength(1);
    expect(r.saves[0]).toMatchObject({ source: 'transcribed', review: { player1: 'Bottom', player2: 'Top' } });
    r.failSaves.on = true;
    r.t.setDetails({ ...emptyDetails(), player1: 'Ann' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.t.state).toMatchObject({ saveStatus: 'error', saveError: 'the store is away' });
    r.failSaves.on = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.saves).toHaveLength(3);
    expect(r.t.state.saveStatus).toBe('saved');
  });

  test('leaving with a recorded turn saves at once', async () => {
    const r = started();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    await r.t.close();
    expect(r.saves).toHaveLength(1);
  });

  test('a change of the details alone is saved; typing the same again is not', async () => {
    const r = started();
    openThreeOne(r.t);
    await r.t.saver.flush();
    const saved = r.saves.length;
    r.t.setDetails({ ...emptyDetails(), round: 'Final' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.saves).toHaveLength(saved + 1);
    expect(r.saves.at(-1)!.review.round).toBe('Final');
    r.t.setDetails({ ...emptyDetails(), round: 'Final' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.saves).toHaveLength(saved + 1);
  });

  const begun: TranscriptionState = { ...initialState(), started: true };
  const longer = { ...begun.session, position: { ...begun.session.position, matchLength: 7 } };
  test.each<[string, boolean, Partial<TranscriptionState>]>([
    ['a turn logged', true, { log: [] }],
    ['a grade landed', true, { evals: [] }],
    ['a game done', true, { doneGames: [] }],
    ['a game ended', true, { res: { winner: 'top', points: 1, winType: 'single' } }],
    ['a name typed', true, { player1: 'Ann' }],
    ['the other name typed', true, { player2: 'Bo' }],
    ['the details typed', true, { header: { event: 'Club night' } }],
    ['the match finished', true, { end: '2026-05-01T10:00:00.000Z' }],
    ['the match length changed', true, { session: longer }],
    ['how the saving goes', false, { saveStatus: 'saving', saveError: 'the store is away' }],
    ['a die typed, a turn reviewed', false, { pendingDie: 3, browseIndex: 0, showAfter: true }],
    ['turns grading, a banner, free edit', false, { grading: [0], banner: 'x', freeEdit: true }],
    ['the turn entered on the board', false, { session: { ...begun.session } }],
    ['any change before the start', false, { started: false, log: [] }],
  ])('%s: saved %s', (_name, saved, patch) => expect(savedChange(begun, { ...begun, ...patch })).toBe(saved));
});
