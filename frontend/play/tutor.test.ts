import { describe, expect, test } from 'vitest';
import { applyWholePlay } from '../board/turnEntry';
import { evaluation, firstPlay, grader, make, playTurn, scriptedDice, twoPlayer } from './testing/sessionFixture';
import { positionOf, type Grader } from './session';

describe('tutor', () => {
  const started = async (g: Grader) => {
    const s = make({ grader: g }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    return s;
  };

  test.each([
    ['a loss of 0.019 is committed silently', 0.019, false],
    ['a loss of 0.02 opens the panel', 0.02, true],
    ['a loss the engine reports below zero still opens the panel', -0.05, true],
  ])('%s', async (_name, moveError, opens) => {
    const s = await started(grader(moveError));
    await s.finalize();
    expect(s.state.pendingDecision !== null).toBe(opens);
    expect(s.state.log.length).toBe(opens ? 0 : 1);
    if (opens) expect(s.state.pendingDecision!.equityLost).toBeCloseTo(Math.abs(moveError), 10);
    else expect(s.state.evals[0]).toEqual(evaluation(moveError));
  });

  test('See hint takes the play back once; the next play carries the first attempt', async () => {
    const g = grader(0.05);
    const s = await started(g);
    const notation = await (async () => {
      await s.finalize();
      return s.state.log.length === 0 ? (s.state.pendingDecision ? 'open' : '') : '';
    })();
    expect(notation).toBe('open');
    s.panelSeeHint();
    expect(s.state.session.entry.applied).toHaveLength(0);
    expect(s.state.pendingDecision).not.toBeNull();
    const first = s.state.firstAttempt;
    expect(first).toMatchObject({ decision: 'checkerPlay', equityLost: 0.05 });
    s.panelRevert(); // "Play again"
    expect(s.state.firstAttempt).toBe(first);
    g.grade.mockResolvedValue(evaluation(0));
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    expect(s.state.log[0]!.firstAttempt).toEqual(first);
    expect(s.state.firstAttempt).toBeNull();
  });

  test('teaching mode stops a best play too', async () => {
    const s = await started(grader(0));
    s.setTutor({ mode: 'teaching' });
    await s.finalize();
    expect(s.state.pendingDecision).toMatchObject({ decision: 'checkerPlay', equityLost: 0 });
    s.panelProceed();
    expect(s.state.log).toHaveLength(1);
    expect(s.state.evals[0]).toEqual(evaluation(0));
  });

  test('a take the cube grader calls wrong is stopped; Reconsider leaves the double pending with a first attempt', async () => {
    const g = grader(0);
    const s = make({ grader: { ...g, hasCube: () => true } }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    await playTurn(s);
    await s.offerDouble(); // Top doubles; the tutor covers it: a loss of 0 passes
    expect(s.state.doubler).toBe('top');
    s.setTutor({ mode: 'tutor', warnFor: 'error' });
    g.grade.mockResolvedValue({ ...evaluation(0), cube: {}, cubeError: -0.1 });
    await s.take();
    expect(s.state.pendingDecision).toMatchObject({ decision: 'take', cubeAction: 'take' });
    expect(s.state.pendingDecision!.equityLost).toBeCloseTo(0.1, 10);
    s.panelRevert();
    expect(s.state.doubler).toBe('top');
    expect(s.state.firstAttempt).toEqual({ decision: 'take', notation: '', equityLost: 0.1 });
    g.grade.mockResolvedValue({ ...evaluation(0), cube: {}, cubeError: 0 });
    await s.drop();
    expect(s.state.log.at(-1)).toMatchObject({ action: 'drop', firstAttempt: { decision: 'take' } });
  });

  test('unticking keep-playing switches to Free and commits the play', async () => {
    const s = await started(grader(0.3));
    await s.finalize();
    s.panelStopTutoring();
    expect(s.state.tutor.mode).toBe('free');
    expect(s.state.log).toHaveLength(1);
  });

  test('Iron Man can be neither entered nor left after the first recorded turn', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5 });
    expect(s.setTutor({ mode: 'ironMan' })).toBe(true);
    await playTurn(s);
    expect(s.setTutor({ mode: 'free' })).toBe(false);
    expect(s.state.tutor.mode).toBe('ironMan');
  });
});
