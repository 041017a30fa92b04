import { describe, expect, test } from 'vitest';
import { MATCH_LENGTHS, atMatchPoint, clampScore, defaultChoices, startConfigOf, type PickerChoices } from './newGame';

const bot = {
  id: 'e:1ply',
  name: 'Test 1-ply',
  engineId: 'e',
  family: 'bgvelm',
  levelId: '1ply',
  canonicalDepth: 1,
  plyDepth: null,
  evaluationEngineId: 30,
};
const choices = (over: Partial<PickerChoices>): PickerChoices => ({ ...defaultChoices(), bot, ...over });

test('ten lengths, odd to 17 then 21, no 19; 5 by default', () => {
  expect(MATCH_LENGTHS).toHaveLength(10);
  expect(MATCH_LENGTHS).not.toContain(19);
  expect(defaultChoices().length).toBe(5);
});

test.each<[string | number | null, number]>([
  [null, 0],
  [9, 6],
  [-2, 0],
  ['', 0],
  ['abc', 0],
  ['3.7', 3],
  [4, 4],
])('in a 7-point match a score of %j is sent as %i', (raw, sent) => {
  expect(clampScore(raw, 7)).toBe(sent);
  expect(startConfigOf(choices({ length: 7, you: raw })).bottomScore).toBe(sent);
});

describe('Crawford tick box', () => {
  test('at 4-2 of 5 left clear: no crawford key', () => {
    const c = choices({ you: 4, opp: 2 });
    expect(atMatchPoint(c)).toBe(true);
    expect('crawford' in startConfigOf(c)).toBe(false);
  });

  test('at 4-2 of 5 ticked: crawford false', () => {
    expect(startConfigOf(choices({ you: 4, opp: 2, crawfordPlayed: true })).crawford).toBe(false);
  });

  test('ticked but not at match point: the box is hidden and the key absent', () => {
    const c = choices({ you: 1, opp: 2, crawfordPlayed: true });
    expect(atMatchPoint(c)).toBe(false);
    expect('crawford' in startConfigOf(c)).toBe(false);
  });

  test('a 1-point match is at match point from 0-0', () => {
    expect(atMatchPoint(choices({ length: 1 }))).toBe(true);
  });
});

test('money: length 0, scores 0, no Crawford', () => {
  const c = choices({ format: 'money', you: 3, opp: 2, crawfordPlayed: true });
  expect(atMatchPoint(c)).toBe(false);
  expect(startConfigOf(c)).toEqual({ matchLength: 0, bottomScore: 0, topScore: 0, opponentMode: 'bot', bot });
});
