import { describe, expect, test } from 'vitest';
import { failureSentence } from './failure';

describe('failure texts for the user', () => {
  test.each([
    [
      'an engine reply by its message',
      new Error('engine error: {"code":-32602,"message":"invalid level"}'),
      'invalid level.',
    ],
    [
      'a host-made reply without a code',
      'engine error: {"message":"t: the engine stopped without answering"}',
      't: the engine stopped without answering.',
    ],
    ['a reply without a message as it came', 'engine error: {"code":-32000}', 'engine error: {"code":-32000}.'],
    ['a reply of null as it came', 'engine error: null', 'engine error: null.'],
    ['text that is not JSON as it came', new Error('engine error: {oops'), 'engine error: {oops.'],
    ['a message that ends a sentence as it is', new Error('Top returned no move!'), 'Top returned no move!'],
  ])('%s', (_name, failure, text) => {
    expect(failureSentence(failure)).toBe(text);
  });
});
