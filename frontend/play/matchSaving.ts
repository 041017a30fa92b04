// Saving the match in place while it is played, and loading a saved one to
// resume it. Each match has its own saver, so a save still due of a match
// that another took the place of carries that match's last state, never the
// new one's.
import { AutoSaver, type SaveStatus } from '../shared/autoSave';
import type { LoadedMatch, MatchSaveRequest } from '../archive';
import type { BotOption } from './newGame';
import { findSavedBot, hasSomethingToSave, resumedState, saveRequestOf, type Resumed } from './archiving';
import type { MatchState } from './matchState';
import type { PeerGame } from './peerPlayer';
import type { SessionContext } from './sessionContext';

export interface MatchArchive {
  save(request: MatchSaveRequest): Promise<unknown>;
  load(matchId: string): Promise<LoadedMatch>;
}

/** How a resumed match finds its bot among the running ones. */
export interface BotLookup {
  /** The bot options, once they are known. */
  readonly bots: () => Promise<readonly BotOption[]>;
  /** The display name of an engine of the host's list. */
  readonly engineName: (engineId: string) => string | undefined;
}

/** The fields whose change is a change of the saved match. */
const SAVED_FIELDS = [
  'session',
  'log',
  'evals',
  'games',
  'result',
  'bot',
  'opponentMode',
  'bottomName',
  'topName',
  'endedUtc',
  'matchId',
] as const satisfies readonly (keyof MatchState)[];

export class MatchSaving {
  private saver!: AutoSaver;
  /** Takes the saver of the match in place off the live state, to a copy of its last state. */
  private retire!: () => Promise<void>;

  constructor(
    private readonly ctx: Pick<SessionContext, 'state' | 'set' | 'logger'>,
    private readonly archive: MatchArchive,
  ) {
    this.start(null);
  }

  /**
   * One saver per match: it reads the live state while its match is the one
   * played, and the match's last state once another takes its place.
   */
  private start(peer: PeerGame | null): void {
    const { ctx } = this;
    let frozen: MatchState | null = null;
    const current = () => frozen ?? ctx.state;
    // A peer match's every save carries its dice, the unfinished roll too.
    const request = () =>
      peer ? { ...saveRequestOf(current()), diceTranscript: peer.link.rolls.transcript() } : saveRequestOf(current());
    const saver = new AutoSaver({
      save: () => this.archive.save(request()),
      // A peer match whose link ended, or that cannot go on, is kept even
      // before its first turn: its record holds what the other player sent,
      // a fault included.
      ready: () => hasSomethingToSave(current()) || (peer !== null && (peer.ended !== null || current().peerStalled)),
      onStatus: (saveStatus, saveError) => {
        if (frozen === null) ctx.set({ saveStatus, saveError });
      },
      onFailure: (cause) => ctx.logger.error('auto-saving the match failed', cause),
    });
    this.saver = saver;
    this.retire = () => {
      frozen = ctx.state;
      return saver.close();
    };
  }

  /** The state changed from `before`: a change of the saved match is saved after the wait. */
  changed(before: MatchState, after: MatchState): void {
    if (SAVED_FIELDS.some((f) => before[f] !== after[f])) this.saver.changed();
  }

  /** Another match takes the place of this one: the old one's last changes are saved, the new one has its own saver. */
  replace(peer: PeerGame | null): void {
    void this.retire();
    this.start(peer);
  }

  /** Marks the match in place as already saved as it stands. */
  reset(status: SaveStatus): void {
    this.saver.reset(status);
  }

  /** Saves at once and settles when the save is done (its failure shows in the save status). */
  flush(): Promise<void> {
    return this.saver.flush();
  }

  /** The match is saved once more, and nothing is saved after that. */
  close(): Promise<void> {
    return this.retire();
  }

  /**
   * The saved match, as the state to resume it in, with its bot found among
   * the running ones; 'review' for a match whose dice came from two machines.
   * Rejects when the match cannot be loaded.
   */
  async load(matchId: string, lookup: BotLookup): Promise<Resumed | 'review'> {
    const loaded = await this.archive.load(matchId);
    if (loaded.diceTranscript !== null || loaded.diceTranscriptError !== null) return 'review';
    let bots: readonly BotOption[] = [];
    try {
      bots = await lookup.bots();
    } catch (cause) {
      this.ctx.logger.error('the bot catalogue could not be built while resuming', cause);
    }
    return resumedState(loaded, findSavedBot(loaded, bots, lookup.engineName), this.ctx.state);
  }
}
