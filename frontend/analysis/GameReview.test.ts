// One game under review as the user drives it: the turn keys on the window and
// on the focused chart, the navigator's error steps, Before/After with a ranked
// row's preview, the log's spinners and badges, and the panels beside it.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installScriptedHost } from '../host/testing/scriptedHost';

// Each test's fake engines answer the host's engine calls and its commands.
const host = { fake: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } };
installScriptedHost({}, { engine: (c, a) => host.fake!.invoke(c, a), unscripted: (c, a) => host.fake!.invoke(c, a) });

import { replayMatch } from '../model';
import { fakeEngines } from './fakeEngine';
import type { TurnEvaluation } from './grading';
import type { MoveRow } from './engineClient';
import { doubledGameTurns, rankedRow } from './matFixture';
import GameReview from './GameReview.svelte';
import PrProgressionChart from './PrProgressionChart.svelte';
import SplitPane from './SplitPane.svelte';
import StatisticsTable from './StatisticsTable.svelte';
import WinChanceChart from './WinChanceChart.svelte';
import PerformanceRatingPanel from './PerformanceRatingPanel.svelte';
import { createRawSnippet } from 'svelte';
import type { SideStats } from './measures';

const game = replayMatch({
  matchLength: 3,
  player1: 'Ann',
  player2: '<b>Bot</b>',
  games: [
    { gameNumber: 1, score1Before: 0, score2Before: 0, turns: doubledGameTurns(), winnerPlayer: 1, pointsWon: 2 },
  ],
}).games[0];

const row = (rank: number, notation: string, winProb: number, errorVsBest = 0): MoveRow =>
  rankedRow({ rank, notation, equity: 0.1 - errorVsBest, errorVsBest, winProb, isPlayed: rank === 1 });
const graded = (moveRows: MoveRow[], moveError: number | null, cubeError: number | null = null): TurnEvaluation => ({
  moveRows,
  moveError,
  moveEngine: 'Echo 2-ply',
  moveEngineId: 3,
  cube: null,
  cubeError,
  cubeEngine: 'Echo 2-ply',
  cubeEngineId: 3,
  cubeAction: 'normal',
  failure: null,
});
// Turn 1 clean, turn 2 a blunder, turn 4 (the take) an error; turn 5 offers another play.
const evals = [
  graded([row(1, '8/5 6/5', 0.55)], 0),
  graded([row(1, '13/9 13/11', 0.4), row(2, '8/4 6/4', 0.3, 0.1)], 0.1),
  null,
  graded([], null, 0.05),
  graded([row(1, '24/13', 0.6), row(2, '13/7 13/8', 0.5, 0.02)], 0),
  null,
];

beforeEach(() => {
  host.fake = fakeEngines([]);
});
afterEach(() => cleanup());

const counter = () => screen.getByTestId('turn-counter').textContent;
const props = (more: Record<string, unknown> = {}) => ({
  game,
  engines: [],
  evals,
  player1: 'Ann',
  player2: '<b>Bot</b>',
  ...more,
});

describe('turn keys', () => {
  test('the window steps one turn a press, the focused chart too, a focused selector none', async () => {
    const logControls = createRawSnippet(() => ({
      render: () => '<select data-testid="selector"><option>1</option></select>',
    }));
    render(GameReview, props({ logControls }));
    expect(counter()).toBe('Turn 1/6');
    await fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(counter()).toBe('Turn 2/6');
    const chart = screen.getByRole('slider', { name: 'Win chance by turn — click to jump' });
    chart.focus();
    await fireEvent.keyDown(chart, { key: 'ArrowRight' });
    expect(counter()).toBe('Turn 3/6');
    expect(chart.getAttribute('aria-valuenow')).toBe('3');
    await fireEvent.keyDown(screen.getByTestId('selector'), { key: 'ArrowRight' });
    expect(counter()).toBe('Turn 3/6');
    await fireEvent.keyDown(window, { key: 'End' });
    expect(counter()).toBe('Turn 6/6');
    await fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(counter()).toBe('Turn 6/6');
    await fireEvent.keyDown(window, { key: 'Home' });
    expect(counter()).toBe('Turn 1/6');
  });

  test('a game without turns shows its empty texts and takes no keys', async () => {
    render(GameReview, props({ game: { ...game, turns: [] }, evals: [] }));
    expect(screen.getByText('No turns yet.')).toBeTruthy();
    expect(screen.getByTestId('review-board').textContent).toBe('No moves yet.');
    expect(screen.getByRole('heading', { name: 'Evaluation' }).parentElement!.nextElementSibling!.textContent).toBe(
      'No moves yet.',
    );
    expect(screen.queryByTestId('turn-navigator')).toBeNull();
    expect(screen.queryByTestId('win-chance-chart')).toBeNull();
    // A key the review does not take keeps its default action (fireEvent answers false once prevented).
    for (const key of ['ArrowRight', 'ArrowLeft', 'Home', 'End'])
      expect(await fireEvent.keyDown(window, { key }), key).toBe(true);
    expect(screen.getByTestId('review-board').textContent).toBe('No moves yet.');
  });
});

test('error steps, badges, the banner, Before/After and a ranked row previewed after the play', async () => {
  const { container } = render(GameReview, props());
  expect(screen.getByTestId('review-banner').textContent).toBe('<b>Bot</b> wins 2');
  expect(screen.getByTestId('review-banner').children.length).toBe(0);
  await fireEvent.click(screen.getByTitle('Next error (skip clean turns)'));
  expect(counter()).toBe('Turn 2/6');
  await fireEvent.click(screen.getByTitle('Next error (skip clean turns)'));
  expect(counter()).toBe('Turn 4/6');
  await fireEvent.click(screen.getByTitle('Next error (skip clean turns)'));
  expect(counter()).toBe('Turn 4/6');
  const rows = [...container.querySelectorAll('[data-turn]')].filter((r) => r.tagName === 'BUTTON');
  expect(rows.map((r) => r.className.match(/err-\w+/)?.[0] ?? '')).toEqual(['', 'err-blunder', '', 'err-bad', '', '']);
  expect(rows[3].textContent).toContain('Take');
  expect(rows[3].querySelector('.cube-err')?.getAttribute('title')).toBe(
    'Cube error (wrong take) — lost -0.050 vs the best cube action (error)',
  );
  // A click in the log selects; After shows the played result, a ranked row previews another.
  await fireEvent.click(rows[4]);
  expect(counter()).toBe('Turn 5/6');
  const checkers = () =>
    [...screen.getByTestId('review-board').querySelectorAll('[data-checker]')].map((c) => c.outerHTML).join();
  const before = checkers();
  await fireEvent.click(screen.getByRole('button', { name: 'After' }));
  await waitFor(() => expect(checkers()).not.toBe(before));
  const played = checkers();
  await fireEvent.click(screen.getByText('13/7 13/8'));
  await waitFor(() => expect(checkers()).not.toBe(played));
  // The next turn keeps After and lets the preview go.
  await fireEvent.keyDown(window, { key: 'ArrowRight' });
  expect(screen.getByTestId('review-pane').getAttribute('data-after')).toBe('true');
});

test('while its game is graded the log shows a spinner for each turn still waiting', () => {
  render(GameReview, props({ evals: [evals[0], null, null, evals[3], null, null], analyzing: true }));
  expect(screen.getAllByTitle('Waiting for evaluation…').length).toBe(4);
});

test('the split stops at its limits', async () => {
  const text = (t: string) => createRawSnippet(() => ({ render: () => `<p>${t}</p>` }));
  render(SplitPane, { top: text('a'), bottom: text('b'), label: 'Resize move list and evaluation' });
  const divider = screen.getByRole('separator', { name: 'Resize move list and evaluation' });
  expect(divider.getAttribute('aria-valuenow')).toBe('67');
  for (let i = 0; i < 7; i++) await fireEvent.keyDown(divider, { key: 'ArrowDown' });
  expect(divider.getAttribute('aria-valuenow')).toBe('85');
  for (let i = 0; i < 30; i++) await fireEvent.keyDown(divider, { key: 'ArrowUp' });
  expect(divider.getAttribute('aria-valuenow')).toBe('20');
});

test('PR progression: a line per side through its values, one decimal, and the last values', () => {
  const { container } = render(PrProgressionChart, {
    points: [
      { bottom: 1, top: null },
      { bottom: 2, top: 3 },
      { bottom: null, top: 20 },
    ],
    bottomName: 'Ann',
    topName: 'Bot',
  });
  const d = (side: string) => container.querySelector(`path[data-side="${side}"]`)?.getAttribute('d');
  expect(d('bottom')).toBe('M0,72.7L160,69.4');
  expect(d('top')).toBe('M160,66.1L320,9.9');
  expect(container.querySelector('svg')?.getAttribute('aria-label')).toBe(
    'PR progression — 0 at bottom, 23 at top; lower PR is better',
  );
  expect(container.querySelector('.legend')?.textContent).toContain('Ann 2.00');
  expect(container.querySelector('.legend')?.textContent).toContain('Bot 20.00');
});

test('PR progression without a decision on either side says so instead of a chart', () => {
  const { container } = render(PrProgressionChart, {
    points: [{ bottom: null, top: null }],
    bottomName: 'Ann',
    topName: 'Bot',
  });
  expect(screen.getByText('No decisions yet.')).toBeTruthy();
  expect(container.querySelector('svg')).toBeNull();
});

test('the win chance under the pointer: the chance with one decimal, the turn, and a cost in whole millipoints', async () => {
  const chances = [graded([row(1, '8/5 6/5', 0.625)], 0), graded([row(1, '13/9 13/11', 0.7)], 0.0456)];
  const { container } = render(WinChanceChart, {
    turns: game.turns,
    evals: [...chances, null, null, null, null],
    selectedIndex: 0,
    onSelect: () => {},
  });
  const plot = screen.getByRole('slider', { name: 'Win chance by turn — click to jump' });
  plot.getBoundingClientRect = () => ({ left: 0, width: 500 }) as DOMRect;
  const readout = () => container.querySelector('.readout')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
  // Six turns across 500 px: a turn every 100 px.
  for (const [x, text] of [
    [10, '62.5% turn 1'],
    // Top's turn: the chance is Bottom's, 1 - 0.7; its cost in the danger colour, with a real minus sign.
    [110, '30.0% turn 2 −46'],
    // A turn without a grade has no chance to read.
    [290, null],
  ] as const) {
    await fireEvent.pointerMove(plot, { clientX: x });
    expect(readout(), `at ${x} px`).toBe(text);
  }
  await fireEvent.pointerMove(plot, { clientX: 110 });
  expect(container.querySelector('.readout .cost')?.textContent).toBe('−46');
  await fireEvent.pointerLeave(plot);
  expect(readout()).toBeNull();
});

const stats = (pr: number | null, more: Partial<SideStats> = {}): SideStats =>
  ({
    side: 'bottom',
    chequerError: 0,
    chequerDecisions: 20,
    cubeError: 0,
    cubeDecisions: 3,
    totalError: 0,
    totalDecisions: 23,
    blunders: 1,
    errors: 2,
    pr,
    errorRate: pr === null ? null : 2 * pr,
    prChequer: pr,
    prCube: pr === null ? null : 0,
    ...more,
  }) as SideStats;

test('statistics: figures, the unaided row and the tutor sentences', () => {
  const use = (improved: number, unimproved: number) => ({
    improved,
    unimproved,
    blundersAvoided: improved > 0 ? 1 : 0,
    errorsAvoided: improved > 0 ? 2 : 0,
    equitySaved: 0.1234,
  });
  const { container } = render(StatisticsTable, {
    stats: { bottom: stats(4.37), top: stats(null) },
    unaidedStats: { bottom: stats(6), top: stats(null) },
    tutorUse: { bottom: use(3, 0), top: use(0, 1) },
    player1: 'Ann',
  });
  const cell = (r: string, side: string) =>
    container.querySelector(`[data-row="${r}"][data-side="${side}"]`)?.textContent?.trim();
  expect(cell('pr', 'bottom')).toBe('4.37World class');
  expect(cell('error-rate', 'bottom')).toBe('8.7Advanced');
  expect(cell('elo', 'bottom')).toBe('2099');
  expect(cell('pr', 'top')).toBe('—');
  expect(cell('elo', 'top')).toBe('—');
  expect(cell('decisions', 'bottom')).toBe('20 + 3');
  expect(cell('unaided', 'bottom')).toBe('6.00Expert');
  expect([...container.querySelectorAll('.tutor')].map((p) => p.textContent)).toEqual([
    'Ann reconsidered 3 decisions after the tutor — 1 blunder and 2 errors avoided, 0.123 equity saved.',
    'Top reconsidered 1 decision after the tutor — none of them for the better.',
  ]);
});

test('performance panel: stored figures without counts, a PR of 0 and a missing one', () => {
  render(PerformanceRatingPanel, {
    main: { label: 'Match', bottom: 0, top: null, bottomDecisions: null, topDecisions: null },
    bottomName: 'Ann',
    topName: 'Bot',
  });
  const bottom = screen.getByTestId('pr-bottom').parentElement!.textContent!;
  expect(bottom).toContain('0.00');
  expect(bottom).toContain('World champ');
  expect(bottom).not.toContain('decisions');
  expect(screen.getByTestId('pr-top').textContent).toBe('—');
});
