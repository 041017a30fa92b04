// A whole 3-point match that gnubg played and exported (fixtures/source.mat:
// doubles taken and dropped, a closed-out side, the Crawford game) typed into
// the recorder through its key handler: dice by keys, plays step by step as
// drags make them, Enter, the cube buttons, "Next game", the automatic pass.
// The stored match must equal the source turn by turn, both as our .mat import
// reads it and as gnubg imported it (fixtures/source.json). With
// BR_GNUBG_CHECK=1 (CTest's archive.gnubg_transcription) its .mat export is
// also imported by Debian's gnubg, which must find the source again.
import sourceMat from './fixtures/source.mat?raw';
import gnubgSource from './fixtures/source.json';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { defaultResolvedBindings } from '../board/bindings';
import { applyStepResult, moveCheckerToTarget, type TurnSession } from '../board/turnEntry';
import {
  encodePositionId,
  isClosedOut,
  offSlot,
  readMat,
  replayMatch,
  replayToMat,
  stepSequences,
  type ReplayMatch,
  type Side,
  type TurnRecord,
} from '../model';
import type { MatchSaveRequest } from './client';
import { fromMatchDocument } from './fromDocument';
import { toMatchDocument } from './toDocument';
import { AUTO_PASS_DELAY, emptyDetails } from './transcriptionState';
import { Transcription } from './transcription';
import { transcriptionKey } from './transcriptionKeys';

interface GnubgGame {
  turns: { player: 0 | 1; action: string; dice: number[]; positionId: string | null }[];
  winner: 0 | 1;
  pointsWon: number;
  score: number[];
}

// A plain script (it runs gnubg), loaded by a name the type checker does not follow.
const runner = '../model/fixtures/gnubgImport.mjs';
const gnubgImport = async (texts: readonly string[]): Promise<GnubgGame[][]> =>
  (await import(/* @vite-ignore */ runner)).gnubgImport(texts);

/**
 * One line per turn as gnubg records it: player, action, dice (high first,
 * none for a cube action or a diceless pass) and the roller's position before
 * (none for an answer to a double); then each game's result and score.
 */
type Summary = { turns: string[]; result: string }[];

const fromGnubg = (games: readonly GnubgGame[], dicelessAt: ReadonlySet<string>): Summary =>
  games.map((g, gi) => ({
    turns: g.turns.map((r, k) => {
      const dice = r.action === 'move' && !dicelessAt.has(`${gi}:${k}`) ? [...r.dice].sort().reverse().join('') : '';
      return `${r.player} ${r.action} ${dice} ${r.positionId ?? ''}`;
    }),
    result: `${g.winner} wins ${g.pointsWon} at ${g.score.join('-')}`,
  }));

const fromReplay = (replay: ReplayMatch): Summary =>
  replay.games.map((g) => ({
    turns: g.turns.map((t) => {
      const player = t.player === 'bottom' ? 0 : 1;
      const action = t.action === 'normal' ? 'move' : t.action;
      const dice = t.action === 'normal' && t.die1 ? [t.die1, t.die2!].sort().reverse().join('') : '';
      const answer = t.action === 'take' || t.action === 'drop';
      return `${player} ${action} ${dice} ${answer ? '' : encodePositionId(t.positionBefore.points, t.player)}`;
    }),
    result: `${g.winner === 'bottom' ? 0 : 1} wins ${g.pointsWon} at ${g.turns[0].positionBefore.bottomScore}-${g.turns[0].positionBefore.topScore}`,
  }));

const isPass = (t: TurnRecord) => t.action === 'normal' && isClosedOut(t.positionBefore.points, t.player);

/** Where the source has a closed-out side's pass, "game:turn"; the recorder keeps those without dice. */
const passesOf = (replay: ReplayMatch): Set<string> =>
  new Set(replay.games.flatMap((g, gi) => g.turns.flatMap((t, k) => (isPass(t) ? [`${gi}:${k}`] : []))));

const press = (t: Transcription, key: string, at = '') => {
  const used = transcriptionKey(
    t,
    { key, ctrlKey: false, metaKey: false, altKey: false, target: null },
    defaultResolvedBindings(),
    { swapTopBottom: () => {}, swapDirection: () => {} },
  );
  expect(used, `the key ${key} acts${at}`).toBe(true);
};

/** The checker moves, as drags make them, that take the board to the recorded one. */
const dragsFor = (session: TurnSession, turn: TurnRecord): [number, number][] => {
  const side = turn.player as Side;
  const want = JSON.stringify(turn.positionAfter.points);
  for (const seq of stepSequences(turn.positionBefore.points, side, turn.die1!, turn.die2!)) {
    const drags = seq.map((s): [number, number] => [s.from, s.isBearOff ? offSlot(side) : s.to]);
    let s = session;
    for (const [from, to] of drags)
      s = applyStepResult(s, moveCheckerToTarget(s.entry, s.position.points, side, false, from, to)).session;
    if (JSON.stringify(s.position.points) === want) return drags;
  }
  return [];
};

/** Types one source turn into the recorder the way the screen's user would. */
const enter = (t: Transcription, turn: TurnRecord, opening: boolean) => {
  if (turn.action === 'double') return press(t, 'd');
  if (turn.action === 'take') return t.take();
  if (turn.action === 'drop') return t.drop();
  if (isPass(turn)) {
    // Nothing is typed: the closed-out side is passed by itself.
    vi.advanceTimersByTime(AUTO_PASS_DELAY);
    return;
  }
  // In the opening the first die is Bottom's and the second Top's.
  const [a, b] = [turn.die1!, turn.die2!].sort((x, y) => (opening === (turn.player === 'top') ? x - y : y - x));
  press(t, String(a));
  press(t, String(b));
  for (const [from, to] of dragsFor(t.state.session, turn)) {
    const s = t.state.session;
    t.applySession(
      applyStepResult(s, moveCheckerToTarget(s.entry, s.position.points, turn.player as Side, false, from, to)).session,
    );
  }
  press(t, 'Enter', ` after ${turn.notation} (${turn.die1}-${turn.die2})`);
};

const source = replayMatch(readMat(sourceMat));

/** Transcribes the whole source; the match as the archive stores and loads it, and the saves made. */
const transcribeSource = async () => {
  const saves: MatchSaveRequest[] = [];
  const t = new Transcription({
    grade: null,
    save: async (r) => void saves.push(r),
    load: async () => {
      throw new Error('nothing to load');
    },
    newId: () => '00000000-0000-4000-8000-000000000001',
    logger: { error: () => {} },
    now: () => '2026-12-15T22:00:00.000Z',
  });
  t.start({ isMatch: true, length: source.matchLength, bottomScore: 0, topScore: 0 });
  t.setDetails({ ...emptyDetails(), player1: source.player1!, player2: source.player2! });
  source.games.forEach((game, g) => {
    if (g > 0) t.nextGame();
    game.turns.forEach((turn, k) => {
      const before = t.state.log.length;
      enter(t, turn, k === 0);
      expect(t.state.log.length, `game ${g + 1} turn ${k + 1} recorded`).toBe(before + 1);
    });
  });
  await vi.advanceTimersByTimeAsync(5_000);
  await t.close();
  const r = saves.at(-1)!;
  const doc = toMatchDocument(r.id!, r.review, r.evals, [], r.endedUtc ?? null, r.source, null);
  return { stored: fromMatchDocument(doc), state: t.state, saves };
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the gnubg-made source match transcribed whole', () => {
  const passes = passesOf(source);

  test('our .mat import of the source reads what gnubg imported', () => {
    expect(passes.size).toBeGreaterThan(0);
    expect(fromReplay(source)).toEqual(fromGnubg(gnubgSource as GnubgGame[], new Set()));
    const actions = source.games.flatMap((g) => g.turns.map((t) => t.action)).join(' ');
    expect(actions).toMatch(/double take/);
    expect(actions).toMatch(/double drop/);
    // The Crawford game: a side one point from the match.
    expect(source.games.some((g) => g.turns[0].positionBefore.topScore === 2)).toBe(true);
  });

  test('the stored transcription equals the source turn by turn, the passes without dice', async () => {
    const { stored, state } = await transcribeSource();
    expect(stored.source).toBe('transcribed');
    expect(stored.endedUtc).toBe('2026-12-15T22:00:00.000Z');
    expect(state.matchWinner).toBe('top');
    expect([stored.review.player1, stored.review.player2]).toEqual(['Anna', 'Bram']);
    const ours = fromReplay(stored.review);
    expect(ours).toEqual(fromGnubg(gnubgSource as GnubgGame[], passes));
    const diceless = stored.review.games.flatMap((g) => g.turns).filter((t) => t.action === 'normal' && !t.die1);
    expect(diceless.length).toBe(passes.size);
  });

  describe.runIf(import.meta.env.BR_GNUBG_CHECK === '1')('its .mat export as gnubg imports it', () => {
    test('gnubg finds the source’s positions, cube actions, results and dice but the passes’', async () => {
      const { stored } = await transcribeSource();
      const [imported] = await gnubgImport([replayToMat(stored.review)]);
      expect(fromGnubg(imported, passes)).toEqual(fromGnubg(gnubgSource as GnubgGame[], passes));
    }, 300_000);
  });
});
