// The graders of the play screen: the default checker-play and cube graders
// the host's engine list resolves to, and the session's grader built on them.
// The grader reads both each time it is asked, so a newer engine list takes
// effect from the next turn graded.
import {
  botMove,
  cubeEquitiesOf,
  followDefaultGraders,
  gradeTurn,
  isCheckerDecision,
  isTrivialCube,
  turnContext,
  type BotChoice,
  type EngineEntry,
} from '../analysis';
import type { Grader, MatchState } from './session';

export class PlayGraders {
  /** The checker-play grader; the screen shows its name with the performance rating. */
  move: BotChoice | null = $state.raw(null);
  cube: BotChoice | null = null;

  /** Resolves both graders from a new engine list, unless `current` says a newer one has come. */
  readonly follow = (list: readonly EngineEntry[], current: () => boolean): void =>
    followDefaultGraders(list, current, { move: (b) => (this.move = b), cube: (b) => (this.cube = b) });

  /** The grader of a session whose state `state` reads, with the engines the host lists. */
  grader(state: () => Pick<MatchState, 'log' | 'bot'>, engines: () => readonly EngineEntry[]): Grader {
    const move = () => this.move;
    const cube = () => this.cube;
    return {
      get available() {
        return move() !== null;
      },
      grade(record) {
        const turns = state().log;
        const i = turns.indexOf(record);
        // A turn not yet in the log is graded as the one that follows the log.
        const context = i >= 0 ? turnContext(turns, i) : turnContext([...turns, record], turns.length);
        return gradeTurn(move()!, cube(), record, context);
      },
      isCheckerDecision: (ev) => isCheckerDecision((ev.moveRows ?? []).map((r) => r.equity)),
      isTrivialCube: (ev) => ev.cube != null && isTrivialCube(cubeEquitiesOf(ev.cube)),
      hasCube: (ev) => ev.cube != null,
      // Greedy bear-off plays what the checker-play grading engine would.
      bearOff: (p) => {
        const { engineId, level, name } = move()!;
        return botMove(p, p.dice.die1, p.dice.die2, { engineId, levelId: level, name });
      },
      get waitsForBot() {
        return botHoldsGrader(state().bot, move(), cube(), engines());
      },
    };
  }
}

/** A bot whose engine grades too and runs one process keeps it for its own requests. */
export const botHoldsGrader = (
  bot: { readonly engineId: string } | null,
  move: BotChoice | null,
  cube: BotChoice | null,
  engines: readonly EngineEntry[],
): boolean => {
  if (!bot || (bot.engineId !== move?.engineId && bot.engineId !== cube?.engineId)) return false;
  const instances = engines.find((e) => e.id === bot.engineId)?.instances ?? 1;
  return Math.max(1, instances) <= 1;
};
