// Loaded into a page served by the real host: the match reader, the position
// identifiers and the play keys of the model, so that the review suite can tie
// each turn of a .mat file to the engine replies the screen was given for it
// and to the ranked play that was played.
import { parseMat, parseMove, playResultKey, positionIds, replayMatch, unwrap } from '../model';
import type { Position, TurnRecord } from '../model';

/** One engine request the page made and the host's reply to it. */
export interface EngineCall {
  readonly method: string;
  readonly params: { readonly positionId: string; readonly matchId: string };
  readonly result: Record<string, unknown>;
}

interface Alternative {
  readonly MoveNotation: string;
  readonly Equity: number;
  readonly ErrorVsBest: number;
  readonly WinProb: number;
}

/** A cube question is asked with the dice cleared. */
const toRoll = (position: Position): Position => ({
  ...position,
  dice: { die1: 0, die2: 0, needsToRoll: true, movesCompleted: false, isDoubleOffered: false },
});

const key = (position: Position): string => {
  const ids = positionIds(position);
  return `${ids.positionId} ${ids.matchId}`;
};

const resultKey = (turn: TurnRecord, notation: string): string | null =>
  playResultKey(
    turn.positionBefore.points,
    turn.player,
    parseMove(notation).map((s) => [s.from, s.to] as const),
  );

/**
 * Every turn of every game of `text` with the replies found for it: the ranked
 * plays of its roll with the error of the one played, and the cube
 * evaluation of its cube decision (a take or drop answers the double's).
 */
export const turnsWithReplies = (text: string, calls: readonly EngineCall[]) => {
  const replies = new Map(calls.map((c) => [`${c.method} ${c.params.positionId} ${c.params.matchId}`, c.result]));
  return replayMatch(unwrap(parseMat(text))).games.map((game) =>
    game.turns.map((turn, i) => {
      const moves = replies.get(`evaluateMoves ${key(turn.positionBefore)}`) as
        { Alternatives: Alternative[] } | undefined;
      const answered = (turn.action === 'take' || turn.action === 'drop') && i > 0 ? game.turns[i - 1] : turn;
      const played = turn.notation ? resultKey(turn, turn.notation) : null;
      const match = moves?.Alternatives.find((a) => played !== null && resultKey(turn, a.MoveNotation) === played);
      return {
        player: turn.player,
        action: turn.action,
        cubeOwner: turn.positionBefore.cubeOwner,
        plays: moves ? moves.Alternatives.map((a) => ({ equity: a.Equity, winProb: a.WinProb })) : null,
        playedError: match ? match.ErrorVsBest : null,
        cube: replies.get(`evaluateCube ${key(toRoll(answered.positionBefore))}`) ?? null,
      };
    }),
  );
};

(window as unknown as { __review: { turnsWithReplies: typeof turnsWithReplies } }).__review = { turnsWithReplies };
