// A two-player match at one board, its dice scripted: the opening 5-2 gives
// Bottom the first turn, then every roll is the next scripted pair (3-1 once
// they run out).
import { PlaySession } from '../session';

export const localMatch = async (...rolls: [number, number][]): Promise<PlaySession> => {
  const pairs: [number, number][] = [[5, 2], ...rolls];
  const session = new PlaySession({
    dice: { roll: async () => pairs.shift() ?? [3, 1] },
    delay: () => Promise.resolve(),
    logger: { error: () => {} },
    newMatchId: () => 'm-1',
    archive: { save: async () => null, load: () => Promise.reject(new Error('no archive here')) },
  });
  await session.startMatch({ opponentMode: 'two-player', bot: null, matchLength: 3, bottomScore: 0, topScore: 0 });
  return session;
};
