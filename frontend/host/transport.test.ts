import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from './hostError';
import {
  previewBase,
  previewToken,
  previewTransport,
  shellTransport,
  toPlainJson,
  type ShellBridge,
} from './transport';

function fakeFetch(status: number, body: unknown) {
  return vi.fn(
    async (_url: string | URL | Request, _init?: RequestInit) =>
      new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } }),
  );
}

describe('preview transport', () => {
  it.each([
    [
      'an error text rejects with exactly that text',
      200,
      { error: 'the local store is unavailable: x' },
      'reject',
      new HostError('refused', 'the local store is unavailable: x'),
    ],
    ['a null result resolves with null', 200, { result: null }, 'resolve', null],
    ['an empty error resolves with the result', 200, { error: '', result: 5 }, 'resolve', 5],
    ['no result resolves with nothing', 200, {}, 'resolve', undefined],
    [
      'a 404 names the command and status',
      404,
      {},
      'reject',
      new HostError('transport', 'engine transport save_match: HTTP 404'),
    ],
    [
      'a 500 names the command and status',
      500,
      { result: 1 },
      'reject',
      new HostError('transport', 'engine transport save_match: HTTP 500'),
    ],
  ] as const)('%s', async (_name, status, body, outcome, expected) => {
    const t = previewTransport('http://127.0.0.1:8787', fakeFetch(status, body) as unknown as typeof fetch);
    const call = t.call('save_match', { doc: {} });
    if (outcome === 'resolve') await expect(call).resolves.toBe(expected);
    else await expect(call).rejects.toEqual(expected);
  });

  it('posts JSON to the base and the command name, with an empty object for absent arguments', async () => {
    const f = fakeFetch(200, { result: 'linux' });
    const t = previewTransport('http://127.0.0.1:4000', f as unknown as typeof fetch);
    await t.call('host_platform');
    await t.call('set_dice_style', { style: 'Pips' });
    const [url, init] = f.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:4000/host_platform');
    expect(init).toMatchObject({ method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' });
    expect(f.mock.calls[1]![1]!.body).toBe('{"style":"Pips"}');
  });

  it('sends the token as a bearer credential when it has one', async () => {
    const f = fakeFetch(200, { result: 1 });
    await previewTransport('http://127.0.0.1:4000', f as unknown as typeof fetch, 'tok-1').call('build_info');
    expect(f.mock.calls[0]![1]!.headers).toEqual({ 'content-type': 'application/json', authorization: 'Bearer tok-1' });
  });

  it('keeps the token from the address for the tab, and a later address without it keeps it', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    expect(previewToken({ search: '' }, storage)).toBeNull();
    expect(previewToken({ search: '?x=1&token=abc_-9' }, storage)).toBe('abc_-9');
    expect(previewToken({ search: '' }, storage)).toBe('abc_-9');
    expect(previewToken({ search: '?token=next' }, storage)).toBe('next');
  });

  it("rejects with the browser's own error on a network failure", async () => {
    const boom = new TypeError('Failed to fetch');
    const t = previewTransport('http://127.0.0.1:8787', (async () => Promise.reject(boom)) as unknown as typeof fetch);
    await expect(t.call('app_settings')).rejects.toBe(boom);
  });

  it.each([
    [
      "the host's own preview page",
      { protocol: 'http:', hostname: '127.0.0.1', port: '41234', origin: 'http://127.0.0.1:41234' },
      'http://127.0.0.1:41234',
    ],
    [
      'localhost with a port',
      { protocol: 'http:', hostname: 'localhost', port: '5000', origin: 'http://localhost:5000' },
      'http://localhost:5000',
    ],
    [
      "the shell's own scheme",
      { protocol: 'brindlemar:', hostname: 'localhost', port: '', origin: 'null' },
      'http://127.0.0.1:8787',
    ],
    [
      'another site',
      { protocol: 'http:', hostname: 'example.test', port: '80', origin: 'http://example.test:80' },
      'http://127.0.0.1:8787',
    ],
    ['no window', null, 'http://127.0.0.1:8787'],
  ])('base address for %s', (_name, loc, expected) => {
    expect(previewBase(loc)).toBe(expected);
  });
});

describe('shell transport', () => {
  const bridge = (invoke: ShellBridge['invoke']): ShellBridge => ({ invoke, listen: vi.fn() });

  it('sends an empty object for absent arguments and plain JSON for proxies', async () => {
    const invoke = vi.fn(async () => 'ok');
    const t = shellTransport(() => bridge(invoke));
    await t.call('account_state');
    const state = new Proxy({ style: 'Pips', nested: { a: [1, 2] } }, {});
    await t.call('set_dice_style', state);
    expect(invoke.mock.calls[0]).toEqual(['account_state', {}]);
    const sent = (invoke.mock.calls[1] as unknown[])[1];
    expect(sent).toEqual({ style: 'Pips', nested: { a: [1, 2] } });
    expect(structuredClone(sent)).toEqual(sent);
  });

  it("rejects with the host's error text itself", async () => {
    const t = shellTransport(() => bridge(() => Promise.reject('"Left" is not a play direction (right, left)')));
    await expect(t.call('set_home_direction', { home: 'Left' })).rejects.toBe(
      '"Left" is not a play direction (right, left)',
    );
  });

  it('turns Svelte state into plain values', () => {
    expect(toPlainJson(undefined)).toEqual({});
    expect(toPlainJson({ a: undefined, b: 1 })).toEqual({ b: 1 });
  });
});

describe('choice of transport at load', () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => {
    delete (window as { __BRINDLEMAR__?: unknown }).__BRINDLEMAR__;
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('uses the bridge when the shell defined it before the script loaded', async () => {
    const invoke = vi.fn(async () => []);
    window.__BRINDLEMAR__ = { invoke, listen: vi.fn() };
    const m = await import('./transport');
    expect(m.insideShell()).toBe(true);
    await m.invokeEngine('list_engines');
    await m.invokeCommand('app_settings');
    expect(invoke.mock.calls).toEqual([
      ['list_engines', {}],
      ['app_settings', {}],
    ]);
  });

  it('posts to the preview server otherwise, with the token the address gave', async () => {
    const f = fakeFetch(200, { result: [] });
    vi.stubGlobal('fetch', f);
    history.replaceState(null, '', '/app/?token=page-token');
    try {
      const m = await import('./transport');
      expect(m.insideShell()).toBe(false);
      expect(m.inDesktopShell()).toBe(false);
      await m.invokeEngine('list_engines');
      await m.invokeCommand('app_settings');
      expect(String(f.mock.calls[0]![0])).toBe(`${window.location.origin}/list_engines`);
      expect(window.location.pathname + window.location.search).toBe('/app/');
      for (const call of f.mock.calls)
        expect((call[1]!.headers as Record<string, string>).authorization).toBe('Bearer page-token');
    } finally {
      history.replaceState(null, '', '/');
      sessionStorage.clear();
    }
  });
});

describe('host events', () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => {
    delete (window as { __BRINDLEMAR__?: unknown }).__BRINDLEMAR__;
    vi.unstubAllGlobals();
  });

  it('inside the shell listens through the bridge', async () => {
    const unlisten = vi.fn(async () => {});
    const listen = vi.fn(async () => unlisten);
    window.__BRINDLEMAR__ = { invoke: vi.fn(), listen };
    const m = await import('./transport');
    const handler = vi.fn();
    const stop = await m.listenEvent('peer:message', handler);
    expect(listen).toHaveBeenCalledWith('peer:message', handler);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("in a preview reads the server's event stream and hands on only the event asked for", async () => {
    const sources: FakeSource[] = [];
    class FakeSource extends EventTarget {
      readyState = 0;
      constructor(readonly url: string) {
        super();
        sources.push(this);
      }
      open() {
        this.readyState = 1;
        this.dispatchEvent(new Event('open'));
      }
      send(data: string) {
        this.dispatchEvent(new MessageEvent('message', { data }));
      }
    }
    vi.stubGlobal('EventSource', FakeSource);
    sessionStorage.setItem('brindlemar.previewToken', 'ev tok');
    const m = await import('./transport');
    const progress = vi.fn();
    const other = vi.fn();
    let ready = false;
    const listening = m.listenEvent('engine:install-progress', progress).then((stop) => ((ready = true), stop));
    await Promise.resolve();
    expect(ready).toBe(false);
    sources[0]!.open();
    const stop = await listening;
    await m.listenEvent('peer:connected', other);
    sessionStorage.clear();
    expect(sources.map((s) => s.url)).toEqual([`${window.location.origin}/events?token=ev%20tok`]);
    sources[0]!.send('{"event":"engine:install-progress","payload":{"done":3}}');
    sources[0]!.send('not json');
    stop();
    sources[0]!.send('{"event":"engine:install-progress","payload":{"done":4}}');
    expect(progress.mock.calls).toEqual([[{ event: 'engine:install-progress', payload: { done: 3 } }]]);
    expect(other).not.toHaveBeenCalled();
  });
});
