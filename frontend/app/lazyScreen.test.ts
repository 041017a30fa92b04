import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyScreen } from './lazyScreen.svelte';

// A load the test answers by hand.
function heldLoad() {
  const answers: { resolve: (m: { default: string }) => void; reject: (e: unknown) => void }[] = [];
  const load = vi.fn(() => new Promise<{ default: string }>((resolve, reject) => answers.push({ resolve, reject })));
  return { load, answers };
}

afterEach(() => vi.restoreAllMocks());

describe('lazyScreen', () => {
  it('fetches nothing until asked, once however often it is read, and is the component once it has come', async () => {
    const { load, answers } = heldLoad();
    const screen = lazyScreen('play', load);
    expect(load).not.toHaveBeenCalled();
    expect(screen.component).toBeNull();
    expect(screen.component).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
    answers[0].resolve({ default: 'PlayScreen' });
    await vi.waitFor(() => expect(screen.component).toBe('PlayScreen'));
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('logs a failed fetch and asks again at the next reading', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { load, answers } = heldLoad();
    const screen = lazyScreen('settings', load);
    expect(screen.component).toBeNull();
    answers[0].reject(new TypeError('Failed to fetch dynamically imported module'));
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('[br]', 'cannot load the settings screen', expect.any(TypeError)),
    );
    expect(screen.component).toBeNull();
    expect(load).toHaveBeenCalledTimes(2);
    answers[1].resolve({ default: 'SettingsScreen' });
    await vi.waitFor(() => expect(screen.component).toBe('SettingsScreen'));
  });
});
