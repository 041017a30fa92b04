// The recorder against the real archive mapping: what is typed and played
// becomes the stored turns, and a stored transcription comes back to the very
// state it was left in.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { defaultResolvedBindings } from '../board/bindings';
import { applyStepResult, moveCheckerToTarget } from '../board/turnEntry';
import { replayToMat } from '../model';
import type { LoadedMatch } from './document';
import {
  NO_TURNS_TEXT,
  OPENING_DOUBLE_BANNER,
  detailsOf,
  diceAwaiting,
  emptyDetails,
  wholeOrZero,
} from './transcriptionState';
import { Transcription } from './transcription';
import { canOfferDouble, livePosition } from './transcriptionFlags';
import { saveRequestOf } from './transcriptionResume';
import { transcriptionKey } from './transcriptionKeys';
import { evaluation, openThenDoubleAndDrop, openThreeOne, rig, rigDeps, started, turn } from './transcriptionFixture';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('dice entry', () => {
  test.each([
    ['5 then 3: Bottom opens with 5-3', [5, 3], 'bottom', null],
    ['3 then 5: Top opens with 3-5', [3, 5], 'top', null],
    ['4 then 4 is refused in the opening, the 4 kept pending', [4, 4], 'none', 4],
  ])('%s', (_name, [a, b], side, pending) => {
    const { t } = started();
    t.enterDie(a);
    expect(livePosition(t.state).dice).toMatchObject({ die1: a, die2: 0, needsToRoll: false });
    t.enterDie(b);
    expect(t.state.session.position.turn).toBe(side);
    expect(t.state.pendingDie).toBe(pending);
    expect(t.state.banner).toBe(pending === null ? null : OPENING_DOUBLE_BANNER);
  });

  test('after a refused opening double the next die makes the pair; retyped dice replace unmoved ones', () => {
    const { t } = started();
    t.enterDie(4);
    t.enterDie(4);
    t.enterDie(2);
    expect(t.state.session.position).toMatchObject({ turn: 'bottom', dice: { die1: 4, die2: 2 } });
    t.enterDie(1);
    t.enterDie(6);
    // In the opening the new pair decides again who plays.
    expect(t.state.session.position).toMatchObject({ turn: 'top', dice: { die1: 1, die2: 6 } });
    expect(t.state.banner).toBeNull();
    t.fan();
    t.enterDie(4);
    t.enterDie(4);
    expect(t.state.session.position).toMatchObject({ turn: 'bottom', dice: { die1: 4, die2: 4 } });
    t.undoDice();
    expect(t.state.session.position.dice).toEqual(diceAwaiting());
    expect(t.state.turnStart).toBeNull();
  });
});

describe('keys', () => {
  const toggles = { swapTopBottom: () => {}, swapDirection: () => {} };
  /** A real key event dispatched on `target`, as the window's handler receives it; whether it was used. */
  const press = (t: Transcription, key: string, modifiers: KeyboardEventInit = {}, target: Element = document.body) => {
    let used: boolean | undefined;
    target.addEventListener(
      'keydown',
      (e) => (used = transcriptionKey(t, e as KeyboardEvent, defaultResolvedBindings(), toggles)),
      {
        once: true,
      },
    );
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...modifiers }));
    return used;
  };
  const field = (tag: string) => {
    const el = document.createElement(tag);
    if (tag === 'div') el.setAttribute('contenteditable', 'true');
    return el;
  };

  test.each(['input', 'select', 'textarea', 'div'])('keys typed into a %s never act', (tag) => {
    const { t } = started();
    for (const key of ['5', 'i', 't', 'Backspace']) expect(press(t, key, {}, field(tag))).toBe(false);
    expect(t.state.pendingDie).toBeNull();
    expect(t.state.freeEdit).toBe(false);
  });

  test('digits enter dice, Ctrl+digit does nothing, z undoes a step, Enter finalises only a complete play', () => {
    const { t } = started();
    const key = (k: string, modifiers?: KeyboardEventInit) => press(t, k, modifiers);
    expect(key('3', { ctrlKey: true })).toBe(false);
    expect(key('3')).toBe(true);
    key('1');
    const s = t.state.session;
    t.applySession(applyStepResult(s, moveCheckerToTarget(s.entry, s.position.points, 'bottom', false, 8, 5)).session);
    expect(key('Enter')).toBe(false);
    key('z');
    expect(t.state.session.entry.applied).toHaveLength(0);
    const again = t.state.session;
    t.applySession(
      applyStepResult(again, moveCheckerToTarget(again.entry, again.position.points, 'bottom', false, 8, 5)).session,
    );
    const more = t.state.session;
    t.applySession(
      applyStepResult(more, moveCheckerToTarget(more.entry, more.position.points, 'bottom', false, 6, 5)).session,
    );
    expect(key('Enter')).toBe(true);
    expect(t.state.log.map((r) => r.notation)).toEqual(['8/5 6/5']);
  });
});

describe('the cube', () => {
  test('no double in a first turn nor in the Crawford game', () => {
    const first = started();
    expect(canOfferDouble(first.t.state)).toBe(false);
    turn(
      first.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    expect(canOfferDouble(first.t.state)).toBe(true);
    const crawford = started(5, 4, 2);
    turn(
      crawford.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    expect(canOfferDouble(crawford.t.state)).toBe(false);
  });

  test('double then drop: the two turns, the old cube to the doubler; takeback brings the double back', () => {
    const { t } = started();
    turn(
      t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    t.double();
    t.drop();
    expect(t.state.log.map((r) => [r.player, r.action, r.cubeValue])).toEqual([
      ['bottom', 'normal', 1],
      ['top', 'double', 2],
      ['bottom', 'drop', 1],
    ]);
    expect(t.state.res).toMatchObject({ winner: 'top', points: 1 });
    expect(t.state.session.position.topScore).toBe(1);
    t.takeback();
    expect(t.state).toMatchObject({ doubler: 'top', res: null });
    expect(t.state.session.position.dice.isDoubleOffered).toBe(true);
    expect(t.state.session.position.topScore).toBe(0);
    t.take();
    expect(t.state.session.position).toMatchObject({ cubeValue: 2, cubeOwner: 'bottom', turn: 'top' });
  });
});

describe('the details typed', () => {
  test('names longer than the archive keeps are cut', () => {
    const { t } = started();
    t.setDetails({ ...emptyDetails(), player1: 'x'.repeat(150), player2: 'Bo' });
    expect(t.state.player1).toHaveLength(100);
  });

  test.each([
    ['7', 7],
    ['3.9', 3],
    ['-2', 0],
    ['abc', 0],
    ['', 0],
  ])('a typed length %j counts as %d', (text, n) => expect(wholeOrZero(text)).toBe(n));
});

describe('resume', () => {
  /** Records through the screen's operations, saves through the real mapping, and resumes a new recorder on it. */
  const roundTrip = async (record: (t: Transcription) => void, length = 5) => {
    const r = started(length);
    record(r.t);
    for (const g of r.gradings) g.resolve(evaluation('bot'));
    await vi.advanceTimersByTimeAsync(0);
    await r.t.saver.flush();
    const before = r.t.state;
    const again = rig();
    again.stored.set(before.matchId!, r.stored.get(before.matchId!)!);
    expect(await again.t.resume(before.matchId!)).toBeNull();
    return { before, after: again.t };
  };

  test('a double waiting for its answer waits again, and can be taken', async () => {
    const { before, after } = await roundTrip((t) => {
      turn(
        t,
        [3, 1],
        [
          [8, 5],
          [6, 5],
        ],
      );
      t.double();
    });
    expect(after.state).toMatchObject({ doubler: 'top', res: null });
    expect(after.state.session.position).toMatchObject({ cubeValue: 1, turn: 'top' });
    expect(after.state.session.position.dice.isDoubleOffered).toBe(true);
    expect(after.state.beforeDouble?.points).toEqual(before.beforeDouble?.points);
    after.take();
    expect(after.state.session.position).toMatchObject({ cubeValue: 2, cubeOwner: 'bottom', turn: 'top' });
    expect(after.state.log.map((r) => r.action)).toEqual(['normal', 'double', 'take']);
  });

  test('a game just ended comes back ended, its points on the score, and the next game follows the Crawford rule', async () => {
    const { after } = await roundTrip((t) => {
      openThenDoubleAndDrop(t);
    }, 2);
    expect(after.state.res).toEqual({ winner: 'top', winType: 'single', points: 1 });
    expect(after.state.session.position.topScore).toBe(1);
    after.nextGame();
    expect(after.state.session.position).toMatchObject({ topScore: 1, bottomScore: 0, crawford: true });
  });

  test('a resumed drop taken back waits again on the cube as it was offered', async () => {
    const { after } = await roundTrip((t) => {
      openThenDoubleAndDrop(t);
    });
    after.takeback();
    expect(after.state).toMatchObject({ doubler: 'top', res: null });
    expect(after.state.session.position).toMatchObject({ cubeValue: 1, turn: 'top', topScore: 0 });
    after.take();
    expect(after.state.session.position).toMatchObject({ cubeValue: 2, cubeOwner: 'bottom' });
  });

  test('a last game without turns starts at the score the games before left', async () => {
    const { after } = await roundTrip((t) => {
      t.setScore('bottom', '2');
      openThenDoubleAndDrop(t);
      t.nextGame();
    }, 7);
    expect(after.state.doneGames).toHaveLength(1);
    expect(after.state.session.position).toMatchObject({ bottomScore: 2, topScore: 1, turn: 'none' });
  });

  test('a free edit comes back marked and ungraded, and later turns replay on the edited board', async () => {
    const { before, after } = await roundTrip((t) => {
      turn(
        t,
        [3, 1],
        [
          [8, 5],
          [6, 5],
        ],
      );
      t.toggleFreeEdit();
      t.enterDie(2);
      t.enterDie(1);
      t.freeDrag({ kind: 'point', slot: 1 }, { kind: 'point', slot: 3 });
      t.finalise();
      t.toggleFreeEdit();
      turn(
        t,
        [6, 4],
        [
          [24, 18],
          [18, 14],
        ],
      );
    });
    expect(after.state.log.map((r) => [r.notation, r.illegalEdit === true])).toEqual([
      ['8/5 6/5', false],
      ['(edit)', true],
      ['24/14', false],
    ]);
    expect(after.state.evals[1]).toBeNull();
    expect(after.state.session.position.points).toEqual(before.session.position.points);
  });

  test('the details come back with the match, and its export carries them', async () => {
    const details = {
      player1: 'Ann',
      player2: 'Bo',
      event: 'Club night',
      site: 'Linz',
      round: ' ',
      eventDate: '2026-12-05',
      annotator: 'Eve',
    };
    const { after } = await roundTrip((t) => {
      t.setDetails({ ...emptyDetails(), event: 'Spring open' });
      openThreeOne(t);
      t.setDetails(details);
    });
    expect(detailsOf(after.state)).toEqual({ ...details, round: '' });
    expect(replayToMat(saveRequestOf(after.state)!.review).split('\n').slice(0, 5)).toEqual([
      '; [Event "Club night"]',
      '; [Site "Linz"]',
      '; [EventDate "2026.12.05"]',
      '; [Transcriber "Eve"]',
      '',
    ]);
  });

  test('a match with no games is refused', async () => {
    const r = rig();
    const t = new Transcription({
      ...rigDeps(r),
      load: async () => ({ id: 'x', review: { matchLength: 5, games: [] }, evals: [] }) as unknown as LoadedMatch,
    });
    expect(await t.resume('x')).toBe(NO_TURNS_TEXT);
    expect(t.state.started).toBe(false);
  });

  test('a load failure gives the host text', async () => {
    const r = rig();
    expect(await r.t.resume('missing')).toBe('no match missing');
  });
});
