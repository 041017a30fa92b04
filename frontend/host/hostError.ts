// The one form in which a host command fails on the page.

export const HostErrorCode = {
  /** The host answered the command with its own error text. */
  Refused: 'refused',
  /** No answer came: the bridge is gone, the preview server answered with an HTTP failure, or the post failed. */
  Transport: 'transport',
} as const;
export type HostErrorCode = (typeof HostErrorCode)[keyof typeof HostErrorCode];

/**
 * A failed host command: its code and the host's text as it came. Shown as
 * that text wherever a failure is turned into a string, so a refusal reads
 * the same in the window and in the preview.
 */
export class HostError extends Error {
  override readonly name = 'HostError';

  constructor(
    readonly code: HostErrorCode,
    message: string,
    options?: { cause?: unknown },
  ) {
    super(message, options);
  }

  override toString(): string {
    return this.message;
  }

  /**
   * Any failure of a call as a `HostError`: the shell's bare error text is a
   * refusal; an error thrown on the way (a failed post) keeps its message.
   */
  static of(failure: unknown): HostError {
    if (failure instanceof HostError) return failure;
    if (typeof failure === 'string') return new HostError(HostErrorCode.Refused, failure);
    if (failure instanceof Error) return new HostError(HostErrorCode.Transport, failure.message, { cause: failure });
    return new HostError(HostErrorCode.Refused, String(failure));
  }
}
