// The review screen over a fake host and engine: the finished list, opening,
// whole-match grading with its progress, a save held until the grading ends
// and carrying the stored end, stored figures, imports and the status line.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, expect, test, vi } from 'vitest';
import { hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';

// Each test's fake engines answer the engine calls; the store's commands are scripted.
const host = installScriptedHost();

import { replayMatch } from '../model';
import { installDialogPolyfill } from '../app/testing/dialogPolyfill';
import { toMatchDocument } from '../archive/toDocument';
import { type MatchDocument } from '../archive/document';
import type { MatchSummary } from '../archive/client';
import { clearDescriptionCache, type MoveRow } from './engineClient';
import { deferred, fakeEngines, gnubgLike, type FakeEngines } from './fakeEngine';
import { doubledGameTurns, echoGrade, rankedRow } from './matFixture';
import ReviewScreen from './ReviewScreen.svelte';
import { PROGRESS_EVERY_MS } from './reviewView';
import threePoint from '../model/fixtures/mat/three-point.mat?raw';

const ID = '6f1d2a3b-0000-4000-8000-0000000000aa';
const ENDED = '2026-03-04T10:00:00.000Z';
const summary = (id: string, finished: boolean): MatchSummary => ({
  id,
  savedAt: '2026-03-04T10:00:00Z',
  player1: 'You',
  player2: 'Bot',
  matchLength: 0,
  games: 2,
  engineLabel: '',
  prBottom: null,
  prTop: null,
  scoreBottom: 4,
  scoreTop: 0,
  finished,
  source: 'played',
  diceRecord: false,
});
// A money session of two games, each with a double and a take.
const review = replayMatch({
  matchLength: 0,
  player1: 'You',
  player2: 'Bot',
  games: [1, 2].map((gameNumber) => ({
    gameNumber,
    score1Before: 0,
    score2Before: 0,
    turns: doubledGameTurns(),
    winnerPlayer: 0 as const,
    pointsWon: 2,
  })),
});
const stored = (): MatchDocument => toMatchDocument(ID, review, [], [], ENDED, 'played', null);
/** A checker play's grade by engine 3, as the archive keeps it. */
const storedGrade = (moveError: number | null, moveRows: MoveRow[] = []) => echoGrade({ moveError, moveRows });
const row: MoveRow = rankedRow({ rank: 0, winProb: 0.5, winGammon: 0.1, loseGammon: 0.1 });

let engine: FakeEngines;
let seen: string[];
let gate: ReturnType<typeof deferred<void>> | null;
const gradeButton = () => screen.getByTestId('grade-button') as HTMLButtonElement;

beforeAll(installDialogPolyfill);
beforeEach(() => {
  clearDescriptionCache();
  seen = [];
  gate = null;
  engine = fakeEngines([{ id: 'e1', name: 'Echo', instances: 1 }]);
  host.engine = (c, a) => engine.invoke(c, a);
  engine.handlers.e1 = {
    describe: () => gnubgLike(),
    evaluateMoves: async (p) => {
      seen.push(gradeButton().textContent!.trim());
      await gate?.promise;
      return {
        Alternatives: [
          { Rank: 1, MoveNotation: '13/2', Equity: 0.3, ErrorVsBest: 0 },
          {
            Rank: 2,
            MoveNotation: p.die1 === 3 ? '8/5 6/5' : p.die1 === 4 ? '8/4 6/4' : '24/13',
            Equity: 0.2,
            ErrorVsBest: 0.1,
          },
        ],
      };
    },
    evaluateCube: () => ({ NoDoubleEquity: 0.6, TakeEquity: 0.7, DropEquity: 1.0 }),
  };
  host.reset({
    list_matches: async () => [summary(ID, true), summary('other', false)],
    load_match: async () => stored(),
    save_match: async () => null,
    delete_match: async () => null,
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const saves = () => host.calls.filter((c) => c.command === 'save_match').map((c) => c.args!.doc as MatchDocument);

test('the list holds the finished matches; an ungraded match opens with "Analyze match" and no statistics', async () => {
  render(ReviewScreen, { props: { engines: engine.engines }, context: hostContext(host) });
  const rows = await screen.findAllByTestId('archive-row');
  expect(rows.map((r) => r.getAttribute('data-match'))).toEqual([ID]);
  await fireEvent.click(screen.getByTitle('Review this match'));
  await screen.findByTestId('game-review');
  expect(gradeButton().textContent?.trim()).toBe('Analyze match');
  expect(gradeButton().classList.contains('primary')).toBe(true);
  // The match's figures come after its first game is drawn.
  expect(await screen.findByText('Click “Analyze match” to compute')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Statistics' })).toBeNull();
  expect(screen.getByTitle('Which game of the match to review')).toBeTruthy();
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  expect(gradeButton().title).toBe('Grade every move and cube decision of the whole match with Echo 2-ply');
});

test('grading rises turn by turn to the total; a save asked for meanwhile waits and keeps the stored end', async () => {
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  gate = deferred<void>();
  await fireEvent.click(gradeButton());
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Analyzing 0/12…'));
  expect(screen.getAllByTitle('Waiting for evaluation…').length).toBe(6);
  await fireEvent.click(screen.getByRole('button', { name: 'Save match' }));
  expect(screen.getByRole('button', { name: 'Saving…' })).toBeTruthy();
  gate.resolve();
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
  // The first request goes out before the button is redrawn; the count never falls.
  const counts = seen.slice(1).map((t) => Number(/^Analyzing (\d+)\/12…$/.exec(t)?.[1]));
  expect(counts.every((c, i) => Number.isInteger(c) && (i === 0 || c >= counts[i - 1]))).toBe(true);
  // Each played move was the engine's second choice: a 0.1 loss, "??" in the log.
  expect(document.querySelectorAll('.err.err-blunder:not(.cube-err)').length).toBe(4);
  await waitFor(() => expect(saves().length).toBe(1));
  const doc = saves()[0];
  expect((doc.match as Record<string, unknown>).ended_utc).toBe(ENDED);
  expect((doc.turnEvals as unknown[]).length).toBe(12);
  expect(screen.getByText(/^Already graded by this bot/)).toBeTruthy();
  // Bottom per game: two plays losing 0.1 each and one right double, so 0.4 over 6 decisions.
  expect(screen.getByTestId('pr-bottom').textContent).toBe('33.33');
  expect(screen.getByTestId('pr-secondary')).toBeTruthy();
  await fireEvent.click(screen.getByRole('button', { name: 'Statistics' }));
  expect(screen.getByRole('heading', { name: 'Match statistics' })).toBeTruthy();
  expect(document.querySelector('[data-row="decisions"][data-side="bottom"]')?.textContent).toBe('4 + 2');
});

const hint = () => screen.queryByText(/^Already graded by this bot/);
const grade = async () => {
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  await fireEvent.click(gradeButton());
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
};

test('the already-graded hint waits for a grading that another run could not change', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const answer = engine.handlers.e1.evaluateMoves;
  // The first request fails: that turn is asked again by the next run, and its decision counted then.
  let failOnce = true;
  engine.handlers.e1.evaluateMoves = (p, id) => {
    if (failOnce) {
      failOnce = false;
      throw 'the engine went away';
    }
    return answer(p, id);
  };
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  await grade();
  expect(hint()).toBeNull();
  await grade();
  expect(hint()).toBeTruthy();
});

test('leaving a graded match asks while its grades are unsaved, and not once they are saved', async () => {
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  const back = () => fireEvent.click(screen.getByRole('button', { name: 'Back to the list' }));
  // Nothing graded yet: nothing to lose.
  await back();
  await screen.findByTestId('archive-subtitle');
  expect(screen.queryByRole('heading', { name: 'Leave without saving the grades?' })).toBeNull();
  await fireEvent.click(screen.getByTitle('Review this match'));
  await screen.findByTestId('game-review');
  await grade();
  await back();
  expect(screen.getByRole('heading', { name: 'Leave without saving the grades?' })).toBeTruthy();
  await fireEvent.click(screen.getByRole('button', { name: 'Stay' }));
  expect(gradeButton().textContent?.trim()).toBe('Re-analyze');
  await fireEvent.click(screen.getByRole('button', { name: 'Save match' }));
  await waitFor(() => expect(screen.getByRole('button', { name: 'Save match' })).toBeTruthy());
  expect(saves().length).toBe(1);
  await back();
  await screen.findByTestId('archive-subtitle');
  // Graded again and left: the unsaved grades go only when the user says so.
  await fireEvent.click(screen.getByTitle('Review this match'));
  await screen.findByTestId('game-review');
  await grade();
  await back();
  await fireEvent.click(screen.getByRole('button', { name: 'Leave without saving' }));
  await screen.findByTestId('archive-subtitle');
  expect(saves().length).toBe(1);
});

test('answers are drawn together, in a frame, at most every interval; the end of each game at once', async () => {
  const frames: FrameRequestCallback[] = [];
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  const asked = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
  const timers = vi.spyOn(window, 'setTimeout');
  // Each request waits on the gate set when it went out, so the answers come one at a time.
  const gates = [deferred<void>(), deferred<void>(), deferred<void>(), deferred<void>()];
  gate = gates[0];
  await fireEvent.click(gradeButton());
  for (const [i, next] of [gates[1], gates[2]].entries()) {
    await waitFor(() => expect(seen.length).toBe(i + 1));
    gate = next;
    gates[i].resolve();
  }
  await waitFor(() => expect(seen.length).toBe(3));
  await waitFor(() => expect(asked).toHaveBeenCalledTimes(1));
  expect(gradeButton().textContent?.trim()).toBe('Analyzing 0/12…');
  const now = performance.now();
  const clock = vi.spyOn(performance, 'now').mockReturnValue(now);
  for (const draw of frames.splice(0)) draw(now);
  // Two answers in (a turn asks once or not at all): at least two turns done, the rest waiting.
  await waitFor(() => expect(gradeButton().textContent?.trim()).toMatch(/^Analyzing [2-5]\/12…$/));
  const done = Number(/(\d+)\//.exec(gradeButton().textContent!)![1]);
  expect(screen.getAllByTitle('Waiting for evaluation…').length).toBe(6 - done);
  // The next answer waits the whole interval from that drawing.
  timers.mockClear();
  gate = gates[3];
  gates[2].resolve();
  await waitFor(() => expect(seen.length).toBe(4));
  await waitFor(() => expect(timers.mock.calls.some(([, ms]) => ms === PROGRESS_EVERY_MS)).toBe(true));
  clock.mockRestore();
  // The rest answer with no frame drawn: the end of each game is drawn all the same.
  gate = null;
  gates[3].resolve();
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
  expect(screen.queryAllByTitle('Waiting for evaluation…').length).toBe(0);
  expect(document.querySelectorAll('.err.err-blunder:not(.cube-err)').length).toBe(4);
});

test('the next game is asked for before the end of the last is drawn', async () => {
  render(ReviewScreen, { engines: engine.engines, initialMatchId: ID });
  await screen.findByTestId('game-review');
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  // No frame is drawn: only a game's end redraws the count.
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
  await fireEvent.click(gradeButton());
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
  // Four plays a game, each request sent before the redraw it follows: the second game's first
  // went out with the first game's end not yet drawn, and the end came before its next.
  expect(seen).toEqual(['Analyze match', ...Array(4).fill('Analyzing 0/12…'), ...Array(3).fill('Analyzing 6/12…')]);
  expect(document.querySelectorAll('.err.err-blunder:not(.cube-err)').length).toBe(4);
});

test('stored figures of a match without ranked plays show no decision counts', async () => {
  const graded = replayMatch({
    matchLength: 0,
    player1: 'You',
    player2: 'Bot',
    games: [review.games[0]].map(() => ({
      gameNumber: 1,
      score1Before: 0,
      score2Before: 0,
      turns: doubledGameTurns(),
      winnerPlayer: 0 as const,
      pointsWon: 2,
    })),
  });
  host.answers.load_match = async () =>
    toMatchDocument(
      ID,
      graded,
      [[storedGrade(0.1), storedGrade(0), null, null, null, null]],
      [],
      ENDED,
      'played',
      null,
    );
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  expect(gradeButton().textContent?.trim()).toBe('Re-analyze');
  const column = (await screen.findByTestId('pr-bottom')).parentElement!;
  expect(column.textContent).not.toMatch(/decision/);
});

// A stored match opens at its first game; the other games' grades are read after that frame.
// Whatever asks for them before then has them all the same.
test.each([
  [
    'a switch to game 2 shows its grades',
    async () => {
      const blunders = document.querySelectorAll('.err.err-blunder:not(.cube-err)').length;
      expect(blunders).toBeGreaterThan(0);
      await fireEvent.change(screen.getByTitle('Which game of the match to review'), { target: { value: '1' } });
      expect(document.querySelectorAll('.err.err-blunder:not(.cube-err)').length).toBe(blunders);
    },
  ],
  [
    "a save keeps both games' grades",
    async () => {
      await fireEvent.click(screen.getByRole('button', { name: 'Save match' }));
      await waitFor(() => expect(saves().length).toBe(1));
      const games = new Set((saves()[0].turnEvals ?? []).map((r) => r.game_id));
      expect([...games]).toEqual([1, 2]);
    },
  ],
])('before the first frame is drawn, %s', async (_, act) => {
  const played = (notation: string | undefined) =>
    storedGrade(0.1, [
      { ...row, rank: 1, notation: '13/2', equity: 0.3 },
      { ...row, rank: 2, notation: notation ?? '24/13', equity: 0.2, isPlayed: true },
    ]);
  const evals = review.games.map((g) => g.turns.map((t) => (t.action === 'normal' ? played(t.notation) : null)));
  host.answers.load_match = async () => toMatchDocument(ID, review, evals, [], ENDED, 'played', null);
  const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  expect(screen.queryByTestId('pr-bottom')).toBeNull();
  await act();
  frames.mockRestore();
});

test('without engines the grade button is off and says why', async () => {
  render(ReviewScreen, { props: { engines: [], initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  await waitFor(() =>
    expect(screen.getByTestId('grade-status').textContent).toBe('No engines configured to analyze with.'),
  );
  expect(gradeButton().disabled).toBe(true);
});

test('"Grade with" names each level with its engine; a level that cannot grade is named so in the failure', async () => {
  engine = fakeEngines([
    { id: 'e1', name: 'Echo', instances: 1 },
    { id: 'e2', name: 'Other', instances: 1 },
  ]);
  host.engine = (c, a) => engine.invoke(c, a);
  engine.handlers.e1 = { describe: () => gnubgLike() };
  engine.handlers.e2 = { describe: () => gnubgLike() };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  const gradeWith = (await screen.findByLabelText('Grade with')) as HTMLSelectElement;
  await waitFor(() => expect(gradeWith.options.length).toBe(8));
  const names = [...gradeWith.options].map((o) => o.textContent);
  expect(names.filter((n) => n?.endsWith('2-ply'))).toEqual(['Echo 2-ply', 'Other 2-ply']);
  // The engine no longer offers the level chosen: the failure names the engine's level.
  clearDescriptionCache();
  engine.handlers.e2.describe = () => ({ ...gnubgLike(), levels: gnubgLike().levels.slice(0, 3) });
  await fireEvent.change(gradeWith, { target: { value: String(names.indexOf('Other 3-ply')) } });
  await waitFor(() =>
    expect(screen.getByTestId('grade-status').textContent).toBe(
      'cannot grade with Other 3-ply: Other has no level "3ply"',
    ),
  );
  expect(gradeButton().disabled).toBe(true);
});

test('grades whose bot names no evaluation engine: the match is saved and the note says the grades were not', async () => {
  engine.handlers.e1.describe = () => ({
    engine: { family: 'test' },
    levels: [{ id: '1ply', kind: 'ply', plyDepth: 1 }],
    conventions: { plyCounting: 'gnubg' },
  });
  render(ReviewScreen, { props: { engines: engine.engines, initialMatchId: ID }, context: hostContext(host) });
  await screen.findByTestId('game-review');
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  await fireEvent.click(gradeButton());
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
  await fireEvent.click(screen.getByRole('button', { name: 'Save match' }));
  await waitFor(() => expect(screen.getByTestId('save-note').textContent).toMatch(/^Saved without the grades/));
  expect(saves().length).toBe(1);
});

test('the same file imported twice makes two matches; a file without games saves nothing', async () => {
  host.answers.load_match = async (args) => {
    const doc = saves().find((d) => (d.match as Record<string, unknown>).id === args!.id);
    return doc ?? Promise.reject(new Error('not found'));
  };
  render(ReviewScreen, { props: { engines: engine.engines }, context: hostContext(host) });
  await screen.findByTestId('archive-subtitle');
  const choose = async (name: string, body: string) => {
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    Object.defineProperty(input, 'files', { configurable: true, value: [new File([body], name)] });
    await fireEvent.change(input);
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await choose('empty.mat', ' 3 point match\n');
  await waitFor(() =>
    expect(screen.getByTestId('archive-import-error').textContent).toBe('No games found in empty.mat'),
  );
  expect(saves().length).toBe(0);
  await choose('one.mat', threePoint);
  await screen.findByTestId('game-review');
  await fireEvent.click(screen.getByRole('button', { name: 'Back to the list' }));
  await choose('one.mat', threePoint);
  await waitFor(() => expect(saves().length).toBe(2));
  const [a, b] = saves().map((d) => d.match as Record<string, unknown>);
  expect(a.id).not.toBe(b.id);
  expect([a.source, b.source]).toEqual(['imported', 'imported']);
  expect(typeof a.ended_utc).toBe('string');
});

test('grader resolutions and bot lists: an older one answering last is dropped, and the grade button waits while one runs', async () => {
  engine = fakeEngines([
    { id: 'e1', name: 'Echo', instances: 1 },
    { id: 'e2', name: 'Other', instances: 1 },
  ]);
  host.engine = (c, a) => engine.invoke(c, a);
  const slow = deferred<void>();
  const answers = {
    evaluateMoves: () => ({ Alternatives: [{ Rank: 1, MoveNotation: '13/2', Equity: 0.3 }] }),
    evaluateCube: () => ({ NoDoubleEquity: 0.6, TakeEquity: 0.7, DropEquity: 1.0 }),
  };
  engine.handlers.e1 = { ...answers, describe: async () => (await slow.promise, gnubgLike()) };
  engine.handlers.e2 = { ...answers, describe: () => gnubgLike() };
  const { rerender } = render(ReviewScreen, {
    props: { engines: [engine.engines[0]], initialMatchId: ID },
    context: hostContext(host),
  });
  await screen.findByTestId('game-review');
  expect(gradeButton().disabled).toBe(true);
  await rerender({ engines: [engine.engines[1]] });
  await waitFor(() => expect(gradeButton().disabled).toBe(false));
  const title = 'Grade every move and cube decision of the whole match with Other 2-ply';
  expect(gradeButton().title).toBe(title);
  // The first resolution answers only now; a macrotask lets its whole chain settle.
  slow.resolve();
  await slow.promise;
  await new Promise((settled) => setTimeout(settled));
  expect(gradeButton().title).toBe(title);
  // "Grade with" offers the newest engine list's bots, so the grader in use is
  // among them and shown chosen (an older list would leave it unmatched, blank).
  const gradeWith = screen.getByLabelText('Grade with') as HTMLSelectElement;
  expect([...gradeWith.options].map((o) => o.textContent)).toEqual([
    'Other 0-ply',
    'Other 1-ply',
    'Other 2-ply',
    'Other 3-ply',
  ]);
  expect(gradeWith.selectedOptions[0]?.textContent).toBe('Other 2-ply');
  await fireEvent.click(gradeButton());
  await waitFor(() => expect(gradeButton().textContent?.trim()).toBe('Re-analyze'), { timeout: 20000 });
  const graders = new Set(engine.calls.filter((c) => c.method === 'evaluateMoves').map((c) => c.engineId));
  expect([...graders]).toEqual(['e2']);
});
