// The one road from the page to the host. Inside the desktop shell every call
// goes through the shell's bridge object; in a browser preview the same JSON
// is posted to the local preview server. The screens call the host through
// the typed `Host` of ./host.ts; this is the road beneath it.
import { HostError, HostErrorCode } from './hostError';

/** The shell's end of the bridge, defined by the shell before the page runs. */
export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
}

export type JsonArgs = Record<string, unknown>;

export interface Transport {
  call(command: string, args?: JsonArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __BRINDLEMAR__?: ShellBridge;
  }
}

const PREVIEW_FALLBACK = 'http://127.0.0.1:8787';

function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__BRINDLEMAR__;
}

/** True when the page runs in a window of the desktop shell. */
export function insideShell(): boolean {
  return shellBridge() !== undefined;
}

/** The same question under the name the screens use. */
export const inDesktopShell = insideShell;

/**
 * State kept by Svelte lives in proxies, which neither the shell's message
 * channel nor a structured clone accepts: only plain JSON crosses.
 */
export function toPlainJson(args: JsonArgs | undefined): JsonArgs {
  if (args === undefined || args === null) return {};
  return JSON.parse(JSON.stringify(args)) as JsonArgs;
}

export function shellTransport(bridge: () => ShellBridge | undefined = shellBridge): Transport {
  return {
    call(command, args) {
      const b = bridge();
      if (!b) return Promise.reject(new HostError(HostErrorCode.Transport, 'the desktop shell bridge is gone'));
      return b.invoke(command, toPlainJson(args));
    },
  };
}

/**
 * The preview server's address. A preview page served by the host itself
 * talks to the server that served it, so parallel test servers stay apart.
 */
export function previewBase(
  loc: { protocol: string; hostname: string; port: string; origin: string } | null = typeof window === 'undefined'
    ? null
    : window.location,
): string {
  if (
    loc &&
    loc.protocol === 'http:' &&
    loc.port !== '' &&
    (loc.hostname === '127.0.0.1' || loc.hostname === 'localhost')
  )
    return loc.origin;
  return PREVIEW_FALLBACK;
}

const TOKEN_KEY = 'brindlemar.previewToken';

/**
 * The preview server's token for this run. The host prints the page's
 * address with it ("?token=…"); the page keeps it for the tab's life, so a
 * reload or a route without it still reaches the server.
 */
export function previewToken(
  loc: { search: string } | null = typeof window === 'undefined' ? null : window.location,
  storage: Pick<Storage, 'getItem' | 'setItem'> | null = typeof sessionStorage === 'undefined' ? null : sessionStorage,
): string | null {
  const given = loc ? new URLSearchParams(loc.search).get('token') : null;
  if (given) storage?.setItem(TOKEN_KEY, given);
  return given || storage?.getItem(TOKEN_KEY) || null;
}

export function previewTransport(
  base: string,
  fetcher: typeof fetch = (...a) => fetch(...a),
  token: string | null = null,
): Transport {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  return {
    async call(command, args) {
      const reply = await fetcher(`${base}/${command}`, {
        method: 'POST',
        headers,
        body: JSON.stringify(args === undefined || args === null ? {} : args),
      });
      if (reply.status < 200 || reply.status > 299)
        throw new HostError(HostErrorCode.Transport, `engine transport ${command}: HTTP ${reply.status}`);
      const body = (await reply.json()) as { result?: unknown; error?: unknown };
      if (body.error)
        throw new HostError(
          HostErrorCode.Refused,
          typeof body.error === 'string' ? body.error : JSON.stringify(body.error),
        );
      return body.result;
    },
  };
}

// The token stays in this tab's storage, not in its address, history or
// bookmarks; the rest of the address is left as it is.
function forgetTokenInAddress(): void {
  if (typeof window === 'undefined' || typeof history === 'undefined') return;
  const url = new URL(window.location.href);
  if (!url.searchParams.has('token')) return;
  url.searchParams.delete('token');
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

function makeTransport(): Transport {
  return insideShell() ? shellTransport() : previewTransport(previewBase(), undefined, previewToken());
}

// Chosen once, when the script loads; the choice holds for the page's life.
const commandTransport = makeTransport();
const engineTransport = makeTransport();
forgetTokenInAddress();

/** Calls a host command; rejects with the host's error text. */
export function invokeCommand<T = unknown>(command: string, args?: JsonArgs): Promise<T> {
  return commandTransport.call(command, args) as Promise<T>;
}

/** The same call, kept for `list_engines` and `engine_request`. */
export function invokeEngine<T = unknown>(command: string, args?: JsonArgs): Promise<T> {
  return engineTransport.call(command, args) as Promise<T>;
}

export type HostEvent = { event: string; payload: unknown };
export type Unlisten = () => void;

let previewEvents: { source: EventSource; opened: Promise<void> } | undefined;

// Resolves once the server holds the stream, so that no event sent after the
// listener's promise resolves can be missed; a stream that fails resolves
// too (the browser goes on retrying it), so a caller never waits forever.
const whenOpen = (source: EventSource): Promise<void> =>
  new Promise((resolve) => {
    if (source.readyState === 1) return resolve();
    source.addEventListener('open', () => resolve(), { once: true });
    source.addEventListener('error', () => resolve(), { once: true });
  });

/**
 * Listens to one of the host's events. Inside the shell through the bridge;
 * in a preview through the server's event stream, shared by all listeners,
 * once that stream is open.
 */
export async function listenEvent(event: string, handler: (e: HostEvent) => void): Promise<Unlisten> {
  const b = shellBridge();
  if (b) {
    const unlisten = await b.listen(event, handler);
    return () => void unlisten().catch(() => {});
  }
  if (typeof EventSource === 'undefined') return () => {};
  if (!previewEvents) {
    const token = previewToken();
    const source = new EventSource(`${previewBase()}/events${token ? `?token=${encodeURIComponent(token)}` : ''}`);
    previewEvents = { source, opened: whenOpen(source) };
  }
  const { source, opened } = previewEvents;
  const onMessage = (m: MessageEvent) => {
    let frame: HostEvent;
    try {
      frame = JSON.parse(String(m.data)) as HostEvent;
    } catch {
      return;
    }
    if (frame && frame.event === event) handler(frame);
  };
  source.addEventListener('message', onMessage);
  await opened;
  return () => source.removeEventListener('message', onMessage);
}
