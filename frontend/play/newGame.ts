// The new-game picker's choices and the StartConfig they give.

import type { CatalogueOption } from '../shared/engines';
import type { StartConfig } from '../shared/matchStart';

/** The bot playing the opponent: one entry of the bot catalogue. */
export type BotOption = CatalogueOption;

export type { OpponentMode, StartConfig } from '../shared/matchStart';

export const MATCH_LENGTHS = [1, 3, 5, 7, 9, 11, 13, 15, 17, 21] as const;
export const DEFAULT_LENGTH = 5;

export type MatchFormat = 'match' | 'money';

/** The form's current choices; the form edits them in place. */
export interface PickerChoices {
  format: MatchFormat;
  length: number;
  /** The raw texts or numbers of the score fields. */
  you: string | number | null;
  opp: string | number | null;
  crawfordPlayed: boolean;
  bot: BotOption | null;
}

export const defaultChoices = (): PickerChoices => ({
  format: 'match',
  length: DEFAULT_LENGTH,
  you: 0,
  opp: 0,
  crawfordPlayed: false,
  bot: null,
});

/** A score field as a score: its whole part, 0 when not a number, within 0 to length - 1. */
export const clampScore = (raw: string | number | null, length: number): number => {
  const n = typeof raw === 'number' ? raw : raw === null || raw.trim() === '' ? Number.NaN : Number(raw);
  const whole = Number.isFinite(n) ? Math.trunc(n) : 0;
  return Math.max(0, Math.min(length - 1, whole));
};

/** The match starts with a side one point short: the Crawford tick box is shown. */
export const atMatchPoint = (c: PickerChoices): boolean =>
  c.format === 'match' &&
  (clampScore(c.you, c.length) === c.length - 1 || clampScore(c.opp, c.length) === c.length - 1);

export const crawfordHint = (ticked: boolean): string =>
  ticked ? 'Post-Crawford: doubling is allowed.' : 'This game is the Crawford game: no doubling.';

export const startConfigOf = (c: PickerChoices): StartConfig => {
  if (c.format === 'money') return { matchLength: 0, bottomScore: 0, topScore: 0, opponentMode: 'bot', bot: c.bot };
  const config: StartConfig = {
    matchLength: c.length,
    bottomScore: clampScore(c.you, c.length),
    topScore: clampScore(c.opp, c.length),
    opponentMode: 'bot',
    bot: c.bot,
  };
  return atMatchPoint(c) && c.crawfordPlayed ? { ...config, crawford: false } : config;
};

export const NO_BOTS = 'No bots available — nothing to play against.';
export const BOTS_LOADING = 'Looking for bots…';
export const noBotsReason = (enginesError: string | null | undefined): string =>
  enginesError ? "Engines aren't reachable here." : 'Bots are engines (velm / gnubg) — start one to play.';
