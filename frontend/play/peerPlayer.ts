// The other player's side of a peer match: their rolls, doubles, answers and
// plays come over the link and are checked here before they move anything,
// and the local player's plays and answers go out over it. A wait on them
// that runs long is reported; a link that ends, or a message that cannot be
// taken, stops the match where it stands.
import { canDouble, type Side } from '../model';
import { completedPlay, newTurnSession, playMovesOfSteps, setTurnDice } from '../board/turnEntry';
import { otherSeat, PeerWaitCancelled } from '../peer';
import { failureMessage } from '../shared/failure';
import { matchOver, mayAnswerDouble, newGamePosition, positionOf, sideOnRoll, type MatchState } from './matchState';
import { checkPeerPlay, checkSeat, sideOfSeat, type AgreedMatch, type PeerLink } from './peerPlay';
import type { SessionContext } from './sessionContext';

/** The least time the other player's dice stay on the board before their play is made. */
export const PEER_DICE_SHOWN_MS = 500;

/** How long the other player may send nothing that this side waits for before the player is told. */
export const PEER_SILENCE_MS = 60_000;

/** The longest goodbye the protocol carries. */
const BYE_CHARS = 200;

/** A peer match in progress: its link, the agreed match and why the link ended. */
export interface PeerGame {
  readonly link: PeerLink;
  readonly match: AgreedMatch;
  ended: string | null;
}

/** What a match agreed with another machine starts from, but for the options that outlive a match. */
export const peerMatchStart = (match: AgreedMatch): Partial<MatchState> => {
  const localSide = sideOfSeat(match.localSeat);
  return {
    opponentMode: 'peer',
    localSide,
    bottomName: localSide === 'bottom' ? match.localName : match.remoteName,
    topName: localSide === 'top' ? match.localName : match.remoteName,
    session: newTurnSession(newGamePosition(match.matchLength, 0, 0)),
    matchId: match.matchId,
  };
};

/** What the other player's side hands back to the match flow. */
export interface PeerFlow {
  /** The match's next roll; `observe` for one the other player makes. */
  rollDice(observe: boolean): Promise<[number, number]>;
  /** The number of the dice on the board, or null before the match's first roll. */
  lastRoll(): number | null;
  recordDouble(doubler: Side): void;
  answer(kind: 'take' | 'drop', byBot: boolean): Promise<void>;
  finalize(autoPlayed: boolean): Promise<void>;
  flushSave(): Promise<void>;
}

export class PeerPlayer {
  /** The peer match in place; null for a match at this machine. */
  game: PeerGame | null = null;
  /** When the other player's dice were set, for the least time they are shown. */
  private diceAt = 0;

  constructor(
    private readonly ctx: SessionContext,
    private readonly flow: PeerFlow,
  ) {}

  /** The peer match `game` is in place: the end of its link is watched. */
  watchEnd(game: PeerGame): void {
    game.link.whenEnded((reason) => this.ended(game, reason));
  }

  /** The dice of roll `asked` made with the other player; undefined outside a peer match. */
  draw(asked: number, observe: boolean): Promise<number[]> | undefined {
    const peer = this.game;
    if (!peer) return undefined;
    return this.awaitPeer(peer, observe ? peer.link.rolls.observe(asked) : peer.link.rolls.roll(asked));
  }

  /** Something from the other player that the match goes on without, shown on the error line. */
  showProblem(text: string): void {
    if (this.game && this.game.ended === null) this.ctx.set({ error: text });
  }

  /** The link is gone: the board stays as it was, and what was played is kept at once. */
  private ended(peer: PeerGame, reason: string): void {
    if (this.game !== peer || peer.ended !== null) return;
    peer.ended = reason;
    this.ctx.set({
      busy: false,
      peerStalled: false,
      error: `${peer.match.remoteName} is no longer connected: ${reason}`,
    });
    void this.flow.flushSave();
  }

  /**
   * The other player's action could not be taken; a wait the link's end broke
   * shows the end instead. The game cannot go on past it, so the player is
   * offered to end the match, which keeps it as it stands.
   */
  private failed(peer: PeerGame, what: string, cause: unknown): void {
    if (cause instanceof PeerWaitCancelled || this.game !== peer || peer.ended !== null) return;
    const head = `${peer.match.remoteName} ${what}`;
    this.ctx.set({ busy: false, peerStalled: true, error: `${head}: ${failureMessage(cause)}` });
    this.ctx.logger.error(head, cause);
    void this.flow.flushSave();
  }

  /**
   * A wait on the other player. Should it run past `PEER_SILENCE_MS` the
   * player is told, and may end the match; an answer after that goes on as usual.
   */
  private awaitPeer<T>(peer: PeerGame, wait: Promise<T>): Promise<T> {
    const { ctx } = this;
    const silent = `${peer.match.remoteName} has sent nothing for ${PEER_SILENCE_MS / 1000} seconds.`;
    // A roll raced by the other player's double stays open while the local
    // player answers it: that wait is on this side, not theirs.
    const timer = setTimeout(() => {
      if (this.game === peer && peer.ended === null && !mayAnswerDouble(ctx.state))
        ctx.set({ error: silent, peerStalled: true });
    }, PEER_SILENCE_MS);
    const done = () => {
      clearTimeout(timer);
      if (this.game === peer && ctx.state.error === silent) ctx.set({ error: null, peerStalled: false });
    };
    wait.then(done, done);
    return wait;
  }

  /**
   * The player ends a peer match that cannot go on: the other player is told
   * why, the link closes, and the match is saved as it stands.
   */
  async end(): Promise<void> {
    const peer = this.game;
    if (!peer || peer.ended !== null) return;
    const why = this.ctx.state.error ?? `${peer.match.localName} ended the match`;
    await peer.link.leave(why.length > BYE_CHARS ? `${why.slice(0, BYE_CHARS - 1)}…` : why);
  }

  /** The other player won the opening roll: their dice are on the board, their play is awaited. */
  opening(): void {
    this.diceAt = this.ctx.now().getTime();
    void this.turn(false);
  }

  /** Tells the other player the turn just finished here, in board numbering. */
  sendPlay(): void {
    const peer = this.game;
    if (!peer) return;
    const lastRoll = this.flow.lastRoll();
    if (lastRoll === null) {
      this.ctx.logger.error(
        'cannot tell the other player what was played',
        new Error('no roll has been made in this match yet'),
      );
      return;
    }
    const session = this.ctx.state.session;
    const mover = this.ctx.state.localSide;
    // The legal play's own order replays on the other board; steps entered
    // in another order might not.
    const moves = completedPlay(session) ?? playMovesOfSteps(session.entry.applied, mover);
    peer.link.send({
      kind: 'play',
      nonce: lastRoll,
      seat: peer.match.localSeat,
      moves: moves.map(({ from, to, die }) => ({ from, to, die })),
    });
  }

  /** Tells the other player the local answer to their double. */
  sendAnswer(peer: PeerGame, kind: 'take' | 'drop'): void {
    peer.link.send({ kind: 'cube-reply', seat: peer.match.localSeat, answer: kind });
  }

  /** The local player doubled: the other player's answer is awaited. */
  async awaitAnswer(peer: PeerGame): Promise<void> {
    const { ctx } = this;
    peer.link.send({ kind: 'double', seat: peer.match.localSeat });
    ctx.set({ busy: true });
    try {
      const reply = await this.awaitPeer(peer, peer.link.inbox.expect('cube-reply'));
      checkSeat(peer.match.remoteName, 'an answer to the double', reply.seat, otherSeat(peer.match.localSeat));
      if (this.game !== peer) return;
      ctx.set({ busy: false });
      await this.flow.answer(reply.answer, true);
    } catch (cause) {
      this.failed(peer, 'could not answer the double', cause);
    }
  }

  /**
   * The other player's turn: their roll (or their double, when they may
   * double), then their play, checked here before it moves anything.
   */
  async turn(skipDoubleWatch: boolean): Promise<void> {
    const { ctx, flow } = this;
    const peer = this.game;
    const s = ctx.state;
    const side = sideOnRoll(s);
    if (!peer || peer.ended !== null || matchOver(s) || s.result !== null || side === null) return;
    if (side === s.localSide || s.busy || s.doubler !== null || s.awaitingOpening) return;
    const epoch = ctx.gameEpoch;
    const peerName = peer.match.remoteName;
    const peerSeat = otherSeat(peer.match.localSeat);
    ctx.set({ busy: true, error: null, peerStalled: false });
    try {
      if (positionOf(ctx.state).dice.needsToRoll) {
        const rolled = flow.rollDice(true);
        rolled.catch(() => {}); // a double may come first; the end of the link fails it too
        let dice: [number, number];
        if (!skipDoubleWatch && ctx.state.log.length > 0 && canDouble(positionOf(ctx.state), side)) {
          const watch = peer.link.inbox.watchFor('double');
          watch.message.catch(() => {}); // withdrawn once the dice come first
          const first = await Promise.race([
            watch.message.then((double) => ({ double })),
            rolled.then((dice) => ({ dice })),
          ]).finally(watch.cancel);
          if ('double' in first) {
            checkSeat(peerName, 'a double', first.double.seat, peerSeat);
            if (epoch !== ctx.gameEpoch || this.game !== peer) return;
            ctx.set({ busy: false });
            flow.recordDouble(side);
            return;
          }
          dice = first.dice;
        } else dice = await rolled;
        if (epoch !== ctx.gameEpoch || this.game !== peer) return;
        const session = setTurnDice(ctx.state.session, dice[0], dice[1]);
        this.diceAt = ctx.now().getTime();
        ctx.set({ session, turnStart: session.position });
      } else if (ctx.state.turnStart === null) ctx.set({ turnStart: positionOf(ctx.state) });
      const play = await this.awaitPeer(peer, peer.link.inbox.expect('play'));
      const shown = ctx.now().getTime() - this.diceAt;
      if (shown < PEER_DICE_SHOWN_MS) await ctx.delay(PEER_DICE_SHOWN_MS - shown);
      if (epoch !== ctx.gameEpoch || this.game !== peer || peer.ended !== null) return;
      const session = checkPeerPlay(ctx.state.session, play, { peerName, peerSeat, lastRoll: flow.lastRoll() });
      ctx.set({ session, busy: false });
      await flow.finalize(true);
    } catch (cause) {
      this.failed(peer, 'could not play', cause);
    }
  }
}
