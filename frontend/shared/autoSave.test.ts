// The auto-saver under fake timers: the wait, the bursts, the one follow-up
// and the flushes.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { AUTO_SAVE_DELAY, AutoSaver, OUTCOME_UNKNOWN, RETRY_DELAY, saveStatusText } from './autoSave';

let finish: ((failure?: Error) => void)[] = [];
let ready = true;
let saver: AutoSaver;
let statuses: string[] = [];
let logged: unknown[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  finish = [];
  ready = true;
  statuses = [];
  logged = [];
  saver = new AutoSaver({
    save: () => new Promise<void>((resolve, reject) => finish.push((f) => (f ? reject(f) : resolve()))),
    ready: () => ready,
    onStatus: (s, e) => statuses.push(e ? `${s}: ${e}` : s),
    onFailure: (f) => logged.push(f),
  });
});
afterEach(() => vi.useRealTimers());

test('changes 500 ms apart give one save, 800 ms after the last; nothing is saved before there is something', async () => {
  ready = false;
  saver.changed();
  await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY * 2);
  expect(finish).toHaveLength(0);
  ready = true;
  saver.changed();
  await vi.advanceTimersByTimeAsync(500);
  saver.changed();
  await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY - 1);
  expect(finish).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(1);
  expect(finish).toHaveLength(1);
  finish[0]();
  await vi.advanceTimersByTimeAsync(0);
  expect(statuses).toEqual(['saving', 'saved']);
});

test('changes during a save give exactly one more save after it', async () => {
  const first = saver.save();
  for (let i = 0; i < 3; i++) void saver.save();
  expect(finish).toHaveLength(1);
  finish[0]();
  await vi.advanceTimersByTimeAsync(0);
  expect(finish).toHaveLength(2);
  finish[1]();
  await first;
  await vi.advanceTimersByTimeAsync(0);
  expect(finish).toHaveLength(2);
});

test('a failed save keeps its text for the tooltip and the next change saves again', async () => {
  void saver.save();
  finish[0](new Error('the local store has stopped'));
  await vi.advanceTimersByTimeAsync(0);
  expect([saver.status, saver.error]).toEqual(['error', 'the local store has stopped']);
  expect(saveStatusText(saver.status)).toBe('Save failed — will retry');
  saver.changed();
  await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY);
  expect(finish).toHaveLength(2);
  finish[1]();
  await vi.advanceTimersByTimeAsync(0);
  expect([saver.status, saver.error]).toEqual(['saved', null]);
});

// A host that stops while a save waits cannot say whether the store took it:
// that is no failure, and the save is made again all the same.
test.each([
  ['a failure', 'the local store has stopped', 'error', 'Save failed — will retry', 1],
  ['an outcome the host could not know', OUTCOME_UNKNOWN, 'unknown', 'Save not confirmed — will save again', 0],
] as const)('%s: its status, its log, and a save again by itself', async (_, text, status, shown, logs) => {
  void saver.save();
  finish[0](new Error(text));
  await vi.advanceTimersByTimeAsync(0);
  expect([saver.status, saver.error, saveStatusText(saver.status)]).toEqual([status, text, shown]);
  expect(logged).toHaveLength(logs);
  await vi.advanceTimersByTimeAsync(RETRY_DELAY);
  expect(finish).toHaveLength(2);
  finish[1]();
  await vi.advanceTimersByTimeAsync(0);
  expect([saver.status, saver.error]).toEqual(['saved', null]);
});

test('a flush saves at once, drops the wait and settles when the save is done', async () => {
  saver.changed();
  let flushed = false;
  const flushing = saver.flush().then(() => (flushed = true));
  expect(finish).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(0);
  expect(flushed).toBe(false);
  finish[0]();
  await flushing;
  await vi.advanceTimersByTimeAsync(AUTO_SAVE_DELAY * 2);
  expect(finish).toHaveLength(1);
});
