// What the play screen needs of a peer link, and the check of a play the
// other player sends: nothing they send moves a checker until it has been
// replayed here under our own rules, from our own board.
import { applyStep, barSlot, boardResultKey, legalPlays, type PlayMove, type Side } from '../model';
import { applyWholePlay, playerOnRoll, type TurnSession } from '../board/turnEntry';
import type { DiceRecord } from '../shared/diceRecord';
import type { Seat, MessageOf, PeerKind, PeerMessage, PeerWait } from '../peer';

/** The session of one link, as the play screen uses it (`PeerMatchClient` is one). */
export interface PeerLink {
  readonly rolls: {
    roll(nonce: number): Promise<number[]>;
    observe(nonce: number): Promise<number[]>;
    transcript(): DiceRecord;
  };
  readonly inbox: {
    expect<K extends PeerKind>(kind: K): Promise<MessageOf<K>>;
    watchFor<K extends PeerKind>(kind: K): PeerWait<K>;
  };
  send(message: PeerMessage): void;
  whenEnded(listener: (reason: string) => void): void;
  readonly ended: string | undefined;
  leave(reason: string): Promise<void>;
}

/** The match both sides agreed on the peer panel. */
export interface AgreedMatch {
  readonly matchId: string;
  readonly matchLength: number;
  readonly localSeat: Seat;
  readonly remoteName: string;
  readonly localName: string;
  readonly role: 'host' | 'guest';
}

export const sideOfSeat = (seat: Seat): Side => (seat === 'one' ? 'bottom' : 'top');

/** Why a message from the other player is refused. */
export class PeerRefusal extends Error {
  override name = 'PeerRefusal';
}

const refuse = (peerName: string, what: string, reason: string): never => {
  throw new PeerRefusal(`${peerName} sent ${what} we cannot accept — ${reason}.`);
};

/** A `double` or `cube-reply` must come from the seat the other player holds. */
export const checkSeat = (peerName: string, what: string, claimed: Seat, peerSeat: Seat): void => {
  if (claimed !== peerSeat) refuse(peerName, what, `it claims seat ${claimed}, which is not theirs`);
};

export interface PlayCheck {
  readonly peerName: string;
  readonly peerSeat: Seat;
  /** The number of the dice on the board, or null before the first roll. */
  readonly lastRoll: number | null;
}

/** Whether the moves use only the roll's dice, each no more often than the roll gives it. */
const facesOfRoll = (moves: readonly { die: number }[], die1: number, die2: number): boolean => {
  const left = die1 === die2 ? [die1, die1, die1, die1] : [die1, die2];
  return moves.every((m) => {
    const at = left.indexOf(m.die);
    return at >= 0 && left.splice(at, 1).length === 1;
  });
};

/**
 * The session after the other player's play, checked move by move from the
 * board before their turn. Throws a `PeerRefusal` naming the first rule it breaks.
 */
export const checkPeerPlay = (session: TurnSession, play: MessageOf<'play'>, check: PlayCheck): TurnSession => {
  const { peerName, peerSeat, lastRoll } = check;
  const what = 'a play';
  checkSeat(peerName, what, play.seat, peerSeat);
  if (play.nonce !== lastRoll)
    refuse(peerName, what, `it answers roll ${play.nonce} and the board is at ${lastRoll ?? 'no roll yet'}`);
  const side = sideOfSeat(peerSeat);
  const position = session.position;
  if (playerOnRoll(position) !== side || position.dice.needsToRoll) refuse(peerName, what, 'it is not their turn');
  const { die1, die2 } = position.dice;
  const plays = legalPlays(position.points, side, die1, die2);
  if (play.moves.length === 0) {
    if (plays.some((p) => p.moves.length > 0)) refuse(peerName, what, 'they had a legal move to play');
    return applyWholePlay(session, []);
  }
  let board = position.points;
  for (const m of play.moves) {
    const from = m.from === 25 ? barSlot(side) : m.from;
    const made = m.from === 0 ? undefined : applyStep(board, from, m.die, side);
    if (!made?.moved || (made.isBearOff ? 0 : made.destination) !== m.to)
      refuse(peerName, what, 'those checkers cannot move like that');
    board = made!.points;
  }
  const reached = boardResultKey(board, side);
  // The faces must be the roll's too: 5 and 2 reach where 6 and 1 do.
  if (!plays.some((p) => p.resultKey === reached) || !facesOfRoll(play.moves, die1, die2))
    refuse(peerName, what, `${play.moves.length} move(s) that are not a legal play of ${die1}-${die2}`);
  return applyWholePlay(session, play.moves as readonly PlayMove[]);
};
