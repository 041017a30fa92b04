import { expect, test } from 'vitest';
import { botDoubles, botTakes } from './botDriver';

const cube = (NoDoubleEquity: number, TakeEquity: number, DropEquity: number, TooGoodToDouble = false) => ({
  NoDoubleEquity,
  TakeEquity,
  DropEquity,
  TooGoodToDouble,
});

test.each([
  ['doubling gains', cube(0.5, 0.6, 1.0), true, true],
  ['too good to double', cube(0.5, 0.6, 1.0, true), false, true],
  ['no gain', cube(0.5, 0.4, 1.0), false, true],
  ['a gain within a millionth', cube(0.5, 0.5000005, 1.0), false, true],
  ['take and drop equal: the bot drops', cube(0.2, 1.0, 1.0), true, false],
  ['a drop is better for the doubler than the take', cube(0.2, 1.2, 1.0), true, false],
])('%s', (_name, c, doubles, takes) => {
  expect(botDoubles(c)).toBe(doubles);
  expect(botTakes(c)).toBe(takes);
});
