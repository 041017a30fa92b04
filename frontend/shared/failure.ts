// A failure as the user reads it. Whatever was thrown or rejected (an Error,
// a host's error text, an engine's error reply) is made one line here, so
// every screen words the same failure the same way.

const ENGINE_ERROR = 'engine error: ';

/**
 * An engine's error reply as the host passes it on, `engine error: {"code":…,"message":"…"}`,
 * read as its message; any other text as it came.
 */
const engineReplyMessage = (text: string): string => {
  if (!text.startsWith(ENGINE_ERROR)) return text;
  let reply: unknown;
  try {
    reply = JSON.parse(text.slice(ENGINE_ERROR.length));
  } catch {
    return text; // not the reply of an engine after all: shown as it came
  }
  const message = (reply as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message.trim() !== '' ? message.trim() : text;
};

/** A failure as one line for the user: a thrown error's message, anything else as text. */
export const failureMessage = (failure: unknown): string =>
  failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : String(failure);

/**
 * A failure as the end of a sentence for the user: an engine's error reply by
 * its message (the log keeps the whole reply), closed by a full stop.
 */
export const failureSentence = (failure: unknown): string => {
  const message = engineReplyMessage(failureMessage(failure));
  return /[.!?…]$/.test(message) ? message : `${message}.`;
};

/** A failure as it is shown in lists: a host's error text as it came, a thrown error with its name. */
export const failureText = (failure: unknown): string => (typeof failure === 'string' ? failure : String(failure));
