// The end of each game and what follows it: the next game at the new score,
// with the Crawford rule, or the end of a money session. The end of a game is
// saved at once.
import { nextCrawford, type GameResult } from '../model';
import { emptyEntry, newTurnSession } from '../board/turnEntry';
import {
  botless,
  gameEnd,
  matchOver,
  newGamePosition,
  opponentName,
  positionOf,
  scoresSeenFrom,
  type GameRecord,
} from './matchState';
import type { SessionContext } from './sessionContext';

/** What the end of a game hands back to the match flow. */
export interface GameEndFlow {
  /** The game in place is closed: late results of it are dropped. */
  closeGame(): void;
  openingRoll(): Promise<void>;
  flushSave(): Promise<void>;
}

export class GameEnds {
  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: GameEndFlow,
  ) {}

  end(result: GameResult): void {
    const { ctx } = this;
    const { position, matchWinner, headline } = gameEnd(ctx.state, positionOf(ctx.state), result);
    ctx.set({
      session: { position, entry: emptyEntry },
      result,
      matchWinner,
      endedUtc: matchWinner ? ctx.now().toISOString() : ctx.state.endedUtc,
      headline,
      overlayDismissed: false,
      turnStart: null,
    });
    // A game's end is kept at once, not after the wait.
    void this.flow.flushSave();
  }

  next(): Promise<void> {
    const { ctx, flow } = this;
    const s = ctx.state;
    if (s.result === null || matchOver(s)) return Promise.resolve();
    const p = positionOf(s);
    const crawford = nextCrawford(p, s.crawfordPlayed);
    const game: GameRecord = {
      log: s.log,
      evals: s.evals,
      result: s.result,
      endBottom: p.bottomScore,
      endTop: p.topScore,
      crawford: p.crawford === true,
    };
    flow.closeGame();
    ctx.set({
      games: [...s.games, game],
      crawfordPlayed: crawford.crawfordPlayed,
      session: newTurnSession(newGamePosition(p.matchLength, p.bottomScore, p.topScore, crawford.crawford)),
      autoRoll: false,
      greedyBearOff: false,
      result: null,
      overlayDismissed: false,
      busy: false,
      error: null,
      botRetry: null,
      doubler: null,
      doublePosition: null,
      log: [],
      evals: [],
      gradingPending: [],
      turnStart: null,
      browsing: false,
      awaitingOpening: true,
    });
    void flow.flushSave();
    return botless(ctx.state) ? Promise.resolve() : flow.openingRoll();
  }

  /** A money session ends only when the player says so, once. */
  endSession(): void {
    const { ctx } = this;
    const s = ctx.state;
    if (positionOf(s).matchLength !== 0 || s.endedUtc !== null) return;
    const [mine, theirs] = scoresSeenFrom(s);
    ctx.set({
      endedUtc: ctx.now().toISOString(),
      overlayDismissed: true,
      browsing: false,
      headline: `Session ended — You ${mine} — ${theirs} ${opponentName(s)}`,
    });
    void this.flow.flushSave();
  }
}
