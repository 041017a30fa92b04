// What the transcription's board offers through a match typed in: before the
// start, with a die typed, mid-play, a complete play, a turn reviewed, free edit.
import { describe, expect, test } from 'vitest';
import { applyStepResult, moveCheckerToTarget } from '../board/turnEntry';
import type { Side } from '../model';
import { Transcription } from './transcription';
import { acceptsInput, boardMode, canAnalyze, dieHint, inputPhase, playableDice } from './transcriptionBoard';

const recorder = () =>
  new Transcription({
    grade: null,
    save: async () => {},
    load: async () => {
      throw new Error('nothing stored');
    },
    newId: () => '00000000-0000-4000-8000-000000000001',
    logger: { error: () => {} },
    now: () => '2026-05-01T10:00:00.000Z',
    startGrading: (run) => run(),
  });

const step = (t: Transcription, from: number, to: number) => {
  const s = t.state.session;
  const played = moveCheckerToTarget(s.entry, s.position.points, s.position.turn as Side, false, from, to);
  t.applySession(applyStepResult(s, played).session);
};

/** Each stage of a transcription, from a fresh recorder. */
const stages: Record<string, (t: Transcription) => void> = {
  'not started': () => {},
  'awaiting dice': (t) => t.start({ isMatch: true, length: 5, bottomScore: 0, topScore: 0 }),
  'one die typed': (t) => {
    stages['awaiting dice']!(t);
    t.enterDie(3);
  },
  'dice typed': (t) => {
    stages['one die typed']!(t);
    t.enterDie(1);
  },
  'one step played': (t) => {
    stages['dice typed']!(t);
    step(t, 8, 5);
  },
  'play complete': (t) => {
    stages['one step played']!(t);
    step(t, 6, 5);
  },
  'turn logged, reviewed': (t) => {
    stages['play complete']!(t);
    t.finalise();
    t.review(0);
  },
  'free edit': (t) => {
    stages['dice typed']!(t);
    t.toggleFreeEdit();
  },
};

const stateAt = (stage: string) => {
  const t = recorder();
  stages[stage]!(t);
  return t.state;
};

describe('the board through a transcription', () => {
  test.each([
    // stage, accepts input, mode, phase, playable dice, can analyse
    ['not started', false, 'display', 'none', [], false],
    ['awaiting dice', true, 'gameplay', 'none', [], false],
    ['one die typed', true, 'gameplay', 'none', [], false],
    ['dice typed', true, 'gameplay', 'move', [3, 1], true],
    ['one step played', true, 'gameplay', 'move', [1], true],
    ['play complete', true, 'gameplay', 'pickup', [], true],
    ['turn logged, reviewed', false, 'display', 'none', [], true],
    ['free edit', true, 'setup', 'move', [], true],
  ] as const)('%s: input %s, mode %s, phase %s, dice %j, analysable %s', (stage, input, mode, phase, dice, analyse) => {
    const s = stateAt(stage);
    expect({
      input: acceptsInput(s),
      mode: boardMode(s),
      phase: inputPhase(s),
      dice: [...playableDice(s)].sort((a, b) => b - a),
      analyse: canAnalyze(s),
    }).toEqual({ input, mode, phase, dice, analyse });
  });

  test.each([
    ['awaiting dice', 'Press 1–6 · die 1:'],
    ['one die typed', '[3] die 2:'],
    ['dice typed', 'Retype to correct · die 1:'],
  ])('the die keys %s say %s', (stage, hint) => {
    expect(dieHint(stateAt(stage))).toBe(hint);
  });
});
