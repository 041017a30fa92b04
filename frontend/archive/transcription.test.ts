// The recorder against the real archive mapping: what is typed and played
// becomes the stored turns, and a stored transcription comes back to the very
// state it was left in.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { defaultResolvedBindings } from '../board/bindings';
import { applyStepResult, moveCheckerToTarget } from '../board/turnEntry';
import { board } from '../model/testBoards';
import { replayToMat, type Position, type Side } from '../model';
import type { GradedTurn, TurnEvaluation } from '../analysis/grading';
import type { MatchSaveRequest } from './client';
import { fromMatchDocument } from './fromDocument';
import { toMatchDocument } from './toDocument';
import type { LoadedMatch, MatchDocument } from './document';
import {
  AUTO_PASS_DELAY,
  NO_TURNS_TEXT,
  OPENING_DOUBLE_BANNER,
  detailsOf,
  diceAwaiting,
  emptyDetails,
  wholeOrZero,
  type TranscriptionState,
} from './transcriptionState';
import { GRADING_FRAME_WAIT, Transcription, afterNextFrame, type GradeTurn } from './transcription';
import { canOfferDouble, livePosition } from './transcriptionFlags';
import { saveRequestOf } from './transcriptionResume';
import { transcriptionKey } from './transcriptionKeys';

const evaluation = (tag: string): TurnEvaluation =>
  ({
    moveRows: [],
    moveError: 0,
    moveEngine: tag,
    cube: null,
    cubeError: 0,
    failure: null,
  }) as unknown as TurnEvaluation;

interface Rig {
  t: Transcription;
  saves: MatchSaveRequest[];
  stored: Map<string, MatchDocument>;
  gradings: { record: GradedTurn; resolve: (e: TurnEvaluation) => void }[];
  failSaves: { on: boolean };
}

const rig = (options: { grade?: boolean } = {}): Rig => {
  const saves: MatchSaveRequest[] = [];
  const stored = new Map<string, MatchDocument>();
  const gradings: Rig['gradings'] = [];
  const failSaves = { on: false };
  const grade: GradeTurn = (record) => new Promise((resolve) => gradings.push({ record, resolve }));
  let ids = 0;
  const t = new Transcription({
    grade: options.grade === false ? null : grade,
    save: async (r) => {
      saves.push(r);
      if (failSaves.on) throw new Error('the store is away');
      stored.set(r.id!, toMatchDocument(r.id!, r.review, r.evals, [], r.endedUtc ?? null, r.source, null));
    },
    load: async (id) => {
      const doc = stored.get(id);
      if (!doc) throw new Error(`no match ${id}`);
      return fromMatchDocument(structuredClone(doc));
    },
    newId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`,
    logger: { error: () => {} },
    now: () => '2026-05-01T10:00:00.000Z',
    startGrading: (run) => run(),
  });
  return { t, saves, stored, gradings, failSaves };
};

/** Types two dice, then plays each [from, to] step on the board. */
const turn = (t: Transcription, dice: [number, number], steps: [number, number][]) => {
  t.enterDie(dice[0]);
  t.enterDie(dice[1]);
  for (const [from, to] of steps) {
    const s = t.state.session;
    const mover = s.position.turn as Side;
    const step = moveCheckerToTarget(s.entry, s.position.points, mover, false, from, to);
    t.applySession(applyStepResult(s, step).session);
  }
  t.finalise();
};

/** The opening 3-1 made the usual way: 8/5 6/5. */
const openThreeOne = (t: Transcription) =>
  turn(
    t,
    [3, 1],
    [
      [8, 5],
      [6, 5],
    ],
  );

/** The opening 3-1 made the usual way, then the other side doubles and it is dropped. */
const openThenDoubleAndDrop = (t: Transcription) => {
  openThreeOne(t);
  t.double();
  t.drop();
};

const started = (length = 5, bottomScore = 0, topScore = 0) => {
  const r = rig();
  r.t.start({ isMatch: true, length, bottomScore, topScore });
  return r;
};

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
      (e) => (used = transcriptionKey(t, e as KeyboardEvent, defaultResolvedBindings, toggles)),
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

describe('a closed-out side', () => {
  const closedOut = (): LoadedMatch => {
    const before: Position = {
      points: board({ 25: 1, 6: 14, 19: -2, 20: -2, 21: -2, 22: -2, 23: -2, 24: -2, 1: -3 }),
      dice: { die1: 3, die2: 1, needsToRoll: false, movesCompleted: true },
      turn: 'top',
      cubeValue: 1,
      cubeOwner: 'center',
      bottomScore: 0,
      topScore: 0,
      matchLength: 5,
    };
    const played: GradedTurn = {
      player: 'top',
      die1: 3,
      die2: 1,
      action: 'normal',
      notation: '',
      cubeValue: 1,
      cubeOwner: 'center',
      positionBefore: before,
      positionAfter: before,
    };
    return {
      id: 'm-closed',
      review: { matchLength: 5, player1: 'Ann', player2: 'Bo', games: [{ gameNumber: 1, turns: [played] }] },
      evals: [[null]],
      endedUtc: null,
    } as unknown as LoadedMatch;
  };

  test('is passed after 700 ms with 0-0, and again after the pass is taken back', async () => {
    const r = rig();
    const load = vi.fn(async () => closedOut());
    const t = new Transcription({ ...rigDeps(r), load });
    expect(await t.resume('m-closed')).toBeNull();
    await vi.advanceTimersByTimeAsync(AUTO_PASS_DELAY - 1);
    expect(t.state.log).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state.log.at(-1)).toMatchObject({ player: 'bottom', die1: 0, die2: 0, notation: '' });
    expect(t.state.session.position.turn).toBe('top');
    t.takeback();
    expect(t.state.log).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(AUTO_PASS_DELAY);
    expect(t.state.log).toHaveLength(2);
  });
});

const rigDeps = (r: Rig) => ({
  grade: null,
  save: async (q: MatchSaveRequest) => void r.saves.push(q),
  load: async (): Promise<LoadedMatch> => {
    throw new Error('unused');
  },
  newId: () => 'unused',
  logger: { error: () => {} },
});

describe('saving', () => {
  test('start stores nothing; a burst of turns is one save 800 ms after the last; a failed save retries by itself', async () => {
    const r = started();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.saves).toHaveLength(0);
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    turn(
      r.t,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
    );
    await vi.advanceTimersByTimeAsync(799);
    expect(r.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.saves).toHaveLength(1);
    expect(r.saves[0]).toMatchObject({ source: 'transcribed', review: { player1: 'Bottom', player2: 'Top' } });
    r.failSaves.on = true;
    r.t.setDetails({ ...emptyDetails(), player1: 'Ann' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.t.state).toMatchObject({ saveStatus: 'error', saveError: 'the store is away' });
    r.failSaves.on = false;
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.saves).toHaveLength(3);
    expect(r.t.state.saveStatus).toBe('saved');
  });

  test('leaving with a recorded turn saves at once', async () => {
    const r = started();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    await r.t.close();
    expect(r.saves).toHaveLength(1);
  });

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

describe('late grades', () => {
  test('a grade that lands after its turn was taken back and replaced is dropped', async () => {
    const r = started();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    expect(r.t.state.grading).toEqual([0]);
    r.t.takeback();
    turn(
      r.t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    r.gradings[0].resolve(evaluation('old'));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.t.state.evals[0]).toBeNull();
    expect(r.t.state.grading).toEqual([0]);
    r.gradings[1].resolve(evaluation('new'));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.t.state.evals[0]?.moveEngine).toBe('new');
    expect(r.t.state.grading).toEqual([]);
  });

  test('a turn shows as grading before its request goes out; each answer is one change of the screen', async () => {
    // The frames the page draws, run by hand: the requests wait for the one showing the turns.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    const r = rig();
    const t = new Transcription({
      ...rigDeps(r),
      grade: (record) => new Promise((resolve) => r.gradings.push({ record, resolve })),
    });
    t.start({ isMatch: true, length: 5, bottomScore: 0, topScore: 0 });
    turn(
      t,
      [3, 1],
      [
        [8, 5],
        [6, 5],
      ],
    );
    turn(
      t,
      [6, 5],
      [
        [1, 7],
        [7, 12],
      ],
    );
    expect(t.state.grading).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.gradings, 'no request before the frame').toHaveLength(0);
    for (const f of frames.splice(0)) f(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.gradings.map((g) => g.record)).toEqual(t.state.log);
    await vi.advanceTimersByTimeAsync(GRADING_FRAME_WAIT);
    expect(r.gradings, 'each request sent once').toHaveLength(2);
    const shown: TranscriptionState[] = [];
    t.subscribe((s) => shown.push(s));
    r.gradings[1].resolve(evaluation('bot'));
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => [s.grading, s.evals.map((e) => e?.moveEngine ?? null)])).toEqual([[[0], [null, 'bot']]]);
  });

  test('a page that draws no frame (hidden, or its clock standing still) still sends the request', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const run = vi.fn();
    afterNextFrame(run);
    await vi.advanceTimersByTimeAsync(GRADING_FRAME_WAIT - 1);
    expect(run).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(run).toHaveBeenCalledOnce();
  });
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

  test('a change of the details alone is saved; typing the same again is not', async () => {
    const r = started();
    openThreeOne(r.t);
    await r.t.saver.flush();
    const saved = r.saves.length;
    r.t.setDetails({ ...emptyDetails(), round: 'Final' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.saves).toHaveLength(saved + 1);
    expect(r.saves.at(-1)!.review.round).toBe('Final');
    r.t.setDetails({ ...emptyDetails(), round: 'Final' });
    await vi.advanceTimersByTimeAsync(800);
    expect(r.saves).toHaveLength(saved + 1);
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
