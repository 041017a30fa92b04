// Turns the local side need not play by hand: a forced play or a greedy
// bear-off played by itself, the roll made by itself, and the pass of a side
// that is closed out.
import { isClosedOut, isRaceBearOff, onlyPlay, passRecord, type PlayMove, type Side } from '../model';
import { applyWholePlay } from '../board/turnEntry';
import { failureSentence } from '../shared/failure';
import {
  CLOSED_OUT_PASS_MS,
  controlledHere,
  localTurnOpen,
  matchOver,
  mayOfferDouble,
  mayRoll,
  positionOf,
  sideOnRoll,
  speedOf,
  stepsApplied,
  tutorHolds,
  type MatchState,
  type PlayTurnRecord,
} from './matchState';
import type { SessionContext } from './sessionContext';

/** What auto-play hands back to the match flow. */
export interface AutoPlayFlow {
  finalize(autoPlayed: boolean): Promise<void>;
  plainRoll(): Promise<void>;
  handOver(): void;
  /** Runs every watcher of the session again. */
  watch(): void;
}

const autoPlayWanted = (s: MatchState): boolean =>
  (s.autoPlayForced || s.greedyBearOff) && localTurnOpen(s) && !stepsApplied(s);

export class AutoPlayer {
  private playing = false;
  private rolling = false;
  private closedOutWaiting = false;

  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: AutoPlayFlow,
  ) {}

  /** Plays a local turn by itself when an option covers it; true when it played. */
  async play(): Promise<boolean> {
    const { ctx } = this;
    if (this.playing || !autoPlayWanted(ctx.state)) return false;
    this.playing = true;
    try {
      const p = positionOf(ctx.state);
      const side = sideOnRoll(ctx.state)!;
      const grader = ctx.grader;
      let moves: readonly PlayMove[] | null = null;
      if (ctx.state.autoPlayForced) moves = onlyPlay(p.points, side, p.dice.die1, p.dice.die2)?.moves ?? null;
      if (moves === null && ctx.state.greedyBearOff && grader?.bearOff && isRaceBearOff(p.points, side)) {
        try {
          moves = await grader.bearOff(p);
        } catch (cause) {
          ctx.set({ error: `could not play the bear-off automatically: ${failureSentence(cause)}` });
          ctx.logger.error('the greedy bear-off could not be played', cause);
          moves = null;
        }
      }
      if (!moves || moves.length === 0) return false;
      if (positionOf(ctx.state).dice.needsToRoll || stepsApplied(ctx.state) || ctx.state.turnStart === null)
        return false;
      const turnStart = ctx.state.turnStart;
      ctx.set({ session: applyWholePlay(ctx.state.session, moves) });
      await ctx.delay(speedOf(ctx.state).roll);
      if (ctx.state.turnStart === turnStart) await this.flow.finalize(true);
      return true;
    } catch (cause) {
      ctx.logger.error('auto-play failed', cause);
      return false;
    } finally {
      this.playing = false;
    }
  }

  /** Runs after every change: the watchers of auto-play, auto-roll and the closed-out pass. */
  watch(): void {
    const { ctx, flow } = this;
    const s = ctx.state;
    if (!this.playing && autoPlayWanted(s)) queueMicrotask(() => void this.play());
    if (s.autoRoll && !this.rolling && mayRoll(s) && !mayOfferDouble(s)) {
      this.rolling = true;
      queueMicrotask(
        () =>
          void flow
            .plainRoll()
            .catch((cause) => ctx.logger.error('auto-roll failed', cause))
            .finally(() => (this.rolling = false)),
      );
    }
    const side = sideOnRoll(s);
    if (
      !this.closedOutWaiting &&
      s.opponentMode !== 'peer' &&
      !s.awaitingOpening &&
      side !== null &&
      controlledHere(s, side) &&
      positionOf(s).dice.needsToRoll &&
      isClosedOut(positionOf(s).points, side)
    ) {
      this.closedOutWaiting = true;
      const before = positionOf(s);
      void ctx.delay(CLOSED_OUT_PASS_MS).then(() => {
        this.closedOutWaiting = false;
        const t = ctx.state;
        if (
          positionOf(t) !== before ||
          t.browsing ||
          matchOver(t) ||
          t.result !== null ||
          t.doubler !== null ||
          t.busy ||
          t.awaitingOpening ||
          tutorHolds(t)
        )
          return flow.watch();
        this.closedOutPass();
      });
    }
  }

  private closedOutPass(): void {
    const { ctx } = this;
    const p = positionOf(ctx.state);
    const record: PlayTurnRecord = passRecord(p, p.turn as Side);
    ctx.set({ log: [...ctx.state.log, record], evals: [...ctx.state.evals, null] });
    this.flow.handOver();
  }
}
