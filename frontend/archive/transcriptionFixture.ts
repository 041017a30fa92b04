// A recorder over the real archive mapping, for the tests of the transcription:
// its saves stored as the archive stores them, its gradings answered by hand,
// and turns typed and played the way the screen's user would.
import { applyStepResult, moveCheckerToTarget } from '../board/turnEntry';
import type { Side } from '../model';
import type { GradedTurn, TurnEvaluation } from '../shared/grading';
import type { MatchSaveRequest } from './client';
import { fromMatchDocument } from './fromDocument';
import { toMatchDocument } from './toDocument';
import type { LoadedMatch, MatchDocument } from './document';
import { Transcription } from './transcription';
import type { GradeTurn } from './transcriptionGrading';

export const evaluation = (tag: string): TurnEvaluation =>
  ({
    moveRows: [],
    moveError: 0,
    moveEngine: tag,
    cube: null,
    cubeError: 0,
    failure: null,
  }) as unknown as TurnEvaluation;

export interface Rig {
  t: Transcription;
  saves: MatchSaveRequest[];
  stored: Map<string, MatchDocument>;
  gradings: { record: GradedTurn; resolve: (e: TurnEvaluation) => void }[];
  failSaves: { on: boolean };
}

export const rig = (options: { grade?: boolean } = {}): Rig => {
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
export const turn = (t: Transcription, dice: [number, number], steps: [number, number][]) => {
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
export const openThreeOne = (t: Transcription) =>
  turn(
    t,
    [3, 1],
    [
      [8, 5],
      [6, 5],
    ],
  );

/** The opening 3-1 made the usual way, then the other side doubles and it is dropped. */
export const openThenDoubleAndDrop = (t: Transcription) => {
  openThreeOne(t);
  t.double();
  t.drop();
};

export const started = (length = 5, bottomScore = 0, topScore = 0) => {
  const r = rig();
  r.t.start({ isMatch: true, length, bottomScore, topScore });
  return r;
};

export const rigDeps = (r: Rig) => ({
  grade: null,
  save: async (q: MatchSaveRequest) => void r.saves.push(q),
  load: async (): Promise<LoadedMatch> => {
    throw new Error('unused');
  },
  newId: () => 'unused',
  logger: { error: () => {} },
});
