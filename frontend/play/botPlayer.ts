// The bot's side of a match: its cube decision, its dice and its play, and its
// answer to a double, paced by the chosen speed so that each step can be seen.
import { canDouble, withDoubleOffered, type PlayMove, type Position, type Side } from '../model';
import { applyWholePlay, setTurnDice } from '../board/turnEntry';
import type { BotOption } from './newGame';
import { failureSentence } from '../shared/failure';
import { matchOver, positionOf, sideOnRoll, speedOf } from './matchState';
import type { SessionContext } from './sessionContext';

/** The bot's engine work, as the screen wires it to the engine client. */
export interface BotDriver {
  /** Whether the side on roll of `position` (the doubler) should double. */
  shouldDouble(position: Position): Promise<boolean>;
  /** Whether the side on roll of `position` (the doubler) is taken. */
  shouldTake(position: Position): Promise<boolean>;
  /** The bot's play for the dice on `position`; no moves for a roll without a legal play. */
  play(position: Position, bot: BotOption): Promise<readonly PlayMove[]>;
}

/** What the bot hands back to the match flow. */
export interface BotFlow {
  rollDice(): Promise<[number, number]>;
  recordDouble(doubler: Side): void;
  finalize(autoPlayed: boolean): Promise<void>;
  answer(kind: 'take' | 'drop', byBot: boolean): Promise<void>;
}

export class BotPlayer {
  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: BotFlow,
    private readonly driver: BotDriver | undefined,
  ) {}

  private mayAct(): boolean {
    const s = this.ctx.state;
    const side = sideOnRoll(s);
    return (
      s.bot !== null &&
      !matchOver(s) &&
      s.result === null &&
      side !== null &&
      side !== s.localSide &&
      s.doubler === null
    );
  }

  /**
   * The bot's turn: its cube decision, its roll and its play. When the engine
   * fails, the turn waits with the bot's dice rolled until "Try again" asks
   * for the play again (`retry`).
   */
  async turn(skipCube: boolean): Promise<void> {
    const { ctx, flow } = this;
    if (!this.mayAct() || ctx.state.busy) return;
    const bot = ctx.state.bot!;
    const epoch = ctx.gameEpoch;
    ctx.set({ busy: true, error: null, botRetry: null });
    const think = ctx.delay(speedOf(ctx.state).think);
    try {
      const side = sideOnRoll(ctx.state)!;
      const p = positionOf(ctx.state);
      if (!skipCube && p.dice.needsToRoll && ctx.state.log.length > 0 && canDouble(p, side)) {
        const doubles = await this.cubeChoice(
          (b) => b.shouldDouble(withDoubleOffered(p, false)),
          false,
          think,
          'the bot could not decide whether to double; playing on without doubling',
        );
        if (epoch !== ctx.gameEpoch) return;
        if (doubles) {
          ctx.set({ busy: false });
          flow.recordDouble(side);
          return;
        }
      } else {
        await think;
      }
      if (epoch !== ctx.gameEpoch) return;
      if (positionOf(ctx.state).dice.needsToRoll) {
        const [d1, d2] = await flow.rollDice();
        if (epoch !== ctx.gameEpoch) return;
        const session = setTurnDice(ctx.state.session, d1, d2);
        ctx.set({ session, turnStart: session.position });
      } else if (ctx.state.turnStart === null) {
        ctx.set({ turnStart: positionOf(ctx.state) });
      }
      const rollWait = ctx.delay(speedOf(ctx.state).roll);
      try {
        const moves = this.driver ? await this.driver.play(positionOf(ctx.state), bot) : [];
        await rollWait;
        if (epoch !== ctx.gameEpoch) return;
        ctx.set({ session: applyWholePlay(ctx.state.session, moves) });
      } catch (cause) {
        await rollWait;
        if (epoch !== ctx.gameEpoch) return;
        this.failed('turn', `${bot.name} could not move: ${failureSentence(cause)}`);
        ctx.logger.error(`${bot.name} could not produce a move`, cause);
        return;
      }
      await ctx.delay(speedOf(ctx.state).move);
      if (epoch !== ctx.gameEpoch) return;
      ctx.set({ busy: false });
      await flow.finalize(true);
    } catch (cause) {
      if (epoch !== ctx.gameEpoch) return;
      this.failed('turn', `${bot.name} could not move: ${failureSentence(cause)}`);
      ctx.logger.error(`${bot.name} could not produce a move`, cause);
    }
  }

  /**
   * The bot's answer to the local player's double. When the engine cannot
   * decide, the double stays pending until "Try again" asks again.
   */
  async answer(): Promise<void> {
    const { ctx } = this;
    const epoch = ctx.gameEpoch;
    const name = ctx.state.bot?.name ?? 'The bot';
    try {
      ctx.set({ busy: true, error: null, botRetry: null });
      const timer = ctx.delay(speedOf(ctx.state).think + 300);
      let takes = true;
      try {
        if (this.driver) takes = await this.driver.shouldTake(withDoubleOffered(ctx.state.doublePosition!, false));
      } catch (cause) {
        await timer;
        if (epoch !== ctx.gameEpoch) return;
        this.failed('answer', `${name} could not answer your double: ${failureSentence(cause)}`);
        ctx.logger.error('the bot could not decide whether to take', cause);
        return;
      }
      await timer;
      if (epoch !== ctx.gameEpoch) return;
      ctx.set({ busy: false });
      await this.flow.answer(takes ? 'take' : 'drop', true);
    } catch (cause) {
      ctx.set({ busy: false });
      ctx.logger.error('the bot could not answer the double', cause);
    }
  }

  /** "Try again": asks the bot once more for the step that failed, with the same dice. */
  retry(): Promise<void> {
    const s = this.ctx.state;
    const step = s.botRetry;
    if (step === null || s.busy) return Promise.resolve();
    if (step === 'answer')
      return s.doubler === s.localSide && s.doublePosition !== null ? this.answer() : Promise.resolve();
    // The dice stay on the board: the turn goes on from its roll, past the cube.
    return this.turn(!positionOf(s).dice.needsToRoll);
  }

  private failed(step: 'turn' | 'answer', error: string): void {
    this.ctx.set({ busy: false, error, botRetry: step });
  }

  /** The bot's yes or no on the cube, not before `wait`; `fallback` when it has no answer. */
  private async cubeChoice(
    ask: (bot: BotDriver) => Promise<boolean>,
    fallback: boolean,
    wait: Promise<void>,
    failure: string,
  ): Promise<boolean> {
    let choice = fallback;
    try {
      choice = this.driver ? await ask(this.driver) : fallback;
    } catch (cause) {
      await wait;
      this.ctx.logger.error(failure, cause);
    }
    await wait;
    return choice;
  }
}
