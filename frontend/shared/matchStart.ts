// The new match the home screen asks the play screen to start.
import type { CatalogueOption } from './engines';

export type OpponentMode = 'bot' | 'two-player' | 'peer';

/** A new match: its length, the score it starts from and who the opponent is. */
export interface MatchStart {
  /** 0 for money play. */
  readonly matchLength: number;
  readonly bottomScore: number;
  readonly topScore: number;
  /** Present, and false, only when the Crawford game was already played. */
  readonly crawford?: false;
  readonly opponentMode: OpponentMode;
  readonly bot: CatalogueOption | null;
}

/** The match the new-game picker starts: always against a bot. */
export interface StartConfig extends MatchStart {
  readonly opponentMode: 'bot';
}
