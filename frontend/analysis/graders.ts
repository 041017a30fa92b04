// The default graders of checker play and the cube for the engine list the
// host last gave: the play and transcription screens grade every turn with them.
import { logger } from '../app/logger';
import { defaultCubeBot, defaultMoveBot, type BotChoice } from './bots';
import type { EngineEntry } from '../shared/engines';

export interface GraderTargets {
  readonly move: (bot: BotChoice | null) => void;
  readonly cube: (bot: BotChoice | null) => void;
}

/**
 * Resolves both default graders from `list` and hands each to its target,
 * unless `current` says a newer list has come since; a grader that cannot be
 * resolved is logged.
 */
export const followDefaultGraders = (
  list: readonly EngineEntry[],
  current: () => boolean,
  targets: GraderTargets,
): void => {
  const resolve = (
    pick: (list: readonly EngineEntry[]) => Promise<BotChoice | null>,
    use: (bot: BotChoice | null) => void,
    missing: string,
  ) =>
    pick(list)
      .then((bot) => {
        if (!current()) return;
        use(bot);
        if (!bot) logger.error(missing);
      })
      .catch((cause) => logger.error(missing, cause));
  void resolve(defaultMoveBot, targets.move, 'no engine could be resolved to grade checker play');
  void resolve(defaultCubeBot, targets.cube, 'no engine could be resolved to grade cube decisions');
};
