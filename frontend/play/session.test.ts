import { describe, expect, test, vi } from 'vitest';
import { applyWholePlay } from '../board/turnEntry';
import { findSavedBot, missingBotLine } from './archiving';
import {
  bot,
  driver,
  firstPlay,
  flush,
  heldDice,
  make,
  memoryArchive,
  scriptedDice,
  twoPlayer,
} from './testing/sessionFixture';
import {
  PlaySession,
  mayAnswerDouble,
  mayOfferDouble,
  positionOf,
  sideOnRoll,
  type MatchState,
  type SessionDeps,
} from './session';

describe('saving and resuming', () => {
  /** Plays your turns against the bot until you may double. */
  const untilYouMayDouble = async (s: PlaySession) => {
    for (let i = 0; i < 30 && !mayOfferDouble(s.state); i++) {
      await flush(3);
      if (s.state.turnStart && sideOnRoll(s.state) === 'bottom' && !s.state.busy) {
        s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
        await s.finalize();
      }
    }
  };

  const lookup = { bots: async () => [bot], engineName: () => 'Test' };

  /** What a resumed match must agree on with the one that was saved. */
  const standing = (st: MatchState) => {
    const p = positionOf(st);
    return {
      points: p.points,
      cube: [p.cubeValue, p.cubeOwner],
      score: [p.bottomScore, p.topScore, p.crawford === true],
      turn: p.turn,
      needsToRoll: p.dice.needsToRoll,
      awaitingOpening: st.awaitingOpening,
      log: st.log.map((t) => [t.player, t.action, t.notation ?? '']),
      games: st.games.map((g) => [g.result?.winner, g.result?.points, g.endBottom, g.endTop, g.crawford]),
      crawfordPlayed: st.crawfordPlayed,
      doubler: st.doubler,
      doublePosition: st.doublePosition && [st.doublePosition.turn, st.doublePosition.cubeValue],
      result: st.result && [st.result.winner, st.result.points],
      bot: st.bot?.id ?? null,
    };
  };

  /** Saves the match and resumes it in a new session; gives that session and the state it resumed to. */
  const reopen = async (s: PlaySession, archive: ReturnType<typeof memoryArchive>, over: Partial<SessionDeps> = {}) => {
    await s.flushSave();
    const r = make({ archive, bot: driver(), ...over }, over.dice ?? scriptedDice());
    const seen: MatchState[] = [];
    r.subscribe((st) => seen.push(st));
    expect(await r.resume(s.state.matchId!, lookup)).toBe('resumed');
    await flush(3);
    return { r, resumed: seen.find((st) => st.matchId === s.state.matchId)! };
  };

  test('mid-game: the same turns, board, cube and score, the other side to roll, no opening roll', async () => {
    const archive = memoryArchive();
    const dice = heldDice();
    const s = make({ archive, bot: driver() }, dice);
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    for (let i = 0; i < 30 && !dice.hold; i++) {
      await flush(3);
      if (s.state.turnStart && sideOnRoll(s.state) === 'bottom' && !s.state.busy) {
        // The bot's roll after this turn waits: the match stands still, the bot to roll.
        dice.hold = s.state.log.length >= 4;
        s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
        await s.finalize();
      }
    }
    await flush(3);
    const { resumed } = await reopen(s, archive, { dice: heldDice() });
    expect(standing(resumed)).toEqual(standing(s.state));
    const other = s.state.log.at(-1)!.player === 'bottom' ? 'top' : 'bottom';
    expect([positionOf(resumed).turn, resumed.awaitingOpening, resumed.saveStatus]).toEqual([other, false, 'saved']);
  });

  test.each([
    ['mid-game at 4-2 of 5', 5, 4, 2],
    ['mid-game at 1-2 of 3', 3, 1, 2],
  ])('a match begun after its Crawford game comes back post-Crawford: %s', async (_, matchLength, you, opp) => {
    const archive = memoryArchive();
    const s = make({ archive }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength, bottomScore: you, topScore: opp, crawford: false });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    const { resumed } = await reopen(s, archive);
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(standing(resumed)).toMatchObject({ score: [you, opp, false], crawfordPlayed: true });
  });

  test("the bot's double still waits: Take, and the bot plays on from the raised cube", async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver({ shouldDouble: async () => true }) }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await flush();
    expect(s.state.doubler).toBe('top');
    const { r, resumed } = await reopen(s, archive);
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(mayAnswerDouble(r.state)).toBe(true);
    await r.take();
    await flush();
    expect(r.state.log.map((t) => t.action)).toEqual(['normal', 'double', 'take', 'normal']);
    expect([positionOf(r.state).cubeValue, positionOf(r.state).cubeOwner]).toEqual([2, 'bottom']);
  });

  test('your double still waits for the bot, which is asked again and drops', async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver({ shouldTake: () => new Promise(() => {}) }) }, scriptedDice([5, 2]));
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 5, bottomScore: 0, topScore: 0 });
    await untilYouMayDouble(s);
    await s.offerDouble();
    expect(s.state.doubler).toBe('bottom');
    const { r, resumed } = await reopen(s, archive, { bot: driver({ shouldTake: async () => false }) });
    expect(standing(resumed)).toEqual(standing(s.state));
    expect(r.state.result).toEqual({ winner: 'bottom', winType: 'single', points: 1 });
  });

  test('between games: an ended game comes back ended, and the next one starts at its score as the Crawford game', async () => {
    const archive = memoryArchive();
    const dice = heldDice();
    const s = make({ archive, bot: driver({ shouldTake: async () => false }) }, dice);
    // 1-0 in a 3-point match: the bot's drop makes it 2-0, so the next game is the Crawford game.
    await s.startMatch({ opponentMode: 'bot', bot, matchLength: 3, bottomScore: 1, topScore: 0 });
    await untilYouMayDouble(s);
    await s.offerDouble();
    await flush();
    expect(s.state.result).toEqual({ winner: 'bottom', winType: 'single', points: 1 });
    const resumedDice = heldDice();
    const ended = await reopen(s, archive, { dice: resumedDice });
    expect(standing(ended.resumed)).toEqual(standing(s.state));
    expect(ended.resumed.headline).toBe('You win 1');
    dice.hold = true;
    resumedDice.hold = true;
    void s.nextGame();
    void ended.r.nextGame();
    await flush(3);
    expect(standing(ended.r.state)).toEqual(standing(s.state));
    const next = await reopen(s, archive, { dice: { roll: () => new Promise(() => {}) } });
    expect(standing(next.resumed)).toEqual(standing(s.state));
    expect(standing(next.resumed)).toMatchObject({ score: [2, 0, true], awaitingOpening: true, crawfordPlayed: false });
  });

  test('a match without a game asks to leave; an unknown match leaves the screen as it was, with the line', async () => {
    const archive = memoryArchive();
    archive.docs.set('m-0', JSON.stringify({ match: { id: 'm-0', length: 3 }, games: [] }));
    const s = make({ archive });
    expect(await s.resume('m-0', lookup)).toBe('empty');
    const logger = { error: vi.fn() };
    const t = make({ archive, logger });
    const before = t.state;
    await t.resume('m-9', lookup);
    expect(t.state).toEqual({ ...before, error: 'this match could not be resumed: match m-9 not found' });
    expect(logger.error).toHaveBeenCalledWith('resuming the match failed', expect.any(Error));
  });

  test.each([
    ['its evaluation engine, though renamed', { engine_id: 30 }, 'Testbot', { ...bot, name: 'Renamed' }],
    ['its name', { engine_id: null }, 'Testbot', bot],
    ['"<engine> · <level>"', { engine_id: null }, 'Test · 1ply', bot],
    ['"<engine> · <bot name>"', { engine_id: null }, 'Test · Testbot', bot],
    ['nothing, when its engine is gone', { engine_id: 31 }, 'Testbot', null],
    ['nothing, when no label fits', { engine_id: null }, 'Gone bot', null],
  ])('the saved bot is found by %s', (_what, seat, player2, found) => {
    const running = found ? [found] : [bot];
    const loaded = {
      review: { matchLength: 3, player1: 'You', player2, games: [] },
      seats: [{ name: player2, sort_order: 1, ...seat }],
    } as unknown as Parameters<typeof findSavedBot>[0];
    expect(findSavedBot(loaded, running, (id) => (id === 't' ? 'Test' : undefined))).toEqual(found);
  });

  test('a bot that is not running: two players at this board, with the line naming the stored opponent', async () => {
    const archive = memoryArchive();
    const s = make({ archive, bot: driver() }, heldDice());
    await s.startMatch({
      opponentMode: 'bot',
      bot: { ...bot, evaluationEngineId: null },
      matchLength: 3,
      bottomScore: 0,
      topScore: 0,
    });
    s.applySession(applyWholePlay(s.state.session, firstPlay(positionOf(s.state))));
    await s.finalize();
    await s.flushSave();
    const r = make({ archive, bot: driver() }, heldDice());
    await r.resume('m-1', { bots: async () => [], engineName: () => undefined });
    expect([r.state.opponentMode, r.state.bot, r.state.topName, r.state.error]).toEqual([
      'two-player',
      null,
      'Testbot',
      missingBotLine('Testbot'),
    ]);
    expect(r.state.error).toBe(
      'Testbot is not among the running bots — resumed with both seats yours. Start it and reopen the match to play on against it.',
    );
  });
});
