// The doubling cube: a double offered, and its take or drop. Either may be
// held by the tutor first; the bot or the other player of a peer match
// answers the local player's double, and plays on after a take of theirs.
import {
  acceptDouble,
  dropResult,
  opponentOf,
  withDoubleOffered,
  type GameResult,
  type Position,
  type Side,
} from '../model';
import {
  controlledHere,
  mayAnswerDouble,
  mayOfferDouble,
  positionOf,
  sideOnRoll,
  tutorHolds,
  type CubeAction,
  type PlayTurnRecord,
  type TurnEvaluation,
} from './matchState';
import type { BotPlayer } from './botPlayer';
import type { PeerPlayer } from './peerPlayer';
import type { SessionContext } from './sessionContext';
import type { Tutor } from './tutor';

/** What the cube hands back to the match flow. */
export interface CubeFlow {
  readonly tutor: Pick<Tutor, 'appliesTo' | 'checkCube'>;
  readonly bot: Pick<BotPlayer, 'answer' | 'turn'>;
  readonly peer: Pick<PeerPlayer, 'game' | 'awaitAnswer' | 'sendAnswer' | 'turn'>;
  /** Appends a record and its evaluation slot; gives its index. */
  appendRecord(record: PlayTurnRecord, evaluation: TurnEvaluation | null): number;
  grade(index: number, record: PlayTurnRecord): void;
  endGame(result: GameResult): void;
}

export const cubeRecord = (
  player: Side,
  action: CubeAction,
  cubeValue: number,
  cubeOwner: Position['cubeOwner'],
  position: Position,
): PlayTurnRecord => ({ player, action, cubeValue, cubeOwner, positionBefore: position, positionAfter: position });

export class Cube {
  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: CubeFlow,
  ) {}

  /** Offers the double once the player confirmed it; the tutor may check it first. */
  async offer(): Promise<void> {
    const { ctx, flow } = this;
    if (!mayOfferDouble(ctx.state)) return;
    try {
      if (flow.tutor.appliesTo('double')) {
        const p = positionOf(ctx.state);
        const side = sideOnRoll(ctx.state)!;
        const record = cubeRecord(side, 'double', p.cubeValue * 2, p.cubeOwner, p);
        if (await flow.tutor.checkCube(record, 'double', 'double', () => this.recordDouble(side))) return;
      }
      this.recordDouble(sideOnRoll(ctx.state)!);
    } catch (cause) {
      ctx.logger.error('offering the double failed', cause);
    }
  }

  recordDouble(doubler: Side): void {
    const { ctx, flow } = this;
    const p = positionOf(ctx.state);
    const index = flow.appendRecord(cubeRecord(doubler, 'double', p.cubeValue * 2, p.cubeOwner, p), null);
    flow.grade(index, ctx.state.log[index]!);
    ctx.set({
      doubler,
      doublePosition: p,
      session: { ...ctx.state.session, position: withDoubleOffered(p, true) },
    });
    if (doubler === ctx.state.localSide && ctx.state.opponentMode === 'bot') void flow.bot.answer();
    const peer = flow.peer.game;
    if (doubler === ctx.state.localSide && peer) void flow.peer.awaitAnswer(peer);
  }

  /** Takes or drops the double; one made for the bot or the other player skips the local checks. */
  async answer(kind: 'take' | 'drop', byBot = false): Promise<void> {
    const { ctx, flow } = this;
    const s = ctx.state;
    if (s.doubler === null || s.doublePosition === null) return;
    if (!byBot && (!mayAnswerDouble(s) || tutorHolds(s))) return;
    try {
      const doubler = s.doubler;
      const taker = opponentOf(doubler);
      const dp = s.doublePosition;
      const record = cubeRecord(taker, kind, kind === 'take' ? dp.cubeValue * 2 : dp.cubeValue, dp.cubeOwner, dp);
      if (!byBot && controlledHere(s, taker) && flow.tutor.appliesTo('take')) {
        if (await flow.tutor.checkCube(record, 'take', kind, () => this.carryOutAnswer(kind, record))) return;
      }
      this.carryOutAnswer(kind, record);
    } catch (cause) {
      ctx.logger.error('answering the double failed', cause);
    }
  }

  private carryOutAnswer(kind: 'take' | 'drop', record: PlayTurnRecord): void {
    const { ctx, flow } = this;
    const s = ctx.state;
    const doubler = s.doubler!;
    const dp = s.doublePosition!;
    const peer = flow.peer.game;
    if (peer && doubler !== s.localSide) flow.peer.sendAnswer(peer, kind);
    const index = flow.appendRecord(record, null);
    flow.grade(index, ctx.state.log[index]!);
    if (kind === 'take') {
      const position = acceptDouble(positionOf(ctx.state), opponentOf(doubler));
      ctx.set({ session: { ...ctx.state.session, position }, doubler: null, doublePosition: null });
      if (doubler !== ctx.state.localSide && ctx.state.opponentMode === 'bot') void flow.bot.turn(true);
      if (doubler !== ctx.state.localSide && peer) void flow.peer.turn(true);
      return;
    }
    ctx.set({ doubler: null, doublePosition: null });
    flow.endGame(dropResult(dp, doubler));
  }
}
