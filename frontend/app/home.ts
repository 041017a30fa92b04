// What the home screen makes of the stored matches: the user's own matches in
// progress and finished, the graded ones as a trend, and the texts of a row.
import type { Attachment } from 'svelte/attachments';
import type { MatchSummary } from '../shared/matchSummary';
import { formatPr, formatStoredDate, scoreText } from '../shared/display';

/** The most matches home considers, the newest first, as the store lists them. */
export const HOME_MATCH_LIMIT = 200;

/** The name the play screen gives the user's seat against a bot. */
export const OWN_SEAT_NAME = 'You';

export interface TrendPoint {
  readonly pr: number;
  readonly savedAt: string;
}

export interface HomeLists {
  readonly inProgress: readonly MatchSummary[];
  readonly finished: readonly MatchSummary[];
  /** The graded matches, oldest first. */
  readonly trend: readonly TrendPoint[];
}

/** Played here, or of a source this version does not know; transcribed and imported matches are never shown. */
export const isOwnMatch = (m: MatchSummary): boolean => m.source === 'played' || m.source === null;

/** Graded: the user sat at Bottom and the match has a rating for that side, finished or not. */
export const isGraded = (m: MatchSummary): boolean => m.player1 === OWN_SEAT_NAME && m.prBottom !== null;

/** The lists of the newest stored matches, each in the archive's order but the trend, which runs oldest first. */
export const homeLists = (rows: readonly MatchSummary[]): HomeLists => {
  const own = rows.slice(0, HOME_MATCH_LIMIT).filter(isOwnMatch);
  return {
    // A match with a dice record goes on only with the other player, so it opens in the review instead.
    inProgress: own.filter((m) => !m.finished && !m.diceRecord),
    finished: own.filter((m) => m.finished),
    trend: own
      .filter(isGraded)
      .reverse()
      .map((m) => ({ pr: m.prBottom as number, savedAt: m.savedAt })),
  };
};

export const gradedLine = (graded: number): string =>
  graded === 0
    ? 'Play games against a bot to build your PR trend.'
    : `${graded} graded game${graded === 1 ? '' : 's'} · lower PR is better.`;

export const matchNames = (m: MatchSummary): string => `${m.player1 ?? ''} vs ${m.player2 ?? ''}`;

/** The date, the length or "money", and the score when both are known, joined by " · ". */
export const matchMetaLine = (m: MatchSummary): string =>
  [formatStoredDate(m.savedAt), m.matchLength > 0 ? `to ${m.matchLength}` : 'money', scoreText(m, '')]
    .filter((part) => part !== '')
    .join(' · ');

/** A finished match's line: its meta line and both sides' ratings. */
export const finishedLine = (m: MatchSummary): string =>
  `${matchMetaLine(m)} · PR ${formatPr(m.prBottom)} / ${formatPr(m.prTop)}`;

const element = (tag: string, className: string, text: string): HTMLElement => {
  const el = document.createElement(tag);
  el.className = className;
  el.textContent = text;
  return el;
};

/**
 * Draws a list's rows in one pass whenever the list changes: each row is its
 * match's texts, which never change on their own, so no row keeps reactive
 * work of its own (a list of a few hundred rows paints at once). With
 * `onResume` each row has a "Resume" button.
 */
export const matchRows =
  (
    matches: readonly MatchSummary[],
    testId: string,
    line: (m: MatchSummary) => string,
    onResume?: (matchId: string) => void,
  ): Attachment<HTMLUListElement> =>
  (list) => {
    list.replaceChildren(
      ...matches.map((m) => {
        const row = document.createElement('li');
        row.className = 'row';
        row.dataset.testid = testId;
        row.dataset.match = m.id;
        row.append(element('div', 'names', matchNames(m)), ' ', element('div', 'muted meta', line(m)));
        if (onResume) {
          const resume = element('button', 'accent', 'Resume') as HTMLButtonElement;
          resume.type = 'button';
          resume.addEventListener('click', () => onResume(m.id));
          row.append(' ', resume);
        }
        return row;
      }),
    );
  };
