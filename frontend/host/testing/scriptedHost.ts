// A host for tests: every command the page sends is recorded and answered by
// the test's script, a reply or a refusal per command name; events are
// delivered when the test emits them. It is the real typed host over a
// scripted wire, so the names and arguments it records are the ones the
// page's host sends. A test hands it to a component as its context
// (`hostContext(host)`) and, for the modules outside components, installs it
// as the page's host (`useHost(host)`).
import { useHost } from '../context';
import { createHost, type Host, type JsonArgs, type Unlisten } from '../host';
import type { HostEventName, HostEvents } from '../types';

export interface HostCall {
  command: string;
  /** As it crossed: plain JSON, or absent for a command sent without arguments. */
  args: JsonArgs | undefined;
}

// A script reads whatever the page sent.
export type Answer = (args: any) => unknown;
export type EngineAnswer = (command: string, args?: JsonArgs) => Promise<unknown>;

export interface ScriptOptions {
  /** Whether the page believes it runs in the desktop shell (false: a browser preview). */
  insideShell?: boolean;
  /** Answers `list_engines` and `engine_request` (a fake engine); unrecorded. Else they are commands like the rest. */
  engine?: EngineAnswer;
  /** Answers the commands the script does not name; else they are refused as the host refuses a name it does not know. */
  unscripted?: (command: string, args: JsonArgs | undefined) => unknown;
  /** Follows events itself (a linked pair of peer hosts); else the test emits them. */
  listen?: (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;
}

export interface ScriptedHost extends Host {
  readonly calls: HostCall[];
  answers: Record<string, Answer>;
  inShell: boolean;
  engine: EngineAnswer | undefined;
  /** The commands sent so far, by name. */
  names(): string[];
  /** Forgets the calls and takes a new script. */
  reset(answers?: Record<string, Answer>): void;
  /** Hands an event to everyone who follows it; resolves with how many did. */
  emit<E extends HostEventName>(event: E, payload: HostEvents[E]): number;
}

/** An answer that refuses with the host's own error text, as the shell does. */
export const refuse =
  (text: string): Answer =>
  () =>
    Promise.reject(text);

export function scriptedHost(answers: Record<string, Answer> = {}, options: ScriptOptions = {}): ScriptedHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const state = {
    calls: [] as HostCall[],
    answers,
    inShell: options.insideShell ?? false,
    engine: options.engine,
  };

  const command = async (name: string, args?: JsonArgs): Promise<unknown> => {
    // What crosses to the host is plain JSON, as through the real transport.
    const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
    state.calls.push({ command: name, args: sent });
    const answer = state.answers[name];
    if (answer) return answer(sent);
    if (options.unscripted) return options.unscripted(name, sent);
    throw `Command ${name} not found`;
  };

  const listen =
    options.listen ??
    (async (event: string, handler: (payload: unknown) => void): Promise<Unlisten> => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => void set.delete(handler);
    });

  const host = createHost({
    insideShell: () => state.inShell,
    command,
    engine: (name, args) => (state.engine ? state.engine(name, args) : command(name, args)),
    listen,
  });

  const script = {
    get calls() {
      return state.calls;
    },
    get answers() {
      return state.answers;
    },
    set answers(next: Record<string, Answer>) {
      state.answers = next;
    },
    get inShell() {
      return state.inShell;
    },
    set inShell(inside: boolean) {
      state.inShell = inside;
    },
    get engine() {
      return state.engine;
    },
    set engine(next: EngineAnswer | undefined) {
      state.engine = next;
    },
    names: () => state.calls.map((c) => c.command),
    reset(next: Record<string, Answer> = {}) {
      state.calls.length = 0;
      state.answers = next;
    },
    emit<E extends HostEventName>(event: E, payload: HostEvents[E]): number {
      const set = [...(listeners.get(event) ?? [])];
      for (const handler of set) handler(payload);
      return set.length;
    },
  };
  // Accessors, so that a test may swap the script, the shell or the engine.
  return Object.defineProperties(host, Object.getOwnPropertyDescriptors(script)) as ScriptedHost;
}

/** A scripted host made the page's host, for the modules that live outside components. */
export function installScriptedHost(answers: Record<string, Answer> = {}, options: ScriptOptions = {}): ScriptedHost {
  const host = scriptedHost(answers, options);
  useHost(host);
  return host;
}
