// The turns of a game: the opening roll, each roll, the turn entered on the
// board and finalized, its record, and the hand-over to the side that plays
// next, whose turn the bot, the other player or this board then takes up.
import { gameResult, opponentOf, type GameResult, type Position, type Side } from '../model';
import { emptyEntry, isTurnComplete, notationOfSteps, setTurnDice, type TurnSession } from '../board/turnEntry';
import { handleBoardAction } from '../board/schemes';
import {
  acceptsBoardInput,
  controlledHere,
  diceToRoll,
  localTurnOpen,
  matchOver,
  mayOfferDouble,
  mayRoll,
  mayUndo,
  NO_MOVE_PASS_MS,
  positionOf,
  sideOnRoll,
  stepsApplied,
  tutorHolds,
  type PlayTurnRecord,
  type TurnEvaluation,
} from './matchState';
import type { SessionContext } from './sessionContext';
import type { BotPlayer } from './botPlayer';
import type { PeerPlayer } from './peerPlayer';
import type { Tutor } from './tutor';

/** What the turns hand over to the rest of the match. */
export interface TurnFlowParts {
  readonly tutor: Pick<Tutor, 'appliesTo' | 'checkPlay' | 'checkMissedDouble'>;
  readonly bot: Pick<BotPlayer, 'turn'>;
  readonly peer: Pick<PeerPlayer, 'game' | 'opening' | 'turn' | 'sendPlay'>;
  /** The match's next roll; `observe` for one the other player of a peer match makes. */
  rollDice(observe?: boolean): Promise<[number, number]>;
  /** Plays a local turn by itself when an option covers it; true when it played. */
  autoPlay(): Promise<boolean>;
  grade(index: number, record: PlayTurnRecord): void;
  endGame(result: GameResult): void;
}

/** Appends a record (taking the pending first attempt) and its evaluation slot; gives its index. */
export const appendRecord = (
  ctx: SessionContext,
  record: PlayTurnRecord,
  evaluation: TurnEvaluation | null,
): number => {
  const withAttempt = ctx.state.firstAttempt ? { ...record, firstAttempt: ctx.state.firstAttempt } : record;
  ctx.set({ log: [...ctx.state.log, withAttempt], evals: [...ctx.state.evals, evaluation], firstAttempt: null });
  return ctx.state.log.length - 1;
};

export class TurnFlow {
  /** A roll under way: the dice of a peer match take a round trip, and a second press must not ask again. */
  private rolling: Promise<void> | null = null;

  constructor(
    private readonly ctx: SessionContext,
    private readonly parts: TurnFlowParts,
  ) {}

  async openingRoll(): Promise<void> {
    const { ctx, parts } = this;
    const epoch = ctx.gameEpoch;
    // Both machines see the same attempts: the guest watches the host roll each.
    const observe = parts.peer.game?.match.role === 'guest';
    try {
      let [a, b] = await parts.rollDice(observe);
      while (a === b) [a, b] = await parts.rollDice(observe);
      if (epoch !== ctx.gameEpoch) return;
      const first: Side = a > b ? 'bottom' : 'top';
      const cleared: Position = { ...positionOf(ctx.state), turn: first, dice: diceToRoll() };
      const session = setTurnDice({ position: cleared, entry: emptyEntry }, Math.max(a, b), Math.min(a, b));
      ctx.set({ session, awaitingOpening: false });
      if (first !== ctx.state.localSide && ctx.state.opponentMode === 'bot') {
        void parts.bot.turn(false);
      } else if (first !== ctx.state.localSide && parts.peer.game) {
        parts.peer.opening();
      } else {
        ctx.set({ turnStart: positionOf(ctx.state) });
        this.noMovePass();
      }
    } catch (cause) {
      ctx.logger.error('the opening roll failed', cause);
    }
  }

  /** The Roll button; the tutor may first check a missed double. */
  async roll(): Promise<void> {
    const { ctx, parts } = this;
    if (tutorHolds(ctx.state)) return;
    if (!mayRoll(ctx.state)) return;
    try {
      if (mayOfferDouble(ctx.state) && parts.tutor.appliesTo('double')) {
        const stopped = await parts.tutor.checkMissedDouble();
        if (stopped) return;
      }
      await this.plainRoll();
    } catch (cause) {
      ctx.logger.error('rolling failed', cause);
    }
  }

  /** Rolls for the side on roll, passing its double by. */
  plainRoll(): Promise<void> {
    if (this.rolling) return this.rolling;
    const run = this.rollOnce().finally(() => {
      if (this.rolling === run) this.rolling = null;
    });
    this.rolling = run;
    return run;
  }

  private async rollOnce(): Promise<void> {
    const { ctx } = this;
    if (!mayRoll(ctx.state)) return;
    const epoch = ctx.gameEpoch;
    const [d1, d2] = await this.parts.rollDice();
    if (epoch !== ctx.gameEpoch || !mayRoll(ctx.state)) return;
    const session = setTurnDice(ctx.state.session, d1, d2);
    ctx.set({ session, turnStart: session.position });
    const played = await this.parts.autoPlay();
    if (!played) this.noMovePass();
  }

  /** A local roll with no legal move is finalized by itself after a pause. */
  private noMovePass(): void {
    const { ctx } = this;
    const s = ctx.state;
    if (!controlledHere(s, sideOnRoll(s)) || stepsApplied(s) || !isTurnComplete(s.session) || tutorHolds(s)) return;
    const turnStart = s.turnStart;
    void ctx.delay(NO_MOVE_PASS_MS).then(() => {
      const t = ctx.state;
      if (t.turnStart === turnStart && localTurnOpen(t) && !stepsApplied(t) && isTurnComplete(t.session))
        this.finalize();
    });
  }

  /** A session produced by the turn entry from a board event or an undo. */
  applySession(session: TurnSession): void {
    const { ctx } = this;
    if (!acceptsBoardInput(ctx.state) || positionOf(ctx.state).dice.needsToRoll) return;
    ctx.set({ session });
  }

  undo(all = false): void {
    const { ctx } = this;
    if (!mayUndo(ctx.state)) return;
    ctx.set({ session: handleBoardAction(ctx.state.session, all ? 'UndoAll' : 'Undo').session });
  }

  finalize(autoPlayed = false): Promise<void> {
    const { ctx, parts } = this;
    const s = ctx.state;
    if (tutorHolds(s) || s.turnStart === null) return Promise.resolve();
    try {
      const start = s.turnStart;
      const mover = start.turn as Side;
      const record: PlayTurnRecord = {
        player: mover,
        die1: start.dice.die1,
        die2: start.dice.die2,
        action: 'normal',
        notation: notationOfSteps(start.points, mover, s.session.entry.applied),
        cubeValue: positionOf(s).cubeValue,
        cubeOwner: positionOf(s).cubeOwner,
        positionBefore: start,
        positionAfter: positionOf(s),
      };
      if (!autoPlayed && controlledHere(s, mover) && record.notation !== '' && parts.tutor.appliesTo('checkerPlay'))
        return parts.tutor.checkPlay(record);
      this.commitChecker(record, null);
    } catch (cause) {
      ctx.logger.error('finalizing the turn failed', cause);
    }
    return Promise.resolve();
  }

  /** Records a checker play with the tutor's evaluation, if it has one, and hands the turn over. */
  commitChecker(record: PlayTurnRecord, evaluation: TurnEvaluation | null): void {
    const { ctx, parts } = this;
    if (record.player === ctx.state.localSide) parts.peer.sendPlay();
    const index = appendRecord(ctx, record, evaluation);
    ctx.set({ turnStart: null });
    if (evaluation === null) parts.grade(index, ctx.state.log[index]!);
    const result = gameResult(positionOf(ctx.state));
    if (result) {
      parts.endGame(result);
      return;
    }
    this.handOver();
  }

  handOver(): void {
    const { ctx } = this;
    const p = positionOf(ctx.state);
    const next = opponentOf(p.turn as Side);
    const position: Position = { ...p, turn: next, dice: diceToRoll() };
    ctx.set({ session: { position, entry: emptyEntry } });
    this.dispatch();
  }

  /** The side on roll takes up its turn: the bot's, the other player's, or a roll made here by itself. */
  dispatch(): void {
    const { ctx, parts } = this;
    const s = ctx.state;
    const side = sideOnRoll(s);
    if (s.opponentMode === 'bot' && side !== s.localSide && side !== null) {
      void parts.bot.turn(false);
      return;
    }
    if (parts.peer.game && side !== s.localSide && side !== null) {
      void parts.peer.turn(false);
      return;
    }
    if (
      side === s.localSide &&
      positionOf(s).dice.needsToRoll &&
      !mayOfferDouble(s) &&
      !s.browsing &&
      !matchOver(s) &&
      s.result === null &&
      !s.awaitingOpening &&
      !s.busy &&
      s.doubler === null &&
      !tutorHolds(s)
    )
      void this.plainRoll().catch((cause) => ctx.logger.error('rolling failed', cause));
  }
}
