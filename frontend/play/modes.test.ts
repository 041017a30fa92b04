import { describe, expect, test } from 'vitest';
import {
  PLAY_MODES,
  equityLostOf,
  gradesVisible,
  interrupts,
  modeChangeAllowed,
  tutorApplies,
  type HelpWith,
  type PlayMode,
  type TutorSettings,
  type WarnFor,
} from './modes';

const tutor = (warnFor: WarnFor = 'error', m: PlayMode = 'tutor', helpWith: HelpWith = 'all'): TutorSettings => ({
  mode: m,
  warnFor,
  helpWith,
});

describe('interrupt test', () => {
  test.each<[string, TutorSettings, number, boolean]>([
    ['errors: 0.019 passes', tutor('error'), 0.019, false],
    ['errors: 0.02 interrupts', tutor('error'), 0.02, true],
    ['any difference: 0.005 interrupts', tutor('anyDifference'), 0.005, true],
    ['any difference: 0.0009 passes', tutor('anyDifference'), 0.0009, false],
    ['blunders only: 0.079 passes', tutor('blunder'), 0.079, false],
    ['blunders only: 0.08 interrupts', tutor('blunder'), 0.08, true],
    ['a loss of 0 never warns', tutor('anyDifference'), 0, false],
    ['an unknown loss never warns', tutor('anyDifference'), Number.NaN, false],
    ['teaching stops every decision, also a best play', tutor('error', 'teaching'), 0, true],
    ['coaching stops every decision', tutor('error', 'coaching'), 0, true],
    ['free never stops', tutor('anyDifference', 'free'), 1, false],
    ['competition never stops', tutor('anyDifference', 'competition'), 1, false],
  ])('%s', (_name, settings, lost, expected) => {
    expect(interrupts(settings, lost)).toBe(expected);
  });

  // The grading engine may report a play's error as a negative number (the
  // loss seen from the side on roll); the tutor must weigh its size.
  test.each([
    [-0.05, 0.05, true],
    [-0.019, 0.019, false],
    [0.03, 0.03, true],
    [null, 0, false],
    [undefined, 0, false],
  ])('an engine error of %s is a loss of %s', (error, lost, warns) => {
    expect(equityLostOf(error)).toBeCloseTo(lost, 10);
    expect(interrupts(tutor('error'), equityLostOf(error))).toBe(warns);
  });
});

describe('tutor scope', () => {
  test.each<[HelpWith, string[]]>([
    ['all', ['checkerPlay', 'double', 'take']],
    ['checkerPlay', ['checkerPlay']],
    ['cube', ['double', 'take']],
    ['double', ['double']],
    ['take', ['take']],
  ])('help with %s covers %j', (helpWith, covered) => {
    const s = tutor('error', 'tutor', helpWith);
    const kinds = (['checkerPlay', 'double', 'take'] as const).filter((k) => tutorApplies(s, k, true));
    expect(kinds).toEqual(covered);
  });

  test('no checker-play grader, or a mode without interruptions: the tutor never applies', () => {
    expect(tutorApplies(tutor(), 'checkerPlay', false)).toBe(false);
    expect(tutorApplies(tutor('error', 'free'), 'checkerPlay', true)).toBe(false);
    expect(tutorApplies(tutor('error', 'ironMan'), 'take', true)).toBe(false);
  });
});

describe('mode change rule', () => {
  test('before the first recorded turn any mode may be chosen', () => {
    for (const a of PLAY_MODES) for (const b of PLAY_MODES) expect(modeChangeAllowed(a, b, 0)).toBe(true);
  });

  test('after it, Iron Man can be neither entered nor left; the rest switch freely', () => {
    for (const a of PLAY_MODES)
      for (const b of PLAY_MODES) {
        const locked = a !== b && (a === 'ironMan' || b === 'ironMan');
        expect(modeChangeAllowed(a, b, 1), `${a} -> ${b}`).toBe(!locked);
      }
  });
});

test('grades wait for the result only in modes that hide errors', () => {
  const hiding = PLAY_MODES.filter((m) => !gradesVisible(m, false));
  expect(hiding).toEqual(['competition', 'ironMan']);
  expect(PLAY_MODES.every((m) => gradesVisible(m, true))).toBe(true);
});
