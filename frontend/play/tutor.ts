// The tutor: it analyses a local decision before it takes effect and, when the
// mode asks for it, holds the decision in a panel until the player goes on or
// takes it back.
import { handleBoardAction } from '../board/schemes';
import { equityLostOf, interrupts, tutorApplies, type DecisionKind } from './modes';
import {
  positionOf,
  sideOnRoll,
  type CubeAction,
  type PendingDecision,
  type PlayTurnRecord,
  type TurnEvaluation,
} from './matchState';
import type { SessionContext } from './sessionContext';

/** What the tutor hands back to the match flow. */
export interface TutorFlow {
  /** Records a checker play with the tutor's evaluation, if it has one. */
  commitChecker(record: PlayTurnRecord, evaluation: TurnEvaluation | null): void;
  /** Rolls for the local side, passing its double by. */
  plainRoll(): Promise<void>;
}

export class Tutor {
  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: TutorFlow,
  ) {}

  /** Whether the tutor checks decisions of this kind in the current mode. */
  appliesTo(kind: DecisionKind): boolean {
    return tutorApplies(this.ctx.state.tutor, kind, this.ctx.grader !== undefined);
  }

  private async analyse(record: PlayTurnRecord, kind: DecisionKind): Promise<TurnEvaluation | null> {
    const { ctx } = this;
    const grader = ctx.grader;
    if (!grader) return null;
    ctx.set({ tutorBusy: kind });
    try {
      return await grader.grade(record);
    } catch (cause) {
      ctx.logger.error('the tutor could not analyse this decision', cause);
      return null;
    } finally {
      ctx.set({ tutorBusy: null });
    }
  }

  async checkPlay(record: PlayTurnRecord): Promise<void> {
    const { ctx } = this;
    const ev = await this.analyse(record, 'checkerPlay');
    const lost = equityLostOf(ev?.moveError);
    if (!ev || !ctx.grader!.isCheckerDecision(ev) || !interrupts(ctx.state.tutor, lost)) {
      this.flow.commitChecker(record, ev);
      return;
    }
    this.openPanel({
      decision: 'checkerPlay',
      evaluation: ev,
      equityLost: lost,
      proceed: () => this.flow.commitChecker(record, ev),
      revert: () => {
        this.recordFirstAttempt('checkerPlay', record.notation ?? '', lost);
        ctx.set({ session: handleBoardAction(ctx.state.session, 'UndoAll').session });
      },
    });
  }

  /** Stops a double or an answer that loses enough for the tutor; true when its panel opened. */
  async checkCube(
    record: PlayTurnRecord,
    decision: 'double' | 'take',
    cubeAction: CubeAction,
    proceed: () => void,
  ): Promise<boolean> {
    const ev = await this.analyse(record, decision);
    const lost = equityLostOf(ev?.cubeError);
    if (!ev || !this.ctx.grader!.hasCube(ev) || !interrupts(this.ctx.state.tutor, lost)) return false;
    this.openPanel({
      decision,
      evaluation: ev,
      equityLost: lost,
      cubeAction,
      proceed,
      revert: () => this.recordFirstAttempt(decision, '', lost),
    });
    return true;
  }

  /** Stops a roll that passes a double the tutor would have made; true when its panel opened. */
  async checkMissedDouble(): Promise<boolean> {
    const { ctx } = this;
    const p = positionOf(ctx.state);
    const side = sideOnRoll(ctx.state)!;
    const record: PlayTurnRecord = {
      player: side,
      action: 'normal',
      cubeValue: p.cubeValue,
      cubeOwner: p.cubeOwner,
      positionBefore: p,
      positionAfter: p,
    };
    const ev = await this.analyse(record, 'double');
    if (!ev || !ctx.grader!.hasCube(ev)) return false;
    const lost = equityLostOf(ev.cubeError);
    if (ctx.grader!.isTrivialCube(ev) || !interrupts(ctx.state.tutor, lost)) return false;
    this.openPanel({
      decision: 'double',
      evaluation: ev,
      equityLost: lost,
      proceed: () => void this.flow.plainRoll().catch((cause) => ctx.logger.error('rolling failed', cause)),
      revert: () => this.recordFirstAttempt('double', '', lost),
    });
    return true;
  }

  private recordFirstAttempt(decision: DecisionKind, notation: string, equityLost: number): void {
    if (this.ctx.state.firstAttempt === null) this.ctx.set({ firstAttempt: { decision, notation, equityLost } });
  }

  private openPanel(p: PendingDecision): void {
    this.ctx.set({ pendingDecision: p });
  }

  /** "Play anyway", "Continue" or closing the panel. */
  proceed(): void {
    const p = this.ctx.state.pendingDecision;
    if (!p) return;
    this.ctx.set({ pendingDecision: null });
    p.proceed();
  }

  /** "Reconsider" (and "Play again" after a hint). */
  revert(): void {
    const p = this.ctx.state.pendingDecision;
    if (!p) return;
    this.ctx.set({ pendingDecision: null });
    p.revert();
  }

  /** "See hint": takes the decision back while the panel stays open. */
  seeHint(): void {
    this.ctx.state.pendingDecision?.revert();
  }
}
