// The page's logger: every record goes to the console behind "[br]"; warnings
// and errors also go to the host's log once a sink is installed.
import { HostError } from '../host/hostError';

export interface HostLogSink {
  warn(text: string): Promise<unknown>;
  error(text: string): Promise<unknown>;
}

export const LOG_PREFIX = '[br]';

let sink: HostLogSink | undefined;

export function setHostLogSink(next: HostLogSink | undefined): void {
  sink = next;
}

function piece(value: unknown): string {
  if (value === undefined) return '';
  // A failed command is the host's own text; where the page noticed it says nothing more.
  if (value instanceof HostError) return value.message;
  if (value instanceof Error) return value.stack ? value.stack : `${value.name}: ${value.message}`;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch {
    // a cyclic object or a BigInt: fall through to its plain form
  }
  return String(value);
}

/** The one-line text a record has in the host's log. */
export function formatLogText(values: readonly unknown[]): string {
  return values
    .map(piece)
    .filter((p) => p !== '')
    .join(' ');
}

function forward(level: 'warn' | 'error', text: string): void {
  const target = sink;
  if (!target) return;
  let pending: Promise<unknown>;
  try {
    pending = Promise.resolve(target[level](text));
  } catch (cause) {
    console.debug(LOG_PREFIX, 'host logging unavailable', cause);
    return;
  }
  pending.catch((cause) => console.error(LOG_PREFIX, 'could not write to the log file — it is incomplete', cause));
}

export const logger = {
  debug(...values: unknown[]): void {
    console.debug(LOG_PREFIX, ...values);
  },
  info(...values: unknown[]): void {
    console.info(LOG_PREFIX, ...values);
  },
  warn(...values: unknown[]): void {
    console.warn(LOG_PREFIX, ...values);
    forward('warn', formatLogText(values));
  },
  /** `message` says what failed, in lower case; `detail` is usually the caught error. */
  error(message: string, detail?: unknown, ...rest: unknown[]): void {
    console.error(LOG_PREFIX, message, detail === undefined ? '' : detail, ...rest);
    forward('error', formatLogText([message, detail, ...rest]));
  },
};

/** The sink that writes through the shell's log command (4 warn, 5 error). */
export function shellLogSink(invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>): HostLogSink {
  return {
    warn: (text) => invoke('plugin:log|log', { level: 4, message: text }),
    error: (text) => invoke('plugin:log|log', { level: 5, message: text }),
  };
}
