// The position library, the editor's edits, the export texts and the .mat
// import, over a fake host.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { tick } from 'svelte';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';

// Every command the script does not name is answered with nothing.
const host = installScriptedHost({}, { unscripted: () => null });

import { positionIds, readMat, replayMatch, startPosition, toXgid, type Position } from '../model';
import fivePoint from '../model/fixtures/mat/five-point.mat?raw';
import unfinished from '../model/fixtures/mat-import/unfinished.mat?raw';
import {
  blankPosition,
  cubeClick,
  setCrawford,
  setDecision,
  setMatchLength,
  setMatchPlay,
  setMoney,
  setScore,
  setupChange,
  stepDie,
} from './editor';
import { fileStem, positionText } from './exportText';
import {
  decodeSavedPosition,
  newPositionId,
  onLibraryChange,
  positionDetail,
  savePosition,
  type SavedPosition,
} from './library';
import { importMatText } from './matImport';
import { positionLibrary } from './positionLibrary.svelte';
import PositionEditor from './PositionEditor.svelte';
import PositionLibraryView from './PositionLibraryView.svelte';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const entry = (id: string, p: Position, name = 'Ref'): SavedPosition => ({
  id,
  name,
  ...positionIds(p),
  notes: null,
  createdUtc: '2026-12-01T10:00:00Z',
  updatedUtc: '2026-12-02T10:00:00Z',
});

beforeEach(() => {
  host.reset();
});

describe('the library client and list', () => {
  test('a save sends the ids in order and notifies each view once; a failed one notifies nobody', async () => {
    const seen = [vi.fn(), vi.fn()];
    const stops = seen.map((f) => onLibraryChange(f));
    const p = { ...startPosition(), turn: 'bottom' as const };
    await savePosition('id-1', 'Start', p);
    expect(host.calls[0].command).toBe('save_position');
    expect(Object.keys(host.calls[0].args!)).toEqual(['id', 'name', 'positionId', 'matchId', 'notes', 'now']);
    expect(host.calls[0].args).toMatchObject({ id: 'id-1', name: 'Start', ...positionIds(p), notes: null });
    expect(new Date(host.calls[0].args!.now as string).toISOString()).toBe(host.calls[0].args!.now);
    host.answers.save_position = () => Promise.reject(new Error('refused'));
    await expect(savePosition('id-1', 'Start', p)).rejects.toThrow('refused');
    seen.forEach((f) => expect(f).toHaveBeenCalledTimes(1));
    stops.forEach((s) => s());
  });

  test('a new entry id is a version-4 UUID, also without randomUUID', () => {
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(newPositionId()).toMatch(UUID_V4);
    } finally {
      delete (globalThis.crypto as { randomUUID?: unknown }).randomUUID;
    }
  });

  test('of overlapping reads only the newest is applied; a failed read keeps the list', async () => {
    const answers: ((rows: SavedPosition[]) => void)[] = [];
    host.answers.list_positions = () => new Promise((resolve) => answers.push(resolve as never));
    const older = positionLibrary.refresh();
    const newer = positionLibrary.refresh();
    answers[1]([entry('b', startPosition())]);
    await newer;
    answers[0]([entry('a', startPosition())]);
    await older;
    expect(positionLibrary.positions.map((e) => e.id)).toEqual(['b']);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.answers.list_positions = () => Promise.reject(new Error('store down'));
    await positionLibrary.refresh();
    expect(positionLibrary).toMatchObject({ error: 'store down', positions: [expect.objectContaining({ id: 'b' })] });
  });

  test.each([
    [
      'match play, owned cube, dice',
      { matchLength: 5, bottomScore: 2, topScore: 1, cubeValue: 2, cubeOwner: 'top' },
      '2–1 to 5 · cube 2 · Bottom on roll · 6-4',
    ],
    [
      'money, centred cube above 1, cube decision',
      {
        matchLength: 0,
        cubeValue: 4,
        turn: 'top',
        dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false },
      },
      'money · cube centred · Top on roll',
    ],
  ] as const)('detail line: %s', (_n, change, text) => {
    const p = {
      ...startPosition(),
      turn: 'bottom',
      dice: { die1: 6, die2: 4, needsToRoll: false, movesCompleted: false },
      ...change,
    } as Position;
    expect(positionDetail(decodeSavedPosition(positionIds(p)))).toBe(text);
  });
});

describe('the editor’s edits', () => {
  const cube = (owner: Position['cubeOwner'], value: number) => ({
    ...blankPosition(),
    cubeOwner: owner,
    cubeValue: value,
  });
  test.each([
    ['top', 8, 'bottom', 'top', 4],
    ['top', 2, 'bottom', 'center', 1],
    ['center', 1, 'bottom', 'bottom', 2],
    ['top', 32, 'top', 'top', 64],
    ['top', 64, 'top', 'top', 64],
  ] as const)('cube %s %i, a click on %s: %s %i', (owner, value, side, wantOwner, wantValue) => {
    expect(cubeClick(cube(owner, value), side)).toMatchObject({ cubeOwner: wantOwner, cubeValue: wantValue });
  });

  test('dice wrap both ways; a cube decision reads back needing a roll', () => {
    expect(stepDie(blankPosition(), 1, 'down').dice).toMatchObject({ die1: 6, die2: 1 });
    expect(
      stepDie({ ...blankPosition(), dice: { die1: 6, die2: 0, needsToRoll: true, movesCompleted: false } }, 1, 'up')
        .dice,
    ).toEqual({ die1: 1, die2: 1, needsToRoll: false, movesCompleted: false });
    const cubeDecision = setDecision(blankPosition(), 'cube');
    expect(decodeSavedPosition(positionIds(cubeDecision)).dice).toMatchObject({ die1: 0, die2: 0, needsToRoll: true });
  });

  test('format and score: money then match gives 5 at 0–0, scores clamp, a hidden Crawford flag is cleared', () => {
    const scored = { ...blankPosition(), matchLength: 7, bottomScore: 4, topScore: 2 };
    expect(setMatchPlay(setMoney(scored))).toMatchObject({ matchLength: 5, bottomScore: 0, topScore: 0 });
    expect(setMatchLength(scored, 3)).toMatchObject({ bottomScore: 2, topScore: 2 });
    expect(setScore(scored, 'top', 9.7)).toMatchObject({ topScore: 6 });
    expect(setScore(scored, 'top', -3)).toMatchObject({ topScore: 0 });
    const crawford = setCrawford(setScore({ ...blankPosition(), matchLength: 3 }, 'bottom', 2), true);
    expect(crawford.crawford).toBe(true);
    expect(setScore(crawford, 'bottom', 1).crawford).toBe(false);
    expect(setMatchLength(crawford, 5).crawford).toBe(false);
    expect(setCrawford(blankPosition(), true).crawford).toBe(false);
  });

  test('a 16th checker is refused with the notice, and part of a larger ask is placed', () => {
    let p = setupChange(blankPosition(), { slot: 6, player: 'top', count: 12 }).position;
    const r = setupChange(p, { slot: 8, player: 'top', count: 6 });
    expect(r.position.points[8]).toEqual({ owner: 'top', count: 3 });
    expect(r.notice).toBe('Top already has all 15 checkers on the board — take one off a point first.');
    p = r.position;
    expect(setupChange(p, { slot: 8, player: 'top', count: 2 }).notice).toBeNull();
  });
});

describe('export texts', () => {
  test.each([
    [{ player1: 'Ann Lee', player2: 'José/2' }, 'Ann_Lee-vs-Jos_2'],
    [{ player1: 'Ann' }, 'Ann-vs-player'],
    [null, 'match'],
  ])('file stem of %o is %s', (names, stem) => {
    expect(fileStem(names ? { matchLength: 3, games: [], ...names } : null)).toBe(stem);
  });

  test('the position text is exactly two CR LF lines, the second the XGID', () => {
    const p = {
      ...startPosition(),
      turn: 'top' as const,
      dice: { die1: 5, die2: 2, needsToRoll: false, movesCompleted: false },
    };
    const ids = positionIds(p);
    expect(positionText(p)).toBe(`GNU Backgammon ID: ${ids.positionId}:${ids.matchId}\r\n${toXgid(p)}\r\n`);
  });
});

describe('the .mat import', () => {
  test.each([
    [
      'an illegal play',
      fivePoint.replace('41: 24/23 8/4*', '41: 24/19'),
      /^game 1, line \d+: "24\/19" is not a legal play of 4-1/,
    ],
    ['a cut-short text', fivePoint.slice(0, fivePoint.indexOf(' Game 2') + 8), /game 2, line \d+: .*cut short/],
    ['no games', ' 5 point match\n', /^No games found in bad\.mat$/],
    ['binary', '\u0000\u0001PK\u0003\u0004\u00ff', /^No games found in bad\.mat$/],
  ])('%s is refused with the reader’s text and nothing is saved', async (_n, text, message) => {
    await expect(importMatText(text, 'bad.mat')).rejects.toThrow(message);
    expect(host.calls).toEqual([]);
  });

  test('a good file is saved as imported, every game and turn of it', async () => {
    const { id, note } = await importMatText(fivePoint, 'five-point.mat');
    expect(note).toBeNull();
    expect(host.calls[0]).toMatchObject({
      command: 'save_match',
      args: { doc: { match: { id, source: 'imported' } } },
    });
    const doc = host.calls[0].args!.doc as { games: unknown[]; turns: { notation: string | null }[] };
    const replay = replayMatch(readMat(fivePoint));
    expect(doc.games).toHaveLength(replay.games.length);
    expect(doc.turns.map((t) => t.notation ?? '')).toEqual(
      replay.games.flatMap((g) => g.turns.map((t) => t.notation ?? '')),
    );
  });

  test('a match whose last game has no result is saved as it stands, and the note says so', async () => {
    const { id, note } = await importMatText(unfinished, 'unfinished.mat');
    expect(note).toBe('The match text ends before game 2 has a result, so the match was imported unfinished.');
    const doc = host.calls[0].args!.doc as { match: { id: string }; games: { winner: boolean | null }[] };
    expect(doc.match.id).toBe(id);
    expect(doc.games.map((g) => g.winner)).toEqual([false, null]);
  });
});

describe('the editor screen', () => {
  test('a blank name calls nothing; saves keep one entry, also after a save merged into an older one', async () => {
    let rows: SavedPosition[] = [];
    host.answers.list_positions = () => Promise.resolve(rows);
    host.answers.save_position = (a) => {
      // The store keeps one entry per id and one per position: a known pair
      // updates the entry holding it.
      const sent = {
        ...entry(a!.id as string, blankPosition(), a!.name as string),
        positionId: a!.positionId as string,
        matchId: a!.matchId as string,
      };
      const known =
        rows.find((r) => r.id === sent.id) ??
        rows.find((r) => r.positionId === sent.positionId && r.matchId === sent.matchId);
      rows = known ? rows.map((r) => (r === known ? { ...sent, id: known.id } : r)) : [...rows, sent];
      return Promise.resolve(null);
    };
    rows = [entry('old-entry', blankPosition(), 'Older')];
    render(PositionEditor, {
      props: { diceStyle: 'Numbers', engines: [], enginesError: null },
      context: hostContext(host),
    });
    await fireEvent.click(await screen.findByRole('button', { name: 'New position' }));
    const name = screen.getByPlaceholderText('Name this position');
    await fireEvent.input(name, { target: { value: '   ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save to library' }));
    expect(screen.getByTestId('editor-error').textContent).toBe('Give the position a name first.');
    expect(host.calls.filter((c) => c.command === 'save_position')).toEqual([]);

    await fireEvent.input(name, { target: { value: ' Blank ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save to library' }));
    await screen.findByRole('button', { name: 'Save' });
    await fireEvent.click(screen.getByRole('button', { name: 'Standard start' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(host.calls.filter((c) => c.command === 'save_position')).toHaveLength(2));
    await waitFor(() => expect(rows).toHaveLength(1));
    const saves = host.calls.filter((c) => c.command === 'save_position');
    expect(saves[1].args).toMatchObject({ id: 'old-entry', name: 'Blank' });
  });
});

describe('a large library', () => {
  test('lays out a screenful of cards first, draws the boards in view, then lays out every card', async () => {
    // A window two cards high; the observer reports nothing on its own, so
    // only the cards found in view at layout get their boards.
    const frames: FrameRequestCallback[] = [];
    const observed: Element[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observe = (e: Element) => observed.push(e);
        unobserve = () => {};
        disconnect = () => {};
      },
    );
    const inWindow = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      const index = [...(this.parentElement?.children ?? [])].indexOf(this);
      return new DOMRect(0, index < 2 ? index * 100 : 10000, 100, 100);
    });
    const runFrames = async () => {
      for (let i = 0; i < 50 && frames.length > 0; i++) {
        frames.splice(0).forEach((f) => f(0));
        await tick();
      }
    };
    try {
      const rows = Array.from({ length: 100 }, (_, i) =>
        entry(`e-${i}`, { ...startPosition(), bottomScore: i % 3, matchLength: 5 }, `Entry ${i}`),
      );
      host.answers.list_positions = () => Promise.resolve(rows);
      render(PositionLibraryView, {
        props: { diceStyle: 'Numbers', onOpen: () => {}, onNew: () => {}, onDelete: () => {} },
        context: hostContext(host),
      });
      await waitFor(() => expect(screen.getAllByTestId('library-card').length).toBeGreaterThan(0));
      const first = screen.getAllByTestId('library-card').length;
      expect(first).toBeLessThan(rows.length);
      await runFrames();
      const cards = screen.getAllByTestId('library-card');
      expect(cards.map((c) => c.dataset.entry)).toEqual(rows.map((r) => r.id));
      expect(cards.map((c) => c.querySelector('svg') !== null).filter(Boolean)).toHaveLength(2);
      expect(cards.slice(0, 2).every((c) => c.querySelector('svg'))).toBe(true);
      expect(observed).toHaveLength(rows.length - 2);
    } finally {
      inWindow.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
