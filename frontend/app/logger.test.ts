import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../host';
import { formatLogText, logger, setHostLogSink, shellLogSink, type HostLogSink } from './logger';
import { WAIT_DEADLINE_MS } from './testing/deadlines';

const cyclic: Record<string, unknown> = { name: 'loop' };
cyclic.self = cyclic;
const plainError = new Error('no stack');
plainError.stack = undefined;
const fn = function hello() {};

describe('formatLogText', () => {
  it.each([
    ['a text and an object', ['x', { a: 1 }], 'x {"a":1}'],
    ['absent and empty pieces are dropped', ['a', undefined, '', 'b'], 'a b'],
    ['an error without a stack', [plainError], 'Error: no stack'],
    ['a cyclic object by its plain form', ['c', cyclic], 'c [object Object]'],
    ['a function by its plain form', [fn], String(fn)],
    ['numbers, null and lists as JSON', [1, null, [true]], '1 null [true]'],
    ['a BigInt by its plain form', [10n], '10'],
    [
      "a failed host command by the host's text",
      ['failed', new HostError('refused', 'is a directory')],
      'failed is a directory',
    ],
  ])('%s', (_name, values, expected) => {
    expect(formatLogText(values)).toBe(expected);
  });

  it('writes an error with a stack as its stack', () => {
    const e = new Error('boom');
    expect(formatLogText(['failed', e])).toBe(`failed ${e.stack}`);
  });
});

describe('logger', () => {
  type Write = (text: string) => Promise<unknown>;
  let sink: { warn: ReturnType<typeof vi.fn<Write>>; error: ReturnType<typeof vi.fn<Write>> };
  beforeEach(() => {
    sink = { warn: vi.fn<Write>(async () => null), error: vi.fn<Write>(async () => null) };
    setHostLogSink(sink);
    for (const level of ['debug', 'info', 'warn', 'error'] as const)
      vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    setHostLogSink(undefined);
    vi.restoreAllMocks();
  });

  it('writes every level to the console behind the prefix, and only warnings and errors to the host', () => {
    logger.debug('d', 1);
    logger.info('i');
    logger.warn('x', { a: 1 });
    logger.error('cannot list engines', 'the engine file is invalid');
    expect(console.debug).toHaveBeenCalledWith('[br]', 'd', 1);
    expect(console.info).toHaveBeenCalledWith('[br]', 'i');
    expect(console.warn).toHaveBeenCalledWith('[br]', 'x', { a: 1 });
    expect(sink.warn.mock.calls).toEqual([['x {"a":1}']]);
    expect(sink.error.mock.calls).toEqual([['cannot list engines the engine file is invalid']]);
  });

  it('an error without detail reaches the host as its message, the console with an empty text', () => {
    logger.error('m');
    expect(console.error).toHaveBeenCalledWith('[br]', 'm', '');
    expect(sink.error).toHaveBeenCalledWith('m');
  });

  it('reports a failing host write on the console and never throws', async () => {
    const cause = new Error('pipe closed');
    sink.warn.mockImplementation(() => Promise.reject(cause));
    expect(() => logger.warn('w')).not.toThrow();
    await vi.waitFor(
      () =>
        expect(console.error).toHaveBeenCalledWith('[br]', 'could not write to the log file — it is incomplete', cause),
      WAIT_DEADLINE_MS,
    );
  });

  it('reports an unusable sink as a debug record and never throws', () => {
    const cause = new TypeError('not a function');
    const broken: HostLogSink = {
      warn: () => {
        throw cause;
      },
      error: () => {
        throw cause;
      },
    };
    setHostLogSink(broken);
    expect(() => logger.error('e', 1)).not.toThrow();
    expect(console.debug).toHaveBeenCalledWith('[br]', 'host logging unavailable', cause);
  });

  it('the shell sink calls the log command with level 4 and 5', async () => {
    const invoke = vi.fn(async () => null);
    setHostLogSink(shellLogSink(invoke));
    logger.warn('careful');
    logger.error('failed', 'why');
    expect(invoke.mock.calls).toEqual([
      ['plugin:log|log', { level: 4, message: 'careful' }],
      ['plugin:log|log', { level: 5, message: 'failed why' }],
    ]);
  });
});
