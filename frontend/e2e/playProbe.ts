// Loaded into a page served by the real host: saves, through the archive's
// client and as the play screen saves a match, a game in which Top has just
// hit both of your back checkers, so that you are on the bar, to roll, in the
// Crawford game, for the suite to resume and watch the screen pass a roll
// that cannot enter.
import { newMatchId, reviewFromGames, saveMatch } from '../archive/client';
import { applyWholePlay, newTurnSession, notationOfSteps, setTurnDice } from '../board/turnEntry';
import { barSlot, legalPlays, startPosition, type Position, type Side, type TurnRecord } from '../model';

/** The turn of `side` with the dice, playing the first legal play that `wanted` accepts. */
const turn = (before: Position, side: Side, die1: number, die2: number, wanted: (after: Position) => boolean) => {
  const rolled = setTurnDice(newTurnSession({ ...before, turn: side }), die1, die2);
  const start = rolled.position;
  for (const play of legalPlays(start.points, side, die1, die2)) {
    const played = applyWholePlay(rolled, play.moves);
    if (!wanted(played.position)) continue;
    const record: TurnRecord = {
      player: side,
      die1,
      die2,
      action: 'normal',
      notation: notationOfSteps(start.points, side, played.entry.applied),
      cubeValue: 1,
      cubeOwner: 'center',
      positionBefore: start,
      positionAfter: played.position,
    };
    return record;
  }
  throw new Error(`no play of ${die1}-${die2} for ${side} does it`);
};

const probe = {
  /** Saves the match and gives its id. */
  async saveBothHit(): Promise<string> {
    // At 0–4 of 5 the game is the Crawford game: no double, so the screen rolls for you at once.
    const opening: Position = { ...startPosition(), matchLength: 5, topScore: 4, crawford: true };
    const bottomOut = (p: Position) => p.points[24]?.count === 0;
    const first = turn(opening, 'bottom', 4, 2, bottomOut);
    const second = turn(first.positionAfter, 'top', 3, 1, (p) => p.points[barSlot('bottom')]?.count === 2);
    const { review, evals } = reviewFromGames('You', 'Top', 5, [
      { turns: [first, second], evals: [null, null], result: null },
    ]);
    const id = newMatchId();
    await saveMatch({
      id,
      source: 'played',
      review,
      evals,
      seats: [
        { name: 'You', engine_id: null, sort_order: 0 },
        { name: 'Top', engine_id: null, sort_order: 1 },
      ],
      endedUtc: null,
      diceTranscript: null,
    });
    return id;
  },
};

(window as unknown as { __play: typeof probe }).__play = probe;
