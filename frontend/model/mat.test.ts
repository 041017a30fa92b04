import { afterEach, describe, expect, test, vi } from 'vitest';
import matJson from './fixtures/mat.json?raw';
import fivePoint from './fixtures/mat/five-point.mat?raw';
import money from './fixtures/mat/money.mat?raw';
import threePoint from './fixtures/mat/three-point.mat?raw';
import sample from '../public/sample.mat?raw';
import resignEmptyPlay from './fixtures/mat-import/resign-empty-play.mat?raw';
import resignUnknownPlay from './fixtures/mat-import/resign-unknown-play.mat?raw';
import resultOutOfPlace from './fixtures/mat-import/result-out-of-place.mat?raw';
import unfinished from './fixtures/mat-import/unfinished.mat?raw';
import { encodePositionId } from './ids';
import { checkMat, parseMat } from './matCheck';
import { readMat } from './matRead';
import { replayToMat, writeMat } from './matWrite';
import { startPosition } from './position';
import { applyNotation, canonicalNotation, crawfordFlags, replayGame, replayMatch, turnArrows } from './replay';
import { board, signedOf } from './testBoards';
import type { MatGame, MatMatch, MatTurn, ReplayMatch, TurnRecord } from './types';

interface GnubgTurn {
  player: 0 | 1;
  action: 'move' | 'double' | 'take' | 'drop';
  dice: [number, number];
  positionId: string | null;
}
interface GnubgGame {
  turns: GnubgTurn[];
  winner: 0 | 1;
  pointsWon: number;
  score: [number, number];
}
// What gnubg 1.07 reads from each of our .mat files when it imports them.
const imported: Record<string, GnubgGame[]> = JSON.parse(matJson);
const files: Record<string, string> = {
  'five-point.mat': fivePoint,
  'three-point.mat': threePoint,
  'money.mat': money,
  'sample.mat': sample,
};
const start = startPosition().points;

describe('our .mat files, as gnubg imports them', () => {
  test.each(Object.keys(files))('%s: turn by turn the same positions, scores and winners', (name) => {
    const match = readMat(files[name]);
    const replay = replayMatch(match);
    const theirs = imported[name];
    expect(replay.games).toHaveLength(theirs.length);
    replay.games.forEach((game, g) => {
      const want = theirs[g];
      expect(match.games[g]).toMatchObject({ score1Before: want.score[0], score2Before: want.score[1] });
      expect(game).toMatchObject({ winner: want.winner === 0 ? 'bottom' : 'top', pointsWon: want.pointsWon });
      expect(game.turns.map((t) => t.action)).toEqual(
        want.turns.map((t) => (t.action === 'move' ? 'normal' : t.action)),
      );
      game.turns.forEach((turn, k) => {
        const w = want.turns[k];
        expect(turn.player, `game ${g + 1} turn ${k + 1}`).toBe(w.player === 0 ? 'bottom' : 'top');
        if (w.action === 'move') expect([turn.die1, turn.die2].sort()).toEqual([...w.dice].sort());
        if (w.positionId) {
          expect(encodePositionId(turn.positionBefore.points, turn.player), `game ${g + 1} turn ${k + 1}`).toBe(
            w.positionId,
          );
        }
      });
    });
  });

  test.each(Object.keys(files))('%s: passes the strict import', (name) => {
    expect(parseMat(files[name])).toEqual({ ok: true, value: readMat(files[name]) });
  });

  test.each(Object.keys(files))('%s: read, written and read again is the same match and the same text', (name) => {
    const match = readMat(files[name]);
    const text = writeMat(match);
    expect(text).toBe(files[name]);
    expect(readMat(text)).toEqual(match);
  });

  test('the sample is one money game of 26 turns between Model and GnuBG_2ply', () => {
    const match = readMat(sample);
    expect(match).toMatchObject({ matchLength: 0, player1: 'Model', player2: 'GnuBG_2ply' });
    expect(match.games).toHaveLength(1);
    expect(match.games[0].turns).toHaveLength(26);
  });

  test('replayToMat of a replay gives the text back, its header tags too', () => {
    expect(fivePoint.startsWith('; [Event "Fixture five-point"]\n; [EventDate "2026.12.15"]\n')).toBe(true);
    expect(replayToMat(replayMatch(readMat(fivePoint)))).toBe(fivePoint);
  });

  test('replayToMat writes the header the replay carries, blank fields left out', () => {
    const replay = replayMatch(readMat(money));
    const header = { event: 'Club night', site: ' ', round: 'Final', eventDate: '2026-12-05', annotator: 'Eve' };
    const text = replayToMat({ ...replay, ...header });
    expect(text.split('\n').slice(0, 6)).toEqual([
      '; [Event "Club night"]',
      '; [Round "Final"]',
      '; [EventDate "2026.12.05"]',
      '; [Transcriber "Eve"]',
      '',
      ' 0 point match',
    ]);
    expect(readMat(text)).toMatchObject({
      event: 'Club night',
      round: 'Final',
      eventDate: '2026-12-05',
      annotator: 'Eve',
    });
    expect(readMat(text).site).toBeUndefined();
  });
});

describe('reading .mat text', () => {
  const body = (...lines: string[]) =>
    [' 5 point match', '', ' Game 1', ' A : 0                          B : 0', ...lines].join('\n');
  const turnsOf = (text: string) => readMat(text).games[0].turns;

  test('a byte-order mark and CRLF line ends read as without them', () => {
    const plain = body('  1) 31: 8/5 6/5                 64: 24/18 13/9');
    expect(readMat('\uFEFF' + plain.replace(/\n/g, '\r\n'))).toEqual(readMat(plain));
  });

  test('a roll without a play and a roll with a hit', () => {
    expect(turnsOf(body('  5) 11:                         12: 13/11 6/5*'))).toEqual<MatTurn[]>([
      { player: 0, action: 'normal', die1: 1, die2: 1, moves: [] },
      {
        player: 1,
        action: 'normal',
        die1: 1,
        die2: 2,
        moves: [
          { from: 13, to: 11, isHit: false },
          { from: 6, to: 5, isHit: true },
        ],
        notation: '13/11 6/5*',
      },
    ]);
  });

  test.each<[string, string, Partial<MatGame>]>([
    ['a drop and the win on its line', `${'  7)  Drops'.padEnd(34)}Wins 1 point`, { winnerPlayer: 1, pointsWon: 1 }],
    ['a left-hand win', '      Wins 2 points', { winnerPlayer: 0, pointsWon: 2 }],
    ['a right-hand win', `${' '.repeat(34)}Wins 1 point`, { winnerPlayer: 1, pointsWon: 1 }],
  ])('%s', (_n, line, expected) => {
    expect(readMat(body(line)).games[0]).toMatchObject(expected);
  });

  test.each<[string, Partial<MatTurn>[]]>([
    [
      ' 64: 24/18 13/9          Doubles => 2',
      [
        { player: 0, action: 'normal', notation: '24/18 13/9' },
        { player: 1, action: 'double', cubeValue: 2 },
      ],
    ],
    [' Doubles => 4', [{ action: 'double', cubeValue: 4 }]],
    [' Doubles', [{ action: 'double' }]],
    [' Beavers => 4', [{ action: 'double', cubeValue: 4 }]],
    [' 31: ??? ', [{ action: 'normal', die1: 3, die2: 1, moves: [] }]],
    [' 31: Cannot Move', [{ action: 'normal', die1: 3, die2: 1, moves: [] }]],
    [' Resigns', []],
  ])('the cells of %j', (cells, expected) => {
    const turns = turnsOf(body(`  1)${cells}`));
    expect(turns).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(turns[i]).toMatchObject(e));
    expect(turns.find((t) => t.action === 'double' && !/=>/.test(cells))?.cubeValue).toBeUndefined();
  });

  test('a game line followed by a blank line loses that game', () => {
    const text = [' 5 point match', '', ' Game 1', '', ' A : 0      B : 0', '  1) 31: 8/5 6/5'].join('\n');
    expect(readMat(text).games).toEqual([]);
  });

  test.each<[string, Partial<MatMatch>]>([
    ['; [EventDate "2024.3.7"]', { eventDate: '2024-03-07' }],
    ['; [EventDate "2024-03-07"]', { eventDate: undefined }],
    ['; [Transcriber "Ilse"]', { annotator: 'Ilse' }],
    ['; [Annotator "Ilse"]', { annotator: undefined }],
    ['# [Event "Club night"]', { event: 'Club night' }],
    [' 7 point match', { matchLength: 7 }],
    [' 7 Point Match', { matchLength: 7 }],
    [' 7 POINT MATCH', { matchLength: 0 }],
  ])('the header line %j', (line, expected) => {
    const m = readMat(/point match/i.test(line) ? line : `${line}\n 0 point match`);
    for (const [k, v] of Object.entries(expected)) expect(m[k as keyof MatMatch]).toBe(v);
  });

  test('scores and names, a rating after a comma dropped', () => {
    const m = readMat([' 5 point match', '', ' Game 3', ' Anna, 1734.5 : 2     Bram : 1'].join('\n'));
    expect(m).toMatchObject({ player1: 'Anna', player2: 'Bram' });
    expect(m.games[0]).toMatchObject({ gameNumber: 3, score1Before: 2, score2Before: 1 });
  });

  test('random text never throws', () => {
    let seed = 3;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    const alphabet = ' \n:)/*0123456789GamePointWinsDoubles=>bar/off';
    for (let k = 0; k < 300; k++) {
      let text = ' 5 point match\n Game 1\n A : 0 B : 0\n';
      for (let c = 0; c < 200; c++) text += alphabet[rand(alphabet.length)];
      expect(() => replayMatch(readMat(text))).not.toThrow();
    }
  });
});

describe('writing .mat text', () => {
  const roll = (player: 0 | 1, d1: number, d2: number, notation?: string): MatTurn => ({
    player,
    action: 'normal',
    die1: d1,
    die2: d2,
    moves: [],
    ...(notation ? { notation } : {}),
  });
  const cube = (player: 0 | 1, action: MatTurn['action'], cubeValue?: number): MatTurn => ({
    player,
    action,
    moves: [],
    ...(cubeValue ? { cubeValue } : {}),
  });
  const club: MatMatch = {
    matchLength: 5,
    event: 'Club night',
    games: [
      {
        gameNumber: 1,
        score1Before: 0,
        score2Before: 0,
        turns: [roll(0, 3, 1, '8/5 6/5'), roll(1, 6, 4, '24/18 13/9'), cube(0, 'double', 2), cube(1, 'drop')],
        winnerPlayer: 0,
        pointsWon: 1,
      },
      {
        gameNumber: 2,
        score1Before: 1,
        score2Before: 0,
        turns: [roll(1, 5, 2, '13/11 13/8'), roll(0, 6, 6), cube(1, 'double'), cube(0, 'drop')],
        winnerPlayer: 1,
        pointsWon: 1,
      },
    ],
  };

  test('the two-game example, line for line', () => {
    expect(writeMat(club).split('\n')).toEqual([
      '; [Event "Club night"]',
      '',
      ' 5 point match',
      '',
      ' Game 1',
      ' Player 1 : 0                   Player 2 : 0',
      '  1) 31: 8/5 6/5                 64: 24/18 13/9',
      '  2)  Doubles => 2                Drops',
      '      Wins 1 point',
      '',
      ' Game 2',
      ' Player 1 : 1                   Player 2 : 0',
      '  1)                             52: 13/11 13/8',
      '  2) 66:                          Doubles => 2',
      '  3)  Drops                       Wins 1 point',
      '',
    ]);
  });

  test('the annotator and the date are written so that readers take them back', () => {
    const m: MatMatch = {
      matchLength: 0,
      games: [],
      annotator: 'Ilse',
      eventDate: '2024-03-07',
      site: 'Gent',
      round: '2',
    };
    const text = writeMat(m);
    expect(text).toContain('; [Transcriber "Ilse"]');
    expect(text).toContain('; [EventDate "2024.03.07"]');
    expect(text).not.toContain('Annotator');
    expect(readMat(text)).toEqual(m);
  });

  test.each<[string, MatMatch, string[]]>([
    ['money with no header', { matchLength: 0, games: [] }, [' 0 point match', '']],
    [
      'a die of 0 and a drop by the right-hand player',
      {
        matchLength: 3,
        games: [
          {
            gameNumber: 1,
            score1Before: 0,
            score2Before: 0,
            turns: [roll(0, 0, 4), cube(0, 'double'), cube(1, 'drop')],
            winnerPlayer: 0,
            pointsWon: 1,
          },
        ],
      },
      [
        ' 3 point match',
        '',
        ' Game 1',
        ' Player 1 : 0                   Player 2 : 0',
        '  1)',
        '  2)  Doubles => 2                Drops',
        '      Wins 1 point',
        '',
      ],
    ],
    [
      'a right-hand win after a roll',
      {
        matchLength: 3,
        games: [
          {
            gameNumber: 1,
            score1Before: 0,
            score2Before: 0,
            turns: [roll(1, 5, 2, '6/off 5/3')],
            winnerPlayer: 1,
            pointsWon: 2,
          },
        ],
      },
      [
        ' 3 point match',
        '',
        ' Game 1',
        ' Player 1 : 0                   Player 2 : 0',
        '  1)                             52: 6/off 5/3',
        `${' '.repeat(34)}Wins 2 points`,
        '',
      ],
    ],
  ])('%s', (_n, m, lines) => {
    expect(writeMat(m).split('\n')).toEqual(lines);
  });

  test('replayToMat leaves out free edits and header tags', () => {
    const game = replayGame(club.games[0], 5, false);
    const replay: ReplayMatch = {
      matchLength: 5,
      games: [
        {
          ...game,
          turns: [game.turns[0], { ...game.turns[1], illegalEdit: true, notation: '(edit)' }, ...game.turns.slice(2)],
        },
      ],
    };
    const text = replayToMat(replay);
    expect(text).not.toContain('(edit)');
    expect(text).not.toContain('Club night');
    expect(text).toContain('  2)  Doubles => 2                Drops');
  });
});

describe('replay', () => {
  afterEach(() => vi.restoreAllMocks());

  test("Top's first turn moves Top's checkers", () => {
    const match = readMat(
      [' 0 point match', '', ' Game 1', ' A : 0     B : 0', '  1)                             61: 13/7 8/7'].join('\n'),
    );
    const after = signedOf(replayMatch(match).games[0].turns[0].positionAfter.points);
    expect([after[12], after[17], after[18]]).toEqual([-4, -2, -2]);
  });

  test('the cube: raised at the double, owned at the take; a drop leaves it centred', () => {
    const g = (turns: MatTurn[]): MatGame => ({ gameNumber: 1, score1Before: 0, score2Before: 0, turns });
    const taken = replayGame(
      g([
        { player: 0, action: 'double', cubeValue: 2, moves: [] },
        { player: 1, action: 'take', moves: [] },
      ]),
      5,
      false,
    );
    expect(taken.turns.map((t) => [t.cubeValue, t.cubeOwner])).toEqual([
      [2, 'center'],
      [2, 'top'],
    ]);
    const dropped = replayGame(
      g([
        { player: 0, action: 'double', moves: [] },
        { player: 1, action: 'drop', moves: [] },
      ]),
      5,
      false,
    );
    expect(dropped.turns.map((t) => [t.cubeValue, t.cubeOwner])).toEqual([
      [2, 'center'],
      [2, 'center'],
    ]);
  });

  test('Crawford flags for games at 0-0, 4-2 and 4-3 of a 5-point match', () => {
    const game = (a: number, b: number): MatGame => ({ gameNumber: 1, score1Before: a, score2Before: b, turns: [] });
    expect(crawfordFlags({ matchLength: 5, games: [game(0, 0), game(4, 2), game(4, 3)] })).toEqual([
      false,
      true,
      false,
    ]);
  });

  test.each([
    ['24/18 18/13', start, '24/13'],
    ['24/18 18/13', board({ 24: 2, 13: 5, 8: 3, 6: 5, 18: -1, 12: -14 }), '24/18* 18/13'],
    ['13/7(2)', start, '13/7 13/7'],
    ['13/8 8/5', start, '13/5'],
    ['8/5 13/8', start, '13/8 8/5'],
    ['', start, ''],
  ])('canonicalNotation %j', (text, points, expected) => {
    expect(canonicalNotation(points, 'bottom', text)).toBe(expected);
  });

  test('arrows', () => {
    expect(applyNotation(start, 'bottom', '13/7(2)').arrows).toEqual([
      { from: 13, to: 7, fromBar: false, toOff: false, count: 2 },
    ]);
    const topBar = board({ 0: -1, 1: -14 });
    expect(applyNotation(topBar, 'top', 'bar/22').arrows).toEqual([
      { from: 0, to: 3, fromBar: true, toOff: false, count: 1 },
    ]);
  });

  test('a move from an empty point takes the checker further back along its line', () => {
    const r = applyNotation(board({ 10: 1 }), 'bottom', '6/2');
    expect(signedOf(r.points)[2]).toBe(1);
    expect(signedOf(r.points)[10]).toBe(0);
    // For Top, off lies above slot 24: 6/off with its checker on its own 12-point.
    const top = applyNotation(board({ 13: -1 }), 'top', '6/off');
    expect(signedOf(top.points)[13]).toBe(0);
  });

  test('a move the board cannot make is skipped, never leaving both sides on a point', () => {
    const r = applyNotation(start, 'bottom', '13/12 bar/20');
    expect(signedOf(r.points)).toEqual(signedOf(start));
  });

  test('turnArrows draws nothing and reports to the console when the replay fails', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const position = startPosition();
    const broken = { ...position, points: null as never };
    const turn = {
      player: 'bottom' as const,
      action: 'normal' as const,
      notation: '13/7',
      cubeValue: 1,
      cubeOwner: 'center' as const,
      positionBefore: broken,
      positionAfter: broken,
    };
    expect(turnArrows(turn)).toEqual([]);
    expect(spy).toHaveBeenCalledWith('[br] could not draw the arrows for', '13/7', expect.anything());
    expect(turnArrows({ ...turn, positionBefore: position })).toHaveLength(1);
  });
});

// Sound texts that gnubg imports as they stand: per game its winner, points
// and number of turns as the import keeps them, and the game left without a
// result. Each game's last turn is given too.
describe('the strict import of texts players have', () => {
  const cut = (needle: string) => {
    const all = fivePoint.split('\n');
    return all.slice(0, all.findIndex((l) => l.includes(needle)) + 1).join('\n');
  };
  type Game = [winner: string | null, points: number | null, turns: number, last: string];
  test.each<[string, string, Game[], number | undefined]>([
    ['a roll then a resignation, the play left empty', resignEmptyPlay, [['bottom', 1, 3, 'top 5-4']], undefined],
    ['a roll then a resignation, the play "????"', resignUnknownPlay, [['bottom', 1, 2, 'top 3-3']], undefined],
    [
      'our export of a match under way',
      unfinished,
      [
        ['bottom', 1, 4, 'top drop'],
        [null, null, 6, 'bottom 6-3 13/7 13/10'],
      ],
      2,
    ],
    ['a result written where it is not read', resultOutOfPlace, [[null, null, 6, 'top 5-3 13/8 13/10']], 1],
    ['a text cut in a game', cut('5) 61: 13/7 8/7'), [[null, null, 10, 'top 5-3 23/20 13/8']], 1],
    ['a text cut before a double is answered', cut('6) 61: 13/6'), [[null, null, 12, 'top double']], 1],
  ])('%s', (_n, text, games, unfinishedGame) => {
    const checked = checkMat(text);
    if (!checked.ok) throw new Error(checked.error.message);
    expect(checked.value.match).toEqual(readMat(text));
    expect(checked.value.unfinishedGame).toBe(unfinishedGame);
    const last = (t: TurnRecord | undefined) =>
      t && [t.player, t.action === 'normal' ? `${t.die1}-${t.die2}` : t.action, t.notation].filter(Boolean).join(' ');
    expect(
      checked.value.replay.games.map((g) => [
        g.winner ?? null,
        g.pointsWon ?? null,
        g.turns.length,
        last(g.turns.at(-1)),
      ]),
    ).toEqual(games);
  });

  test('the match under way is in our own export form', () => {
    expect(replayToMat(replayMatch(readMat(unfinished)))).toBe(unfinished);
  });
});

describe('the strict import', () => {
  const lines = fivePoint.split('\n');
  const edit = (line: number, text: string) => lines.map((l, i) => (i === line - 1 ? text : l)).join('\n');
  const lineOf = (needle: string) => lines.findIndex((l) => l.includes(needle)) + 1;

  test.each<[string, () => string, string, string]>([
    ['no game', () => ' 5 point match\n', 'ERR_MAT_EMPTY', 'the match text holds no game'],
    [
      'a game without a result before the next',
      () => edit(lineOf('7)  Drops'), '  7)  Drops'),
      'ERR_MAT_SCORE',
      'game 1, line 15: game 1 ends without a result before game 2',
    ],
    [
      'a double left unanswered before the next game',
      () =>
        edit(lineOf('2)  Doubles => 2                Drops'), '  2)  Doubles => 2')
          .split('\n')
          .filter((_, i) => i !== lineOf('2)  Doubles => 2                Drops'))
          .join('\n'),
      'ERR_MAT_TURN_ORDER',
      'game 2, line 20: the double of Model is neither taken nor dropped before game 3',
    ],
    [
      'a roll left unplayed that no result follows',
      () => unfinished.replace('63: 13/7 13/10', '63:'),
      'ERR_MAT_ILLEGAL_MOVE',
      'game 2, line 14: no play is not a legal play of 6-3 for Bottom',
    ],
    [
      'cut after a Game line',
      () => lines.slice(0, lineOf('Game 2')).join('\n'),
      'ERR_MAT_TRUNCATED',
      "game 2, line 17: the text ends before the game's score line; the match text looks cut short",
    ],
    [
      'a missing score line',
      () => edit(lineOf('Game 2') + 1, ' no score here'),
      'ERR_MAT_SCORE_LINE',
      'game 2, line 18: the line after "Game 2" is not a score line',
    ],
    [
      'an illegal play',
      () => edit(lineOf('5) 61: 13/7 8/7'), '  5) 61: 13/7 8/6                 53: 23/20 13/8'),
      'ERR_MAT_ILLEGAL_MOVE',
      'game 1, line 13: "13/7 8/6" is not a legal play of 6-1 for Model',
    ],
    [
      'a play where none is possible',
      () => edit(lineOf('1) 21: 24/21'), '  1) 21:                         41: 24/23 8/4*'),
      'ERR_MAT_ILLEGAL_MOVE',
      'game 1, line 9: no play is not a legal play of 2-1 for Model',
    ],
    [
      'a score beyond the length',
      () => edit(lineOf('Game 2') + 1, ' Model : 0                      GnuBG_2ply : 5'),
      'ERR_MAT_SCORE',
      'game 2, line 18: the score 0 to 5 is not possible before a game of a 5-point match',
    ],
    [
      'a score that does not follow',
      () => edit(lineOf('Game 2') + 1, ' Model : 1                      GnuBG_2ply : 2'),
      'ERR_MAT_SCORE',
      'game 2, line 18: the score 1 to 2 does not follow game 1, which left it at 0 to 2',
    ],
    [
      'a take with no double',
      () => edit(lineOf('2)  Doubles => 2                Takes'), '  2)                              Takes'),
      'ERR_MAT_TURN_ORDER',
      'game 1, line 10: GnuBG_2ply answers a double that was not offered',
    ],
  ])('%s', (_n, text, code, message) => {
    expect(parseMat(text())).toEqual({ ok: false, error: { code, message } });
  });

  // Game lines without score lines: each is dropped, and only one that nothing
  // but blank lines follows is the end of a cut-short text.
  test.each([
    [
      'game lines and nothing else',
      ' Game 1\n Game 2\n Game 3',
      'ERR_MAT_SCORE_LINE',
      'game 1, line 2: the line after "Game 1" is not a score line',
    ],
    [
      'a game line, then blank lines',
      ' 5 point match\n Game 1\n\n  \n',
      'ERR_MAT_TRUNCATED',
      "game 1, line 2: the text ends before the game's score line; the match text looks cut short",
    ],
    [
      'a blank line, then the score line',
      ' Game 1\n\n A : 0   B : 0\n',
      'ERR_MAT_SCORE_LINE',
      'game 1, line 2: the line after "Game 1" is not a score line',
    ],
  ])('%s', (_n, text, code, message) => {
    expect(readMat(text).games).toEqual([]);
    expect(parseMat(text)).toEqual({ ok: false, error: { code, message } });
  });
});
