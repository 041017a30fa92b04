// The play screen's side of the archive: what a save hands over, and how a
// loaded match becomes the match state again. A resumed match goes on exactly
// where it was saved: a double still waiting for its answer, a game that had
// just ended, or a next game not yet begun at the score the last one left.
import {
  applyGameResult,
  nextCrawford,
  opponentOf,
  winTypeForPoints,
  withDoubleOffered,
  type GameResult,
  type Position,
  type Side,
} from '../model';
import { emptyEntry, newTurnSession } from '../board/turnEntry';
import { reviewFromGames, type MatchSaveRequest, type LoadedMatch } from '../archive';
import { evaluationEngineName } from '../analysis';
import type { BotOption } from './newGame';
import {
  diceToRoll,
  gameEnd,
  newGamePosition,
  playerNames,
  positionOf,
  type GameRecord,
  type MatchState,
} from './matchState';

/** Whether the match has anything the archive should keep: an id and a turn or a finished game. */
export const hasSomethingToSave = (s: MatchState): boolean =>
  s.matchId !== null && (s.log.length > 0 || s.games.length > 0);

/** The whole match as one save: the finished games, then the current one. */
export const saveRequestOf = (s: MatchState): MatchSaveRequest => {
  const [player1, player2] = playerNames(s);
  const { review, evals } = reviewFromGames(player1, player2, positionOf(s).matchLength, [
    ...s.games.map((g) => ({ turns: g.log, evals: g.evals, result: g.result })),
    { turns: s.log, evals: s.evals, result: s.result },
  ]);
  return {
    id: s.matchId!,
    source: 'played',
    review,
    evals,
    seats: [
      { name: player1, engine_id: null, sort_order: 0 },
      {
        name: player2,
        engine_id: s.opponentMode === 'bot' ? (s.bot?.evaluationEngineId ?? null) : null,
        sort_order: 1,
      },
    ],
    endedUtc: s.endedUtc,
    diceTranscript: null,
  };
};

/** The names a bot may have been saved under. */
const botLabels = (bot: BotOption, engineName: (engineId: string) => string | undefined): string[] => {
  const engine = engineName(bot.engineId) ?? '';
  return [
    bot.name,
    evaluationEngineName(bot.evaluationEngineId),
    engine && `${engine} · ${bot.levelId}`,
    engine && `${engine} · ${bot.name}`,
  ].filter((label) => label !== '');
};

/** The running bot that played seat 2: by its evaluation engine, else by a label equal to the stored name. */
export const findSavedBot = (
  loaded: LoadedMatch,
  bots: readonly BotOption[],
  engineName: (engineId: string) => string | undefined,
): BotOption | null => {
  const seat = loaded.seats.find((s) => s.sort_order === 1);
  if (seat && typeof seat.engine_id === 'number')
    return bots.find((b) => b.evaluationEngineId === seat.engine_id) ?? null;
  const player2 = loaded.review.player2;
  if (!player2) return null;
  return bots.find((b) => botLabels(b, engineName).includes(player2)) ?? null;
};

export const missingBotLine = (player2: string | undefined): string =>
  `${player2 || 'the opponent'} is not among the running bots — resumed with both seats yours. ` +
  'Start it and reopen the match to play on against it.';

type LoadedGame = LoadedMatch['review']['games'][number];

/** The scores a game ends on: the ones it started from and the winner's points, capped at the length. */
const scoresAfter = (start: Position, result: GameResult | null): { bottomScore: number; topScore: number } =>
  result ? applyGameResult(start, result) : { bottomScore: start.bottomScore, topScore: start.topScore };

/**
 * A game's result as stored, else as the next game's starting scores tell it;
 * the win type follows from the points and the cube.
 */
const resultOf = (game: LoadedGame, next: LoadedGame | undefined): GameResult | null => {
  const last = game.turns.at(-1)?.positionAfter;
  const cube = last?.cubeValue ?? 1;
  if (game.winner !== undefined && game.pointsWon !== undefined)
    return { winner: game.winner, winType: winTypeForPoints(game.pointsWon, cube), points: game.pointsWon };
  const from = game.turns[0]?.positionBefore;
  const to = next?.turns[0]?.positionBefore;
  if (!from || !to) return null;
  const bottomGain = to.bottomScore - from.bottomScore;
  const topGain = to.topScore - from.topScore;
  const points = Math.max(bottomGain, topGain);
  if (points <= 0) return null;
  const multiple = Math.max(1, Math.round(points / Math.max(1, cube)));
  return {
    winner: bottomGain > topGain ? 'bottom' : 'top',
    winType: multiple >= 3 ? 'backgammon' : multiple === 2 ? 'gammon' : 'single',
    points,
  };
};

export type Resumed =
  | { readonly kind: 'empty' }
  | {
      readonly kind: 'match';
      /** The match state to put in place of the old one (the screen's own options kept by the caller). */
      readonly patch: Partial<MatchState>;
      /** Whether the current game waits for its opening roll. */
      readonly opening: boolean;
    };

/** The match state that a loaded match stands for. */
export const resumedState = (loaded: LoadedMatch, bot: BotOption | null, base: MatchState): Resumed => {
  const all = loaded.review.games;
  if (all.length === 0) return { kind: 'empty' };
  const matchLength = loaded.review.matchLength;
  let ends = { bottomScore: 0, topScore: 0 };
  // A game at match point that is not the Crawford game comes after it: the
  // match was begun after its Crawford game.
  const postCrawford = (start: Position | undefined): boolean =>
    start !== undefined &&
    start.crawford !== true &&
    matchLength > 0 &&
    (start.bottomScore === matchLength - 1 || start.topScore === matchLength - 1);
  let crawfordPlayed = postCrawford(all.at(-1)!.turns[0]?.positionBefore);
  const games: GameRecord[] = all.slice(0, -1).map((game, i) => {
    const result = resultOf(game, all[i + 1]);
    const start = game.turns[0]?.positionBefore;
    const crawford = start?.crawford === true;
    if (start) ends = scoresAfter(start, result);
    crawfordPlayed ||= crawford || postCrawford(start);
    return {
      log: game.turns,
      evals: loaded.evals[i] ?? [],
      result,
      endBottom: ends.bottomScore,
      endTop: ends.topScore,
      crawford,
    };
  });
  const current = all.at(-1)!;
  const names = { bottomName: loaded.review.player1 ?? null, topName: loaded.review.player2 ?? null };
  const patch: Partial<MatchState> = {
    opponentMode: bot ? 'bot' : 'two-player',
    bot,
    ...names,
    games,
    crawfordPlayed,
    log: current.turns,
    evals: loaded.evals[all.length - 1] ?? current.turns.map(() => null),
    matchId: loaded.id,
    saveStatus: 'saved',
    saveError: null,
    error: bot ? null : missingBotLine(loaded.review.player2),
  };
  const last = current.turns.at(-1);
  if (!last) {
    // The next game had not begun: it starts at the score the last one left.
    const prev = games.at(-1);
    const crawford = nextCrawford(
      newGamePosition(matchLength, ends.bottomScore, ends.topScore, prev?.crawford ?? false),
      crawfordPlayed,
    );
    const position = newGamePosition(matchLength, ends.bottomScore, ends.topScore, crawford.crawford);
    return {
      kind: 'match',
      opening: true,
      patch: {
        ...patch,
        crawfordPlayed: crawford.crawfordPlayed,
        session: newTurnSession(position),
        awaitingOpening: true,
      },
    };
  }
  const live = { ...patch, awaitingOpening: false };
  const result = current.winner !== undefined && current.pointsWon !== undefined ? resultOf(current, undefined) : null;
  if (result) {
    // The game had ended: it comes back ended, its points on the score. A
    // dropped double leaves the board as it was offered.
    const offer = last.action === 'drop' ? current.turns.at(-2) : undefined;
    const after: Position =
      offer?.action === 'double' ? { ...offer.positionBefore, dice: diceToRoll() } : last.positionAfter;
    const state = { ...base, ...live } as MatchState;
    const { position, matchWinner, headline } = gameEnd(state, after, result);
    return {
      kind: 'match',
      opening: false,
      patch: {
        ...live,
        session: { position, entry: emptyEntry },
        result,
        matchWinner,
        headline,
        overlayDismissed: false,
      },
    };
  }
  if (last.action === 'double') {
    // The double still waits for its answer, from the position it was offered in.
    const doubler: Side = last.player;
    const doublePosition: Position = { ...last.positionBefore, turn: doubler, dice: diceToRoll() };
    return {
      kind: 'match',
      opening: false,
      patch: {
        ...live,
        doubler,
        doublePosition,
        session: { position: withDoubleOffered(doublePosition, true), entry: emptyEntry },
      },
    };
  }
  const position: Position = { ...last.positionAfter, turn: opponentOf(last.player), dice: diceToRoll() };
  return { kind: 'match', opening: false, patch: { ...live, session: { position, entry: emptyEntry } } };
};
