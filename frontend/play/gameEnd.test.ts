import { describe, expect, test } from 'vitest';
import type { DiceSource } from '../shared/fairDie';
import { loadedDice, make, playOutGame, playTurn, scriptedDice, twoPlayer } from './testing/sessionFixture';
import { PlaySession, currentGameLabel, gameLabel, mayOfferDouble, positionOf, sideOnRoll } from './session';

describe('games, Crawford and the match', () => {
  /** Plays until Top may double, then Top doubles and Bottom drops. */
  const dropGame = async (s: PlaySession) => {
    for (let i = 0; i < 6 && !(sideOnRoll(s.state) === 'top' && mayOfferDouble(s.state)); i++) await playTurn(s);
    const doubler = sideOnRoll(s.state);
    await s.offerDouble();
    await s.drop();
    return doubler;
  };

  test('a 5-point match from 0-2: the game after 4 is the Crawford game, the next one post-Crawford', async () => {
    const dice = loadedDice(() => s);
    const s = make({}, dice);
    await s.startMatch({ ...twoPlayer, matchLength: 5, topScore: 2 });
    expect(positionOf(s.state).crawford).toBe(false);
    const w1 = await dropGame(s);
    expect(w1).toBe('top');
    await s.nextGame();
    const w2 = await dropGame(s);
    expect(w2).toBe('top');
    expect([positionOf(s.state).topScore, positionOf(s.state).bottomScore]).toEqual([4, 0]);
    expect(s.state.headline).toBe('Top win 1');
    await s.nextGame();
    expect(positionOf(s.state).crawford).toBe(true);
    expect(s.state.games.map((g) => g.crawford)).toEqual([false, false]);
    // The Crawford game: nobody may double. Bottom wins it, even a backgammon leaves the match open.
    dice.favour('bottom');
    await playTurn(s);
    expect(mayOfferDouble(s.state)).toBe(false);
    await playOutGame(s);
    expect(s.state.result!.winner).toBe('bottom');
    expect(s.state.matchWinner).toBeNull();
    await s.nextGame();
    expect(positionOf(s.state).crawford).toBe(false);
    expect(s.state.crawfordPlayed).toBe(true);
    expect(gameLabel(s.state, 2)).toMatch(/^Game 3 · You [1-3] · Crawford$/);
    expect(currentGameLabel(s.state)).toBe('Game 4 (current)');
  });

  test('a match started at 2-1 with the Crawford game already played starts post-Crawford', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 3, bottomScore: 2, topScore: 1, crawford: false });
    expect(positionOf(s.state).crawford).toBe(false);
    expect(s.state.crawfordPlayed).toBe(true);
  });

  test('post-Crawford, a drop by the leader at 4 of 5 leaves the match open, and a side at 4 may not double', async () => {
    const s = make({}, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 5, bottomScore: 4, topScore: 2, crawford: false });
    await playTurn(s);
    await s.offerDouble(); // Top at 2 doubles: 2 + 1 < 5
    await s.drop();
    expect(s.state.matchWinner).toBeNull();
    expect(s.state.headline).toBe('Top win 1');
    const t = make({}, scriptedDice([5, 2]));
    await t.startMatch({ ...twoPlayer, matchLength: 5, bottomScore: 2, topScore: 4, crawford: false });
    await playTurn(t);
    await t.offerDouble();
    await t.drop();
    // Top (4) may not double: 4 + 1 is not below 5. Bottom won nothing yet.
    expect(sideOnRoll(t.state)).toBe('top');
    expect(t.state.log.some((r) => r.action === 'double')).toBe(false);
    expect([t.state.result, t.state.matchWinner]).toEqual([null, null]);
  });

  /** The opening 5-2 (Bottom first), then each side's own roll on every turn. */
  const diceBySide = (session: () => PlaySession, bottom: [number, number], top: [number, number]): DiceSource => {
    let opened = false;
    return {
      roll: async () => {
        if (!opened) return ((opened = true), [5, 2]);
        return sideOnRoll(session().state) === 'bottom' ? [...bottom] : [...top];
      },
    };
  };

  test.each<[string, number, [number, number], [number, number], boolean, string]>([
    ['a single game', 1, [6, 6], [6, 5], false, 'Top win 1 — Top win the match 0–1'],
    ['a gammon counts double', 1, [6, 6], [2, 1], false, 'You win a gammon (2) — You win the match 1–0'],
    ['a gammon with the cube at 2 is worth 4', 5, [6, 6], [2, 1], true, 'You win a gammon (4)'],
  ])('a game played out to a bear-off: %s', async (_, matchLength, bottom, top, doubled, headline) => {
    const now = new Date('2026-01-02T03:04:05.000Z');
    const s: PlaySession = make(
      { now: () => now },
      diceBySide(() => s, bottom, top),
    );
    await s.startMatch({ ...twoPlayer, matchLength });
    expect(positionOf(s.state).crawford).toBe(matchLength === 1);
    if (doubled) {
      await playTurn(s);
      await s.offerDouble();
      await s.take();
      expect(positionOf(s.state).cubeValue).toBe(2);
    }
    await playOutGame(s);
    expect(s.state.headline).toBe(headline);
    expect(s.state.endedUtc).toBe(matchLength === 1 ? now.toISOString() : null);
    expect(s.state.log.filter((t) => t.action === 'normal').length).toBeGreaterThan(10);
  });

  test('money play ends only by End session, once', async () => {
    const s = make({ now: () => new Date(0) }, scriptedDice([5, 2]));
    await s.startMatch({ ...twoPlayer, matchLength: 0 });
    await playTurn(s);
    await s.offerDouble();
    await s.drop();
    expect(s.state.matchWinner).toBeNull();
    s.endSession();
    expect(s.state.headline).toBe('Session ended — You 0 — 1 Top');
    const ended = s.state.endedUtc;
    s.endSession();
    expect(s.state.endedUtc).toBe(ended);
  });
});
