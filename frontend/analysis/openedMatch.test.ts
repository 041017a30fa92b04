// What an opened match works out from its grades and what a save asks the archive for.
import { describe, expect, test } from 'vitest';
import type { StagedMatch } from '../archive';
import type { TurnEvaluation } from './grading';
import { echoGrade, rankedRow } from './matFixture';
import { allGameEvals, firstGameEvals, gradeLabel, hasMoveRows, isGraded, saveRequestOf } from './openedMatch';

const ranked = echoGrade({ moveRows: [rankedRow()] });
const unranked = echoGrade({ moveRows: [] });

describe('grades of a match', () => {
  test.each<[string, (TurnEvaluation | null)[][], boolean, boolean]>([
    ['no games', [], false, false],
    ['turns not graded', [[null, null], [null]], false, false],
    ['a grade without ranked plays in a later game', [[null], [unranked]], true, false],
    ['a ranked grade', [[null, ranked]], true, true],
  ])('%s: graded %s, decisions counted %s', (_, evals, graded, ranked) => {
    expect(isGraded(evals)).toBe(graded);
    expect(hasMoveRows(evals)).toBe(ranked);
  });
});

test.each([
  [true, false, 'Analyzing 3/9…'],
  [true, true, 'Analyzing 3/9…'],
  [false, true, 'Re-analyze'],
  [false, false, 'Analyze match'],
])('the grade button while grading %s, graded %s, says %s', (grading, graded, label) => {
  expect(gradeLabel(grading, 3, 9, graded)).toBe(label);
});

const stagedOf = (games: number, match: Partial<StagedMatch['match']> = {}) => {
  const read: number[] = [];
  const staged = {
    match: {
      id: 'm1',
      review: { games: Array.from({ length: games }, () => ({ turns: [] })) },
      seats: [],
      endedUtc: '2026-03-04T10:00:00.000Z',
      ...match,
    },
    evalsOf: (n: number) => {
      read.push(n);
      return [n === 0 ? ranked : unranked];
    },
  } as unknown as StagedMatch;
  return { staged, read };
};

describe('a staged match', () => {
  test('opens with its first game read alone; reading the rest keeps the first game as read', () => {
    const { staged, read } = stagedOf(3);
    const first = firstGameEvals(staged);
    expect(first).toEqual([[ranked], [], []]);
    expect(read).toEqual([0]);
    const all = allGameEvals(staged, first[0]!);
    expect(all[0]).toBe(first[0]);
    expect(all.slice(1)).toEqual([[unranked], [unranked]]);
    expect(read).toEqual([0, 1, 2]);
  });

  test.each([
    ['a stored source', 'played', 'played'],
    ['no stored source', 'imported', undefined],
  ] as const)('a save with %s keeps the end and is of source %s', (_, saved, source) => {
    const { staged } = stagedOf(1, { source });
    const evals = [[ranked]];
    const request = saveRequestOf(staged.match, evals);
    expect(request).toMatchObject({ id: 'm1', source: saved, endedUtc: '2026-03-04T10:00:00.000Z', evals });
  });
});
