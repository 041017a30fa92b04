// The analysis panels as the user sees them: the ranked plays, what the
// top-moves section chooses to show, the identifier buttons and their tick,
// the evaluation controls and the bot comparison drawer, over a scripted host.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { startPosition } from '../model';
import type { Position } from '../model';
import { logger } from '../app/logger';
import { installDialogPolyfill } from '../app/testing/dialogPolyfill';
import { alternative, fakeEngines, positionAnswer, type FakeEngines } from './fakeEngine';

// Each test's fake engines answer the host's engine calls and its commands.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a), unscripted: (c, a) => host.fake!.invoke(c, a) });

import { echoGrade, rankedRow } from './matFixture';
import { AnalysisState } from './analysisState.svelte';
import { botSelection } from './botSelection.svelte';
import { clearDescriptionCache, type MoveRow } from './engineClient';
import type { TurnEvaluation } from './grading';
import { identifiersOf } from './identifiers';
import type { BotVerdict } from './bots';
import BotComparisonDrawer from './BotComparisonDrawer.svelte';
import BotComparisonMatrix from './BotComparisonMatrix.svelte';
import EvaluationControls from './EvaluationControls.svelte';
import IdentifierPanel from './IdentifierPanel.svelte';
import MoveRankingTable from './MoveRankingTable.svelte';
import TopMovesSection from './TopMovesSection.svelte';
import TurnNavigator from './TurnNavigator.svelte';
import PositionCopyRow from '../archive/PositionCopyRow.svelte';

const HOSTILE = '<img src=x onerror="window.__hit=1">';

const rolled = (die1: number, die2: number): Position => {
  const p = startPosition();
  return { ...p, turn: 'bottom', dice: { ...p.dice, die1, die2, needsToRoll: false } };
};

const row = (rank: number, notation: string, equity: number, errorVsBest: number, more: Partial<MoveRow> = {}) =>
  rankedRow({
    rank,
    notation,
    equity,
    errorVsBest,
    winProb: 0.55,
    winGammon: 0.12,
    winBackgammon: 0.01,
    loseGammon: 0.08,
    loseBackgammon: 0.004,
    ...more,
  });

const evaluation = (moveRows: MoveRow[], more: Partial<TurnEvaluation> = {}): TurnEvaluation =>
  echoGrade({ moveRows, moveEngine: 'Cached bot', moveEngineId: null, ...more });

let fake: FakeEngines;
let logged: string[];
let engineCount = 0;

/** A fresh engine list (fresh ids, so the shared selection loads it anew). */
function engines(families: string[]) {
  engineCount += 1;
  fake = fakeEngines(families.map((_f, i) => ({ id: `e${engineCount}-${i}`, name: `Bot ${i}`, instances: 1 })));
  host.fake = fake;
  families.forEach((family, i) => {
    fake.handlers[`e${engineCount}-${i}`] = {
      describe: () => ({
        engine: { family },
        levels: [{ id: '2ply', kind: 'ply', plyDepth: 2 }],
        conventions: { plyCounting: 'gnubg' },
      }),
    };
  });
  return fake.engines;
}

beforeAll(() => installDialogPolyfill());
beforeEach(() => {
  clearDescriptionCache();
  logged = [];
  vi.spyOn(logger, 'error').mockImplementation((m: string) => void logged.push(m));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the ranking table', () => {
  test('writes equities, chances and losses by their size, graded, and names as text', async () => {
    const clicks: number[] = [];
    render(MoveRankingTable, {
      title: 'Top moves',
      rows: [
        row(1, '8/5 6/5', 0.2, 0, { isPlayed: true }),
        row(2, HOSTILE, 0.15, -0.05),
        row(3, '13/10 6/5', -0.9, 1.1),
      ],
      onRowClick: (i: number) => clicks.push(i),
    });
    const rows = screen.getAllByRole('row').slice(1) as HTMLTableRowElement[];
    expect(rows[0].cells[0].textContent).toBe('1✓');
    expect(rows[0].textContent).toContain('P:\u00a055.0 12.0 1.0');
    expect(rows[0].textContent).toContain('O:\u00a045.0 8.0 0.4');
    // The best play has no loss line.
    expect(within(rows[0]).queryByText('0.000')).toBeNull();
    // An engine that gives a loss as a negative number still reads as a loss.
    expect(within(rows[1]).getByText('-0.050')).toBeTruthy();
    expect(rows[1].getAttribute('title')).toBe('Error');
    expect(rows[2].className).toContain('cls-blunder');
    expect(within(rows[2]).getByText('-0.900')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
    expect(rows[1].textContent).toContain(HOSTILE);
    await fireEvent.click(rows[2]);
    expect(clicks).toEqual([2]);
  });

  test('"vs best" writes a loss of 0 as 0.000; no rows give the empty text under the heading', () => {
    render(MoveRankingTable, { title: 'T', rows: [row(1, '8/5 6/5', 0.2, 0)], showAbsoluteEquity: false });
    expect(screen.getByText('vs best')).toBeTruthy();
    expect(screen.getByText('0.000')).toBeTruthy();
    cleanup();
    render(MoveRankingTable, { title: 'Top moves · X', rows: [], emptyText: 'No legal moves' });
    expect([screen.getByText('Top moves · X'), screen.getByText('No legal moves')].length).toBe(2);
    expect(screen.queryByRole('table')).toBeNull();
  });

  test('a position of many plays draws its first rows, the rest once their end is in view, and the chosen row', async () => {
    const seen: ((records: { isIntersecting: boolean }[]) => void)[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(report: (records: { isIntersecting: boolean }[]) => void) {
          seen.push(report);
        }
        observe = () => {};
        unobserve = () => {};
        disconnect = () => {};
      },
    );
    try {
      const plays = (n: number, first: string, chosen = -1) =>
        Array.from({ length: n }, (_, i) =>
          row(i + 1, i === 0 ? first : `${i + 1}/1`, -i / 100, i / 100, { isSelected: i === chosen }),
        );
      const drawn = () => document.querySelectorAll('tbody tr').length;
      const { rerender } = render(MoveRankingTable, { title: 'Top moves (31)', rows: plays(120, '8/5 6/5') });
      const short = drawn();
      expect(short).toBeGreaterThan(8);
      expect(short).toBeLessThan(120);
      // Choosing a row past them draws it, without drawing everything.
      await rerender({ rows: plays(120, '8/5 6/5', 60) });
      expect(drawn()).toBe(61);
      seen.at(-1)!([{ isIntersecting: true }]);
      await waitFor(() => expect(drawn()).toBe(120));
      // Another row chosen among the same plays keeps them all.
      await rerender({ rows: plays(120, '8/5 6/5', 3) });
      expect(drawn()).toBe(120);
      // The next position's plays start short again; a short list is drawn whole.
      await rerender({ title: 'Top moves (42)', rows: plays(90, '24/20 13/11') });
      expect(drawn()).toBe(short);
      await rerender({ rows: plays(short, '24/20 13/11') });
      expect(drawn()).toBe(short);
      expect(document.querySelector('.rest')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });
  test('the rows drawn for a position follow the rows the pane showed: those in view and a few more', async () => {
    // Each observer with what it watches, so the test can say which rows the browser sees.
    const observers: { report: (records: IntersectionObserverEntry[]) => void; watched: Set<Element> }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        watched = new Set<Element>();
        constructor(report: (records: IntersectionObserverEntry[]) => void) {
          observers.push({ report, watched: this.watched });
        }
        observe = (e: Element) => this.watched.add(e);
        unobserve = (e: Element) => this.watched.delete(e);
        disconnect = () => this.watched.clear();
      },
    );
    try {
      const plays = (n: number, first: string) =>
        Array.from({ length: n }, (_, i) => row(i + 1, i === 0 ? first : `${i + 1}/1`, -i / 100, i / 100));
      const trs = () => [...document.querySelectorAll('tbody tr')];
      const rowsSeen = () => observers.find((o) => [...o.watched].some((e) => e.tagName === 'TR'))!;
      // The browser reports the rows before `upTo` in view and the rest drawn out of it.
      const view = async (upTo: number) => {
        rowsSeen().report(
          trs().map((target, i) => ({ target, isIntersecting: i < upTo }) as unknown as IntersectionObserverEntry),
        );
        await tick();
      };
      const { rerender } = render(MoveRankingTable, { title: 'Top moves (31)', rows: plays(60, '8/5 6/5') });
      const unseen = trs().length;
      await view(4);
      const shown = trs().length;
      expect(shown).toBeGreaterThan(4);
      expect(shown).toBeLessThan(unseen);
      // The next position draws as many, not the unseen count again.
      await rerender({ title: 'Top moves (42)', rows: plays(60, '24/20 13/11') });
      expect(trs().length).toBe(shown);
      // A view reaching the last row drawn may go on past it: it changes nothing by itself.
      await view(shown);
      expect(trs().length).toBe(shown);
      // The pane grown, the rest drawn (their end came into view) and ten rows in view: the next position draws more.
      observers.at(-1)!.report([{ isIntersecting: true } as IntersectionObserverEntry]);
      await waitFor(() => expect(trs().length).toBe(60));
      await view(10);
      await rerender({ title: 'Top moves (53)', rows: plays(60, '13/8 13/10') });
      expect(trs().length).toBe(shown + 6);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the top-moves section', () => {
  async function analysed(position: Position, alternatives = [alternative(1, '8/5 6/5', 0.2)]) {
    const list = engines(['bgvelm']);
    fake.handlers[list[0].id].evaluateMoves = () => ({ Alternatives: alternatives });
    fake.handlers[list[0].id].evaluatePosition = () => positionAnswer(0.1);
    await botSelection.ensureLoaded(list);
    const state = new AnalysisState();
    state.position = position;
    state.analyze();
    await waitFor(() => expect(state.analyzing).toBe(false));
    return state;
  }

  test('shows the reference’s plays under its heading, and a cached turn’s rows before them', async () => {
    const state = await analysed(rolled(5, 3));
    render(TopMovesSection, { controller: state });
    expect(screen.getByText('Top moves (53) · Bot 0 2-ply')).toBeTruthy();
    state.cachedEval = evaluation([row(1, '13/8 6/3', 0.1, 0)]);
    await waitFor(() => expect(screen.getByText('Top moves (53) · Cached bot')).toBeTruthy());
    expect(screen.getByText('13/8 6/3')).toBeTruthy();
  });

  test.each([
    ['a cached turn without rows, though the reference has some', rolled(3, 1), true],
    ['a position before the roll', rolled(0, 0), false],
  ])('invites an analysis for %s', async (_what, position, cached) => {
    const state = await analysed(position);
    if (cached) state.cachedEval = evaluation([]);
    render(TopMovesSection, { controller: state });
    expect(screen.getByText('Analyze this position to rank the moves.')).toBeTruthy();
  });

  test('a roll with no legal play says the turn is forfeited under its heading', async () => {
    const state = await analysed(rolled(6, 6), []);
    render(TopMovesSection, { controller: state });
    expect(screen.getByText('Top moves (66) · Bot 0 2-ply')).toBeTruthy();
    expect(screen.getByText('No legal moves — turn forfeited')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
  });

  test('a click selects a row and a second click clears it', async () => {
    const state = await analysed(rolled(3, 1));
    render(TopMovesSection, { controller: state });
    const best = screen.getAllByRole('row')[1];
    await fireEvent.click(best);
    expect(state.selectedRow).toBe(0);
    await fireEvent.click(screen.getAllByRole('row')[1]);
    expect(state.selectedRow).toBeNull();
  });
});

// Symbols the desktop's fonts lack draw as empty boxes: those controls draw their own icons.
test.each([
  ['the turn navigator', () => render(TurnNavigator, { index: 1, count: 3, onGo: () => {} }), ['first', 'last']],
  ['the identifier panel', () => render(IdentifierPanel, { position: startPosition() }), ['copy', 'copy']],
  ['the copy row', () => render(PositionCopyRow, { position: startPosition() }), ['copy', 'copy']],
] as const)('%s draws its marks as icons and names every button in words', (_, draw, icons) => {
  const { container } = draw();
  expect(container.textContent).not.toMatch(/[⧉⏮⏭]/u);
  expect([...container.querySelectorAll('svg[data-icon]')].map((i) => i.getAttribute('data-icon'))).toEqual(icons);
  for (const button of screen.getAllByRole('button'))
    expect((button.getAttribute('aria-label') ?? button.textContent)!.trim()).toMatch(/[a-z]{2}/i);
});

describe('the identifier panel', () => {
  const opening = startPosition();
  /** The mark a copy button shows: the tick of a copy just made, or the drawn copy icon. */
  const mark = (button: HTMLElement) =>
    button.textContent!.includes('✓') ? '✓' : button.querySelector('svg[data-icon="copy"]') ? 'copy' : '';

  test('copies the 27-character gnubg value, ticks for 1.2 s after the last copy, moves the tick', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (t: string) => (written.push(t), Promise.resolve()) },
    });
    render(IdentifierPanel, { position: opening });
    const gnubg = screen.getByRole('button', { name: /gnubg ID/ });
    const xgid = screen.getByRole('button', { name: /XGID/ });
    expect(gnubg.getAttribute('title')).toBe('Copy gnubg ID to the clipboard — 4HPwATDgc/ABMA:MAEAAAAAAAAA');
    await fireEvent.click(xgid);
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click(xgid);
    await vi.advanceTimersByTimeAsync(1150);
    expect(mark(xgid)).toBe('✓');
    await vi.advanceTimersByTimeAsync(100);
    expect(mark(xgid)).toBe('copy');
    await fireEvent.click(xgid);
    await fireEvent.click(gnubg);
    await vi.advanceTimersByTimeAsync(0);
    expect([gnubg, xgid].map(mark)).toEqual(['✓', 'copy']);
    expect(written[0]).toMatch(/^XGID=/);
    expect(written.at(-1)).toHaveLength(27);
  });

  test('a refused write leaves the glyph and writes to the console only', async () => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) },
    });
    render(IdentifierPanel, { position: opening });
    await fireEvent.click(screen.getByRole('button', { name: /XGID/ }));
    await waitFor(() => expect(warned).toHaveBeenCalled());
    expect(mark(screen.getByRole('button', { name: /XGID/ }))).toBe('copy');
    expect(logged).toEqual([]);
  });

  test('a position that cannot be encoded gives disabled buttons with the reason', () => {
    const broken = { ...opening, points: null } as unknown as Position;
    expect(identifiersOf(broken).map((e) => e.value)).toEqual([null, null]);
    render(IdentifierPanel, { position: broken });
    const gnubg = screen.getByRole('button', { name: /gnubg ID/ }) as HTMLButtonElement;
    expect(gnubg.disabled).toBe(true);
    expect(gnubg.title).toMatch(/^gnubg ID cannot be written for this position: /);
  });
});

describe('the evaluation controls', () => {
  test('without engines: the note, and no "Compare bots…"', async () => {
    render(EvaluationControls, { controller: new AnalysisState(), engines: [] });
    expect(screen.getByText('No engines configured (see engines.local.json).')).toBeTruthy();
    cleanup();
    const list = engines(['gnubg']);
    fake.handlers[list[0].id].describe = () => Promise.reject('engine error: no');
    render(EvaluationControls, { controller: new AnalysisState(), engines: list });
    await waitFor(() => expect(botSelection.loading).toBe(false));
    expect(screen.queryByText('Compare bots…')).toBeNull();
    expect(logged).toContain('engine "Bot 0" could not be listed for comparison');
  });

  test('a blocked position shows its hint, or the default line', () => {
    render(EvaluationControls, { controller: new AnalysisState(), engines: [], canAnalyze: false });
    expect(screen.getByText('Nothing to analyze here yet.')).toBeTruthy();
    cleanup();
    render(EvaluationControls, {
      controller: new AnalysisState(),
      engines: [],
      canAnalyze: false,
      blockedHint: 'Roll first.',
    });
    expect(screen.getByText('Roll first.')).toBeTruthy();
  });

  test('before the roll the value box shows the bgvelm answer; a cached turn shows its cube instead', async () => {
    const list = engines(['gnubg', 'bgvelm']);
    fake.handlers[list[0].id].evaluatePosition = () => positionAnswer(0.3);
    fake.handlers[list[1].id].evaluatePosition = () => positionAnswer(-0.123);
    await botSelection.ensureLoaded(list);
    const state = new AnalysisState();
    state.position = { ...rolled(0, 0), turn: 'top' };
    render(EvaluationControls, { controller: state, engines: list });
    await fireEvent.click(screen.getByText('Compare bots…'));
    await fireEvent.click(screen.getByRole('button', { name: 'Run · 2 bots' }));
    await waitFor(() => expect(state.analyzing).toBe(false));
    const box = screen.getByTestId('position-value');
    expect(within(box).getByText('Bot 1 2-ply')).toBeTruthy();
    expect(within(box).getAllByText('-0.123').length).toBe(2);
    expect(box.querySelector('.dot.top')).not.toBeNull();
    state.cachedEval = evaluation([], { cube: { NoDoubleEquity: 0.4, TakeEquity: 0.55, DropEquity: 1 } });
    await waitFor(() => expect(screen.queryByTestId('position-value')).toBeNull());
    expect(screen.getByTestId('cube-panel').textContent).toContain('Double, take');
    // Re-rendered panels ask each engine once.
    expect(fake.count('describe')).toBe(2);
  });
});

describe('the comparison drawer', () => {
  test('lists failed bots with the host’s text, as text, beside the others’ results', async () => {
    const list = engines(['gnubg', 'gnubg']);
    fake.engines[1] = { ...fake.engines[1], name: HOSTILE };
    fake.handlers[list[0].id].evaluateMoves = () => ({ Alternatives: [alternative(1, '8/5 6/5', 0.2)] });
    fake.handlers[list[1].id].evaluateMoves = () => Promise.reject('engine error: refused');
    await botSelection.ensureLoaded(fake.engines);
    const state = new AnalysisState();
    state.position = rolled(3, 1);
    render(BotComparisonDrawer, { controller: state, open: true, onClose: () => {} });
    expect(screen.getByText('Move decision · 31 · Bottom on roll')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Run · 2 bots' }));
    await waitFor(() => expect(screen.getByTestId('comparison-failures')).toBeTruthy());
    expect(screen.getByTestId('comparison-failures').textContent).toBe(`${HOSTILE} 2ply: engine error: refused`);
    expect(screen.getByTestId('verdict').textContent).toBe('✓ All 1 bots play 8/5 6/5');
    expect(document.querySelector('img')).toBeNull();
  });

  test('with no usable level the Run button reads 0 bots, disabled, with the hint', async () => {
    const list = engines(['gnubg']);
    fake.handlers[list[0].id].describe = () => ({
      engine: { family: 'gnubg' },
      levels: [{ id: '2ply', kind: 'ply', plyDepth: 2, methods: ['evaluatePosition'] }],
      conventions: { plyCounting: 'gnubg' },
    });
    await botSelection.ensureLoaded(list);
    const state = new AnalysisState();
    state.position = rolled(3, 1);
    render(BotComparisonDrawer, { controller: state, open: true, onClose: () => {} });
    const run = screen.getByRole('button', { name: 'Run · 0 bots' }) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    expect(screen.getByText('Pick at least one bot for this position.')).toBeTruthy();
    const chip = screen.getByRole('button', { name: '2-ply' }) as HTMLButtonElement;
    expect([chip.disabled, chip.title, chip.getAttribute('aria-pressed')]).toEqual([
      true,
      "2-ply can't evaluate moves",
      'true',
    ]);
  });
});

describe('the comparison matrix', () => {
  const verdict = (name: string, alternatives: ReturnType<typeof alternative>[]): BotVerdict => ({
    engineId: name,
    engineName: name,
    family: 'gnubg',
    levelId: '2ply',
    levelLabel: '2-ply',
    canonicalDepth: 2,
    plyConvention: 'gnubg',
    moves: { Alternatives: alternatives },
  });
  const alpha = verdict('Alpha', [
    alternative(1, '8/5 6/5', 0.2),
    alternative(2, '13/10 6/5', 0.1, 0.1),
    alternative(3, '24/21 24/23', 0.05, -0.15),
  ]);
  const beta = verdict('Beta', [
    alternative(1, '13/10 6/5', 0.3),
    alternative(2, '8/5 6/5', 0.25, 0.05),
    alternative(3, HOSTILE, 0, 0.3),
  ]);
  const drawn = () =>
    [...document.querySelectorAll('[data-testid="comparison-matrix"] tbody tr')].map((tr) => [
      tr.querySelector('.move-col')!.textContent,
      (tr as HTMLElement).dataset.contested,
      ...[...tr.querySelectorAll('td.cell')].map(
        (td) => `${(td as HTMLElement).dataset.rank ?? (td as HTMLElement).title}|${td.textContent}`,
      ),
    ]);

  test('draws a row per play with each bot’s rank, equity and loss, as text, and draws anew on new answers', async () => {
    const props = { analyses: [alpha, beta], wantMoves: true, points: startPosition().points, side: 'bottom' as const };
    const view = render(BotComparisonMatrix, { ...props, playedNotation: '24/23 24/21' });
    expect(drawn()).toEqual([
      ['13/10 6/5', 'true', '2|2 +0.100-0.100', '1|1 +0.300'],
      ['8/5 6/5', 'true', '1|1 +0.200', '2|2 +0.250-0.050'],
      ['✓ 24/23 24/21', 'false', '3|3 +0.050-0.150', "not in this bot's candidate list|—"],
      [HOSTILE, 'false', "not in this bot's candidate list|—", '3|3 +0.000-0.300'],
    ]);
    expect(document.querySelector('img')).toBeNull();
    expect(screen.getByTestId('verdict').textContent).toBe('⚠ Bots disagree — 2 different best moves');
    await view.rerender({ ...props, analyses: [beta] });
    expect(drawn()).toEqual([
      ['13/10 6/5', 'false', '1|1 +0.300'],
      ['8/5 6/5', 'false', '2|2 +0.250-0.050'],
      [HOSTILE, 'false', '3|3 +0.000-0.300'],
    ]);
  });
});
