// What a save writes into the match document.
import { describe, expect, test } from 'vitest';
import { doubledGameTurns, mat } from '../analysis/matFixture';
import type { GradedTurn } from '../shared/grading';
import { fromMatchDocument } from './fromDocument';
import type { ArchivedMatch, Row } from './document';
import { cube, grade, matchOf, moveRow, save } from './documentFixture';

describe('toMatchDocument', () => {
  test('writes codes, dice, millipoints and one engine for every evaluation row', () => {
    const review = matchOf([doubledGameTurns()]);
    const turns = review.games[0].turns as GradedTurn[];
    const withAttempt = [
      { ...turns[0], firstAttempt: { decision: 'checkerPlay' as const, notation: '13/9 13/10', equityLost: -0.0125 } },
      ...turns.slice(1),
    ];
    const reviewed: ArchivedMatch = { ...review, games: [{ ...review.games[0], turns: withAttempt }] };
    const evals = [
      [
        grade(30, { moveRows: [moveRow(1, '8/5 6/5', 0.3), moveRow(2, '13/10 6/5', 0.25)], moveError: -0.0125 }),
        null,
        grade(31, { cube, cubeError: 0.02, moveEngineId: null, cubeEngineId: 31 }),
        null,
        null,
        grade(1, { moveRows: [moveRow(1, '24/13', 0.1)], moveError: 0 }),
      ],
    ];
    const doc = save(reviewed, evals);
    const t = doc.turns!;
    expect(t.map((r) => [r.player, r.cube_action_id, r.die1, r.die2])).toEqual([
      [false, 0, 3, 1],
      [true, 0, 4, 2],
      [false, 1, null, null],
      [true, 2, null, null],
      [false, 0, 6, 5],
      [true, 0, 6, 5],
    ]);
    expect(t[3].cube_owner_before).toBe(0);
    expect(t[4].cube_owner_before).toBe(2);
    expect(t[2].cube_value_after).toBe(2);
    expect(t[0]).toMatchObject({ first_attempt_decision_id: 1, first_attempt_error_millipoints: 13 });
    expect(doc.turnMoves!.filter((m) => m.turn_no === 4)).toHaveLength(1);
    // Every row is filed under the first engine named, whichever graded the turn.
    const engines = [...doc.turnEvals!, ...doc.gameEvals!, ...doc.matchEvals!].map((r) => r.engine_id);
    expect(new Set([...engines, ...doc.moveHints!.map((h) => h.evaluation_engine_id)])).toEqual(new Set([30]));
    expect(doc.turnEvals!.map((r) => [r.turn_no, r.chequer_error_millipoints, r.cube_error_millipoints])).toEqual([
      [0, 13, null],
      [2, null, 20],
      [5, 0, null],
    ]);
    expect(
      doc
        .moveHints!.filter((h) => h.gnubg_position_id === t[0].gnubg_position_id)
        .map((h) => [h.die1, h.die2, h.plies]),
    ).toEqual([
      [1, 3, 2],
      [1, 3, 2],
    ]);
    expect(doc.cubeDecisions!).toHaveLength(1);
    expect(doc.gameEvals!.map((r) => r.is_top_player)).toEqual([false, true]);
    expect(doc).not.toHaveProperty('diceTranscript');
  });

  // Play records an answer on the doubler's position before the double; a
  // replay holds the taker on roll with the cube already doubled. Both are
  // stored as play records them, analysis included.
  test.each(['take', 'drop'] as const)('a %s is stored on the position it answers, played or replayed', (answer) => {
    const replayed = matchOf([[...doubledGameTurns().slice(0, 3), mat(1, answer)]]);
    const turns = replayed.games[0].turns;
    const offered = turns[2].positionBefore;
    const played: ArchivedMatch = {
      ...replayed,
      games: [
        {
          ...replayed.games[0],
          turns: [...turns.slice(0, 3), { ...turns[3], positionBefore: offered, positionAfter: offered }],
        },
      ],
    };
    const evals = [[null, null, grade(31, { cube }), grade(31, { cube, cubeError: 0.1 })]];
    const [fromReplay, fromPlay] = [replayed, played].map((m) => save(m, evals));
    expect(fromReplay.turns![3]).toEqual(fromPlay.turns![3]);
    const undated = (rows: readonly Row[] | undefined) => (rows ?? []).map(({ evaluated_utc: _, ...rest }) => rest);
    expect(undated(fromReplay.cubeDecisions)).toEqual(undated(fromPlay.cubeDecisions));
    const [double, answered] = fromPlay.turns!.slice(2);
    expect(answered).toMatchObject({
      player: true,
      cube_value_before: 1,
      cube_owner_before: 0,
      cube_value_after: answer === 'take' ? 2 : 1,
      gnubg_position_id: double.gnubg_position_id,
      gnubg_match_id: double.gnubg_match_id,
      gnubg_position_id_after: double.gnubg_position_id,
    });
    expect(fromReplay.cubeDecisions!.map((c) => [c.gnubg_position_id, c.gnubg_match_id])).toEqual([
      [double.gnubg_position_id, double.gnubg_match_id],
      [double.gnubg_position_id, double.gnubg_match_id],
    ]);
  });

  test('a pass keeps its cube analysis but gets no ranked plays; no evaluation gives no evaluation rows', () => {
    const review = matchOf([
      [mat(0, 'normal', 3, 1, '8/5 6/5'), { player: 1, action: 'normal', die1: 0, die2: 0, moves: [] }],
    ]);
    const graded = save(review, [[null, grade(1, { moveRows: [moveRow(1, '', 0)], cube })]]);
    expect(graded.moveHints).toEqual([]);
    expect(graded.cubeDecisions).toHaveLength(1);
    const bare = save(review);
    for (const section of ['turnEvals', 'gameEvals', 'matchEvals', 'moveHints', 'cubeDecisions'] as const)
      expect(bare[section]).toEqual([]);
    expect(fromMatchDocument(bare).engineLabel).toBe('');
  });
});

/** The turn's board as identifiers, the way the store keeps it. */
