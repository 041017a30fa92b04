import { afterEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../host';

afterEach(() => {
  delete (window as { __BRINDLEMAR__?: unknown }).__BRINDLEMAR__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.resetModules();
});

async function load(invoke?: (cmd: string) => Promise<unknown>) {
  if (invoke) window.__BRINDLEMAR__ = { invoke: vi.fn(invoke), listen: vi.fn() };
  return import('./platform');
}

describe('host platform', () => {
  it('is "browser" outside the shell without asking', async () => {
    const f = vi.fn();
    vi.stubGlobal('fetch', f);
    const m = await load();
    expect(await m.hostPlatform()).toBe('browser');
    expect(await m.isMobileHost()).toBe(false);
    expect(f).not.toHaveBeenCalled();
  });

  it('asks the host once, however many callers wait', async () => {
    let answer!: (v: string) => void;
    const m = await load(() => new Promise((r) => (answer = r)));
    const first = m.hostPlatform();
    const second = m.hostPlatform();
    answer('linux');
    expect(await Promise.all([first, second, m.hostPlatform()])).toEqual(['linux', 'linux', 'linux']);
    expect(window.__BRINDLEMAR__!.invoke).toHaveBeenCalledTimes(1);
    expect(window.__BRINDLEMAR__!.invoke).toHaveBeenCalledWith('host_platform', {});
  });

  it.each([
    ['android', true],
    ['ios', true],
    ['linux', false],
    ['windows', false],
  ])('a %s host is mobile: %s', async (platform, mobile) => {
    const m = await load(async () => platform);
    expect(await m.isMobileHost()).toBe(mobile);
  });

  it('assumes a desktop host when the question fails, and logs it once', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const m = await load(() => Promise.reject('no such command'));
    expect(await m.hostPlatform()).toBe('windows');
    expect(await m.hostPlatform()).toBe('windows');
    expect(error.mock.calls).toEqual([
      ['[br]', 'host_platform failed; assuming a desktop host', new HostError('refused', 'no such command')],
    ]);
  });
});
