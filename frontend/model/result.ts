// Result values: bad input is answered, never thrown from inside the model.
import type { ModelError, ModelErrorCode, Result } from './types';

export const ok = <T>(value: T): Result<T> => ({ ok: true, value });

export const err = (error: ModelError): Result<never> => ({ ok: false, error });

export const modelError = (code: ModelErrorCode, message: string): ModelError => ({ code, message });

/** The value, or an Error carrying the refusal's message (for callers that throw at their own edge). */
export const unwrap = <T>(result: Result<T>): T => {
  if (result.ok) return result.value;
  throw new Error(result.error.message);
};
