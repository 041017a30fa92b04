// A load rebuilds the match a save wrote, free edits and first attempts included.
import { describe, expect, test, vi } from 'vitest';
import { positionIds } from '../model';
import { doubledGameTurns, mat } from '../analysis/matFixture';
import type { GradedTurn } from '../shared/grading';
import { asStoredDecimal } from './documentNumbers';
import { fromMatchDocument, pickStoredEngine } from './fromDocument';
import type { ArchivedMatch, MatchDocument, Row } from './document';
import { diceRecordToRows, type DiceRecord } from '../shared/diceRecord';
import { ID, cube, grade, matchOf, moveRow, save } from './documentFixture';

const idsOf = (t: GradedTurn) => [positionIds(t.positionBefore).positionId, positionIds(t.positionAfter).positionId];

describe('fromMatchDocument', () => {
  test('the figures of a loaded match saved again are the ones first stored', () => {
    const review = matchOf([doubledGameTurns()]);
    // A wrong double, and a take, whose equities have more places than the
    // store keeps; the double and its take share one stored analysis.
    const fine = { ...cube, NoDoubleEquity: 0.6123449, TakeEquity: 0.5000051, DropEquity: 0.9999951 };
    const evals = [
      [
        grade(30, { moveRows: [moveRow(1, '8/5 6/5', 0.3), moveRow(2, '13/10 6/5', 0.2876)], moveError: 0.012345 }),
        grade(30, { moveRows: [moveRow(1, '13/11 13/9', 0.1), moveRow(2, '24/20', 0.07)], moveError: -0.0306789 }),
        grade(30, { cube: fine, cubeError: 0.1123398 }),
        grade(30, { cube: fine, cubeError: 0 }),
      ],
    ];
    // The store keeps cube equities to five places.
    const equityColumns = ['no_double_equity', 'take_equity', 'drop_equity'];
    const stored = (doc: MatchDocument): MatchDocument => ({
      ...doc,
      cubeDecisions: doc.cubeDecisions!.map((c) =>
        Object.fromEntries(
          Object.entries(c).map(([k, v]) => [k, equityColumns.includes(k) ? Number((v as number).toFixed(5)) : v]),
        ),
      ),
    });
    const figures = (doc: ReturnType<typeof save>) =>
      [...doc.gameEvals!, ...doc.matchEvals!].map(({ evaluated_utc: _, ...rest }) => rest);
    const first = save(review, evals);
    expect(first.matchEvals!.find((e) => e.is_top_player === false)?.pr_cube).toBeGreaterThan(0);
    const loaded = fromMatchDocument(stored(first));
    expect(figures(save(loaded.review, loaded.evals))).toEqual(figures(first));
  });

  // The database rounds the written decimal half away from zero; the binary
  // value of 0.000035 lies below the tie and would round down.
  test.each([
    [0.000035, 0.00004],
    [-0.000035, -0.00004],
    [0.6123449, 0.61234],
    [0.9999951, 1],
    [123.456789, 123.45679],
    [0.000004, 0],
    [4e-7, 0],
    [1.5, 1.5],
    [-0.25, -0.25],
  ])('%s is kept as %s in a five-place column', (value, kept) => {
    expect(asStoredDecimal(value, 5)).toBe(kept);
  });

  test('a cube decision loads back with its chances, so saving the loaded match keeps them', () => {
    const chances = { OurWinProb: 0.6, OurGammonProb: 0.04, OurBackgammonProb: 0.002, DoubleTakeGain: 0.3 };
    const full = {
      ...cube,
      ...chances,
      DoubleDropGain: 0.8,
      OppWinProb: 0.4,
      OppGammonProb: 0.02,
      OppBackgammonProb: 0.001,
    };
    // Some engines give only our side's chances.
    const partial = { ...cube, ...chances, DoubleDropGain: 0.8 };
    const review = matchOf([doubledGameTurns()]);
    // The take answers the double, on its position, so both hold one analysis.
    const evals = [
      [grade(30, { cube: partial }), null, grade(30, { cube: full, cubeError: 0 }), grade(30, { cube: full })],
    ];
    const first = save(review, evals);
    const loaded = fromMatchDocument(first);
    expect(loaded.evals[0].slice(0, 4).map((e) => e?.cube ?? null)).toEqual([partial, null, full, full]);
    const undated = (rows: readonly Record<string, unknown>[] | undefined) =>
      (rows ?? []).map(({ evaluated_utc: _, ...rest }) => rest);
    expect(undated(save(loaded.review, loaded.evals).cubeDecisions)).toEqual(undated(first.cubeDecisions));
  });

  test("a take stored on the taker's position, with the cube doubled, loads back with its analysis", () => {
    const review = matchOf([doubledGameTurns().slice(0, 4)]);
    const take = review.games[0].turns[3];
    const doc = save(review, [[null, null, null, grade(31, { cube, cubeError: 0.1 })]]);
    const old = positionIds(take.positionBefore);
    const older: MatchDocument = {
      ...doc,
      turns: doc.turns!.map((t, i) =>
        i === 3 ? { ...t, cube_value_before: 2, gnubg_position_id: old.positionId, gnubg_match_id: old.matchId } : t,
      ),
      cubeDecisions: doc.cubeDecisions!.map((c) => ({
        ...c,
        gnubg_position_id: old.positionId,
        gnubg_match_id: old.matchId,
      })),
    };
    const loaded = fromMatchDocument(older);
    expect(loaded.review).toEqual(fromMatchDocument(doc).review);
    expect(loaded.evals[0][3]).toMatchObject({ cube, cubeError: 0.1, cubeAction: 'take' });
    expect(save(loaded.review, loaded.evals).turns![3]).toEqual(doc.turns![3]);
  });

  test('a saved match loads back turn for turn, with grades, first attempts and figures', () => {
    const review = matchOf([
      doubledGameTurns(),
      [mat(1, 'normal', 5, 2, '13/8 13/11'), mat(0, 'normal', 6, 6, '24/18(2) 13/7(2)')],
    ]);
    const first = review.games[0].turns[0];
    const withAttempt: ArchivedMatch = {
      ...review,
      games: [
        {
          ...review.games[0],
          turns: [
            { ...first, firstAttempt: { decision: 'take', notation: '', equityLost: 0.0125 } },
            ...review.games[0].turns.slice(1),
          ],
        },
        review.games[1],
      ],
    };
    const evals = [
      [grade(30, { moveRows: [moveRow(1, '8/5 6/5', 0.3), moveRow(2, '13/10 6/5', 0.25)], moveError: 0.05 })],
      [],
    ];
    const loaded = fromMatchDocument(save(withAttempt, evals));
    expect(loaded.id).toBe(ID);
    expect(loaded.review.games.map((g) => g.turns.map(idsOf))).toEqual(
      withAttempt.games.map((g) => g.turns.map(idsOf)),
    );
    expect(loaded.review.games.map((g) => [g.winner, g.pointsWon])).toEqual([
      ['bottom', 1],
      [undefined, undefined],
    ]);
    expect(loaded.review.games[0].turns[0].firstAttempt).toEqual({ decision: 'take', notation: '', equityLost: 0.013 });
    expect(loaded.review.games[0].turns[2]).toMatchObject({ action: 'double', cubeValue: 2 });
    const e = loaded.evals[0][0]!;
    expect(e.moveRows.map((r) => [r.rank, r.isPlayed])).toEqual([
      [1, true],
      [2, false],
    ]);
    expect(e).toMatchObject({ moveError: 0.05, moveEngine: 'Open Velm (2-ply)', moveEngineId: 30 });
    expect(loaded.evals[0][1]).toBeNull();
    expect(loaded.stats.bottom.pr).not.toBeNull();
    expect(loaded.seats).toEqual([{ name: 'You', engine_id: null, sort_order: 0 }]);
    expect([loaded.source, loaded.diceTranscript, loaded.diceTranscriptError]).toEqual(['played', null, null]);
  });

  test('a free edit keeps its board, so the turns after it replay where they were played', () => {
    // Bottom's checkers moved from 24 to 23 and 22 by hand, which no roll does; then play goes on.
    const played = matchOf([
      [mat(0, 'normal', 0, 0, '24/23 24/22'), mat(1, 'normal', 4, 2, '8/4 6/4'), mat(0, 'normal', 6, 5, '22/16 13/8')],
    ]);
    const [edit, ...rest] = played.games[0].turns;
    const stored: ArchivedMatch = {
      ...played,
      games: [{ gameNumber: 1, turns: [{ ...edit, notation: '(edit)', illegalEdit: true }, ...rest] }],
    };
    const doc = save(stored);
    expect(doc.turns![0].is_illegal).toBe(true);
    const loaded = fromMatchDocument(doc).review.games[0].turns;
    expect(loaded.map((t) => t.illegalEdit === true)).toEqual([true, false, false]);
    expect(loaded.map(idsOf)).toEqual(stored.games[0].turns.map(idsOf));
  });

  test('a match graded by an engine this build does not know keeps its grades and figures, with no label', () => {
    const review = matchOf([[mat(0, 'normal', 3, 1, '8/5 6/5')]]);
    const graded = (engine: number) =>
      save(review, [
        [grade(engine, { moveRows: [moveRow(1, '13/10 6/5', 0.3), moveRow(2, '8/5 6/5', 0.1)], moveError: 0.2 })],
      ]);
    const loaded = fromMatchDocument(graded(9));
    expect(loaded.engineLabel).toBe('');
    expect(loaded.evals[0][0]).toMatchObject({ moveError: 0.2, moveRows: [{ equity: 0.3 }, { equity: 0.1 }] });
    expect(loaded.stats.bottom.pr).not.toBeNull();
    expect(loaded.stats).toEqual(fromMatchDocument(graded(1)).stats);
  });

  test('stored analyses come from the most recent grading engine only', () => {
    const review = matchOf([[mat(0, 'normal', 3, 1, '8/5 6/5')]]);
    // The older grading is by the higher engine id, so only the times can tell them apart.
    const older = save(review, [[grade(31, { moveRows: [moveRow(1, '8/5 6/5', 0.1)], moveError: 0.1, cube })]]);
    const newer = save(review, [[grade(1, { moveRows: [moveRow(1, '8/5 6/5', 0.3)], moveError: 0.2 })]]);
    const stamp = (rows: readonly Row[], at: string) => rows.map((r) => ({ ...r, evaluated_utc: at }));
    const merged: MatchDocument = {
      ...older,
      turnEvals: [...older.turnEvals!, ...newer.turnEvals!],
      matchEvals: [
        ...stamp(older.matchEvals!, '2026-01-01T00:00:00Z'),
        ...stamp(newer.matchEvals!, '2026-02-01T00:00:00Z'),
      ],
      moveHints: [...older.moveHints!, ...newer.moveHints!],
    };
    const loaded = fromMatchDocument(merged);
    expect(loaded.engineLabel).toBe('GNU Backgammon (2-ply)');
    expect(loaded.evals[0][0]).toMatchObject({ moveError: 0.2, cube: null, moveRows: [{ equity: 0.3 }] });
    // Without match gradings the highest engine among the turn evaluations wins, with no figures.
    const turnsOnly = { ...merged, matchEvals: [] };
    expect(pickStoredEngine(turnsOnly)).toBe(31);
    expect(fromMatchDocument(turnsOnly).stats.bottom).toMatchObject({ pr: null, errorRate: null, blunders: 0 });
  });

  test.each([
    [
      'a move no checker can make',
      (d: MatchDocument) => ({
        ...d,
        turnMoves: d.turnMoves!.map((m) => (m.turn_no === 1 ? { ...m, from_point: 3 } : m)),
      }),
      'game 1, turn 2',
    ],
    [
      'a gap in the turn numbers',
      (d: MatchDocument) => ({ ...d, turns: d.turns!.filter((t) => t.turn_no !== 1) }),
      'game 1, turn 2 is missing',
    ],
    [
      'a free edit without its board',
      (d: MatchDocument) => ({
        ...d,
        turns: d.turns!.map((t) => (t.turn_no === 0 ? { ...t, is_illegal: true, gnubg_position_id_after: 'x' } : t)),
      }),
      'game 1, turn 1',
    ],
  ])('%s fails the load with the game and the turn named', (_name, damage, where) => {
    const doc = save(
      matchOf([
        [mat(0, 'normal', 3, 1, '8/5 6/5'), mat(1, 'normal', 4, 2, '8/4 6/4'), mat(0, 'normal', 6, 5, '24/13')],
      ]),
    );
    expect(() => fromMatchDocument(damage(doc))).toThrow(where);
  });

  test('a dice record loads back; a damaged one only sets its error', () => {
    const record: DiceRecord = {
      scheme: 'hmac-sha256',
      commitmentHash: 'sha256',
      rollHmac: 'hmac',
      matchId: ID,
      dicePerRoll: 2,
      rolls: [
        { nonce: 0, commitments: { one: 'a', two: 'b' }, entropy: { one: 'c', two: 'd' }, dice: [3, 1] },
        { nonce: 1, commitments: { one: 'e', two: 'f' }, entropy: { one: 'g', two: 'h' }, dice: [6, 6] },
      ],
      unfinished: { nonce: 2, commitments: { one: 'i' }, entropy: {} },
    };
    const doc = save(matchOf([[mat(0, 'normal', 3, 1, '8/5 6/5')]]), [], record);
    expect(fromMatchDocument({ ...doc, diceRolls: [...doc.diceRolls!].reverse() }).diceTranscript).toEqual(record);
    const rows = diceRecordToRows(record).rolls;
    const damaged = { ...doc, diceRolls: [rows[0], { ...rows[1], dice: null }, rows[2]] };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const loaded = fromMatchDocument(damaged);
    expect(loaded.diceTranscript).toBeNull();
    expect(loaded.diceTranscriptError).toMatch(/^Roll 1 was never finished/);
    expect(loaded.review.games[0].turns).toHaveLength(1);
    expect(error).toHaveBeenCalledWith(
      '[br]',
      'the stored dice record for this match could not be read',
      expect.anything(),
    );
    error.mockRestore();
  });
});
