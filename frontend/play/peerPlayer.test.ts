import { afterEach, describe, expect, test, vi } from 'vitest';
import { legalPlays, type Position } from '../model';
import { applyWholePlay } from '../board/turnEntry';
import type { MatchSaveRequest } from '../archive/client';
import { agreedPair, fixedOpening, UUID } from '../peer/testing/linkedHosts';
import { WAIT_DEADLINE_MS } from '../app/testing/deadlines';
import {
  PEER_SILENCE_MS,
  PlaySession,
  localTurnOpen,
  mayAnswerDouble,
  mayOfferDouble,
  mayRoll,
  positionOf,
  stepsApplied,
  type MatchState,
} from './session';

vi.mock('../app/logger', () => ({ logger: { info: () => {}, warn: () => {}, error: () => {}, debug: () => {} } }));

const waitFor = <T>(check: () => T) => vi.waitFor(check, { timeout: WAIT_DEADLINE_MS, interval: 1 });

/** A play screen's session on one side of the link, its saves kept. */
const sideOf = () => {
  const saves: MatchSaveRequest[] = [];
  const errors: string[] = [];
  const session = new PlaySession({
    dice: { roll: () => Promise.reject(new Error('a peer match never rolls local dice')) },
    delay: () => Promise.resolve(),
    logger: { error: (m) => errors.push(m) },
    archive: {
      save: async (r) => void saves.push(r),
      load: () => Promise.reject(new Error('no archive here')),
    },
  });
  return { session, saves, errors };
};

const agreedSessions = async () => {
  const pair = await agreedPair(UUID, ['Ann', 'Ben']);
  const ann = sideOf();
  const ben = sideOf();
  void ann.session.startPeerMatch(pair.ann, pair.a);
  void ben.session.startPeerMatch(pair.ben, pair.b);
  return { ...pair, annSide: ann, benSide: ben };
};

const firstMoves = (p: Position) =>
  legalPlays(p.points, p.turn as 'top' | 'bottom', p.dice.die1, p.dice.die2)[0]!.moves;

/** The next thing a player does: roll, double, take, or play their dice's first legal play. */
const act = (s: PlaySession, doubleOnce: { left: boolean }): (() => Promise<void>) | undefined => {
  const st: MatchState = s.state;
  if (mayAnswerDouble(st)) return () => s.take();
  if (mayOfferDouble(st) && doubleOnce.left) {
    doubleOnce.left = false;
    return () => s.offerDouble();
  }
  if (mayRoll(st)) return () => s.roll();
  if (localTurnOpen(st) && !st.busy && !stepsApplied(st) && firstMoves(positionOf(st)).length > 0)
    return async () => {
      s.applySession(applyWholePlay(s.state.session, firstMoves(positionOf(s.state))));
      await s.finalize();
    };
  return undefined;
};

describe('a peer match between two play sessions', () => {
  test('both boards play the same game, a double taken, and both saves carry one dice record', async () => {
    const { annSide, benSide } = await agreedSessions();
    const ann = annSide.session;
    const ben = benSide.session;
    await waitFor(() => expect(ann.state.awaitingOpening || ben.state.awaitingOpening).toBe(false));
    expect(positionOf(ann.state).dice).toEqual(positionOf(ben.state).dice);
    const doubleOnce = { left: true };
    for (let i = 0; i < 2000 && !(ann.state.result && ben.state.result); i++) {
      const next = await waitFor(() => {
        if (ann.state.result && ben.state.result) return async () => {};
        const step =
          act(ann.state.localSide === positionOf(ann.state).turn ? ann : ben, doubleOnce) ??
          act(ann, doubleOnce) ??
          act(ben, doubleOnce);
        expect(step, `${ann.state.error ?? ''} ${ben.state.error ?? ''}`).toBeDefined();
        return step!;
      });
      await next();
    }
    expect(ann.state.result).not.toBeNull();
    expect(ann.state.result).toEqual(ben.state.result);
    const turns = (s: MatchState) =>
      s.log.map((t) => [t.player, t.action, t.die1, t.die2, t.positionAfter.points, t.positionAfter.cubeValue]);
    expect(turns(ann.state)).toEqual(turns(ben.state));
    expect(ann.state.log.some((t) => t.action === 'take')).toBe(true);
    expect([ann.state.error, ben.state.error]).toEqual([null, null]);
    expect([annSide.errors, benSide.errors]).toEqual([[], []]);

    await Promise.all([ann.flushSave(), ben.flushSave()]);
    const [a, b] = [annSide.saves.at(-1)!, benSide.saves.at(-1)!];
    expect([a.id, b.id]).toEqual([UUID, UUID]);
    expect(a.review.player1).toBe('Ann');
    expect(b.review.player1).toBe('Ann');
    expect(b.review.player2).toBe('Ben');
    expect(a.diceTranscript!.rolls.map((r) => r.dice)).toEqual(b.diceTranscript!.rolls.map((r) => r.dice));
    expect(a.diceTranscript!.matchId).toBe(UUID);
  });

  test('the link ending in the other player’s turn keeps the board, names the reason and saves at once', async () => {
    const { annSide, benSide, link } = await agreedSessions();
    const ann = annSide.session;
    const ben = benSide.session;
    await waitFor(() => expect(ann.state.awaitingOpening).toBe(false));
    // Play until it is Ben's turn after a turn of Ann's, so there is something to save.
    const doubleOnce = { left: false };
    while (!(ann.state.log.length > 0 && positionOf(ann.state).turn === 'top' && ann.state.busy)) {
      const next = await waitFor(() => {
        const step = act(ann, doubleOnce) ?? act(ben, doubleOnce);
        if (!step) expect(ann.state.log.length > 0 && ann.state.busy).toBe(true);
        return step ?? (async () => {});
      });
      await next();
    }
    const board = positionOf(ann.state).points;
    await ann.flushSave();
    // Saved at once: in the same task as the end, not after the auto-save's wait.
    let savesAtEnd: number | undefined;
    ann.subscribe((st) => {
      if (savesAtEnd === undefined && st.error?.includes('no longer connected'))
        queueMicrotask(() => (savesAtEnd = annSide.saves.length));
    });
    const savedBefore = annSide.saves.length;
    await link.hosts[1].disconnect();
    await waitFor(() =>
      expect(ann.state.error).toBe('Ben is no longer connected: the other player closed the connection'),
    );
    expect(positionOf(ann.state).points).toEqual(board);
    expect(ann.state.busy).toBe(false);
    await waitFor(() => expect(savesAtEnd).toBeDefined());
    expect(savesAtEnd).toBe(savedBefore + 1);
    expect(annSide.saves.at(-1)!.diceTranscript!.matchId).toBe(UUID);
  });

  test('the link ending before the first turn still keeps the match and its dice record', async () => {
    const pair = await agreedPair(UUID, ['Ann', 'Ben']);
    const annSide = sideOf();
    // Ben's board never starts: Ann's opening roll waits for him until the link ends.
    void annSide.session.startPeerMatch(pair.ann, pair.a);
    await pair.link.hosts[1].disconnect();
    await waitFor(() => expect(annSide.session.state.error).toContain('Ben is no longer connected'));
    await waitFor(() => expect(annSide.saves).toHaveLength(1));
    const [saved] = annSide.saves;
    expect(saved!.id).toBe(UUID);
    expect(saved!.diceTranscript!.matchId).toBe(UUID);
    expect([saved!.review.player1, saved!.review.player2]).toEqual(['Ann', 'Ben']);
  });
});

describe('a peer match that cannot go on', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const SILENT = `Ben has sent nothing for ${PEER_SILENCE_MS / 1000} seconds.`;

  /** Ann's board alone: her opening roll waits on Ben, whose board never starts. */
  const annWaiting = async () => {
    const pair = await agreedPair(UUID, ['Ann', 'Ben']);
    const annSide = sideOf();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    void annSide.session.startPeerMatch(pair.ann, pair.a);
    return { ...pair, annSide, ann: annSide.session };
  };

  test('a silent peer is reported once the stated time has passed, and an answer after it goes on', async () => {
    const { ann, ben, b } = await annWaiting();
    await vi.advanceTimersByTimeAsync(PEER_SILENCE_MS - 1);
    expect([ann.state.error, ann.state.peerStalled]).toEqual([null, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect([ann.state.error, ann.state.peerStalled, ann.state.awaitingOpening]).toEqual([SILENT, true, true]);

    void sideOf().session.startPeerMatch(ben, b);
    await waitFor(() => expect(ann.state.awaitingOpening).toBe(false));
    expect([ann.state.error, ann.state.peerStalled]).toEqual([null, false]);
  });

  test('ending the match after the report tells the other player why, and keeps the match', async () => {
    const { ann, annSide, link, ended } = await annWaiting();
    await vi.advanceTimersByTimeAsync(PEER_SILENCE_MS);
    await ann.endPeerMatch();
    expect(link.sent[0].map((l) => JSON.parse(l))).toContainEqual({ kind: 'bye', reason: SILENT });
    expect([ann.state.error, ann.state.peerStalled]).toEqual([`Ben is no longer connected: ${SILENT}`, false]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ended[1]).toEqual([`the other player left: ${SILENT}`]);
    await waitFor(() => expect(annSide.saves.at(-1)?.diceTranscript?.matchId).toBe(UUID));
  });

  test('a goodbye longer than the protocol carries is cut to its length, an ellipsis last', async () => {
    const { ann, link } = await annWaiting();
    const problem = `Ben sent a line we cannot read: ${'x'.repeat(300)}`;
    ann.showPeerProblem(problem);
    expect(ann.state.error).toBe(problem);
    await ann.endPeerMatch();
    const bye = link.sent[0].map((l) => JSON.parse(l)).find((m) => m.kind === 'bye');
    expect(bye).toEqual({ kind: 'bye', reason: `${problem.slice(0, 199)}…` });
    expect(bye.reason).toHaveLength(200);
  });

  test('no silence is reported while the local player answers the other player’s double', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    const { annSide, benSide } = await agreedSessions();
    const [ann, ben] = [annSide.session, benSide.session];
    // Ben doubles at his first chance; Ann plays and rolls, and never doubles.
    const [annNever, benOnce] = [{ left: false }, { left: true }];
    while (!mayAnswerDouble(ann.state)) {
      const next = await waitFor(() => {
        const step = mayAnswerDouble(ann.state) ? async () => {} : (act(ann, annNever) ?? act(ben, benOnce));
        expect(step).toBeDefined();
        return step!;
      });
      await next();
    }
    await vi.advanceTimersByTimeAsync(2 * PEER_SILENCE_MS);
    expect([ann.state.error, ann.state.peerStalled]).toEqual([null, false]);
  });

  test('a refused play leaves the board, keeps the match, and lets the player end it', async () => {
    // Ben wins the opening: the refusal comes before any turn is played.
    const restore = await fixedOpening((bottom, top) => bottom < top);
    const { annSide, benSide, link, ended } = await agreedSessions();
    const [ann, ben] = [annSide.session, benSide.session];
    await waitFor(() => expect(ann.state.awaitingOpening).toBe(false));
    restore();
    // Ann plays her turns and Ben only rolls, until Ann waits for Ben's play.
    const none = { left: false };
    const waitsForBen = () =>
      positionOf(ann.state).turn === 'top' && !positionOf(ann.state).dice.needsToRoll && ann.state.busy;
    while (!waitsForBen()) {
      const next = await waitFor(() => {
        const step = waitsForBen()
          ? async () => {}
          : (act(ann, none) ?? (mayRoll(ben.state) ? () => ben.roll() : undefined));
        expect(step).toBeDefined();
        return step!;
      });
      await next();
    }
    const board = positionOf(ann.state).points;
    const saved = annSide.saves.length;
    link.inject(0, JSON.stringify({ kind: 'play', nonce: 0, seat: 'one', moves: [] }));
    const refusal = 'Ben could not play: Ben sent a play we cannot accept — it claims seat one, which is not theirs.';
    await waitFor(() => expect(ann.state.error).toBe(refusal));
    expect([ann.state.peerStalled, ann.state.busy, positionOf(ann.state).points]).toEqual([true, false, board]);
    await waitFor(() => expect(annSide.saves.length).toBeGreaterThan(saved));

    await ann.endPeerMatch();
    expect(ann.state.error).toBe(`Ben is no longer connected: ${refusal}`);
    await waitFor(() => expect(ended[1]).toEqual([`the other player left: ${refusal}`]));
  });
});
