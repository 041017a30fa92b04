// A host for component tests: every command the page sends is recorded and
// answered by the test's script, a reply or a refusal per command name. Use
// it as the transport module:
//   vi.mock('./transport', async () => (await import('./testing/scriptedHost')).transportModule);
export interface HostCall {
  command: string;
  args: unknown;
}

type Answer = (args: unknown) => unknown;

export const scriptedHost = {
  calls: [] as HostCall[],
  answers: {} as Record<string, Answer>,
  /** The commands sent so far, by name. */
  names(): string[] {
    return this.calls.map((c) => c.command);
  },
  reset(answers: Record<string, Answer> = {}): void {
    this.calls.length = 0;
    this.answers = answers;
  },
};

/** An answer that refuses with the host's own error text. */
export const refuse =
  (text: string): Answer =>
  () =>
    Promise.reject(text);

async function invokeCommand(command: string, args?: unknown): Promise<unknown> {
  // What crosses to the host is plain JSON, as through the real transport.
  const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
  scriptedHost.calls.push({ command, args: sent });
  const answer = scriptedHost.answers[command];
  if (!answer) throw `Command ${command} not found`;
  return answer(sent);
}

export const transportModule = {
  invokeCommand,
  invokeEngine: invokeCommand,
  insideShell: () => false,
  inDesktopShell: () => false,
  listenEvent: async () => () => {},
};
