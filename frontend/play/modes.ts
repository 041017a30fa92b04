// Play modes: how much help the local player gets, and when the tutor steps
// in before a decision takes effect.

export const PLAY_MODES = ['free', 'tutor', 'teaching', 'coaching', 'competition', 'ironMan'] as const;
export type PlayMode = (typeof PLAY_MODES)[number];

export const INTERRUPTIONS = ['none', 'onError', 'always'] as const;
export type Interruption = (typeof INTERRUPTIONS)[number];

export interface ModeInfo {
  readonly label: string;
  readonly description: string;
  readonly helpAvailable: boolean;
  readonly interruption: Interruption;
  readonly mayReconsider: boolean;
  readonly showsAbsoluteEquity: boolean;
  readonly showsErrorsDuringGame: boolean;
  readonly recordIsBinding: boolean;
  readonly lockedAfterFirstMove: boolean;
}

const mode = (
  label: string,
  description: string,
  helpAvailable: boolean,
  interruption: Interruption,
  mayReconsider: boolean,
  showsAbsoluteEquity: boolean,
  showsErrorsDuringGame: boolean,
  recordIsBinding: boolean,
  lockedAfterFirstMove: boolean,
): ModeInfo => ({
  label,
  description,
  helpAvailable,
  interruption,
  mayReconsider,
  showsAbsoluteEquity,
  showsErrorsDuringGame,
  recordIsBinding,
  lockedAfterFirstMove,
});

export const MODES: { readonly [M in PlayMode]: ModeInfo } = {
  free: mode(
    'Free',
    'Everything available — hints, live PR, errors as they happen.',
    true,
    'none',
    false,
    true,
    true,
    false,
    false,
  ),
  tutor: mode(
    'Tutor',
    'Warns you after a bad decision and lets you take it back.',
    true,
    'onError',
    true,
    true,
    true,
    false,
    false,
  ),
  teaching: mode(
    'Teaching',
    'Shows the analysis before you continue. No taking it back.',
    true,
    'always',
    false,
    true,
    true,
    false,
    false,
  ),
  coaching: mode(
    'Coaching',
    "Like Teaching, but only what the choice cost — never the position's value.",
    true,
    'always',
    false,
    false,
    true,
    false,
    false,
  ),
  competition: mode(
    'Competition',
    'No help, no running PR. Errors wait until the game ends.',
    false,
    'none',
    false,
    true,
    false,
    false,
    false,
  ),
  ironMan: mode(
    'Iron Man',
    'Competition, and the match goes on your record whatever happens.',
    false,
    'none',
    false,
    true,
    false,
    true,
    true,
  ),
};

export const IRON_MAN_LOCKED = 'Iron Man is fixed once the match is under way';

export const hiddenHelpNote = (m: PlayMode): string =>
  `Hidden in ${MODES[m].label}. Every move is still analysed and stored — you see it all when the game ends.`;

/** `recorded` counts the turn records of the whole match, finished games and the current one. */
export const modeChangeAllowed = (from: PlayMode, to: PlayMode, recorded: number): boolean =>
  from === to || recorded === 0 || (!MODES[from].lockedAfterFirstMove && !MODES[to].lockedAfterFirstMove);

export const WARN_LEVELS = ['anyDifference', 'error', 'blunder'] as const;
export type WarnFor = (typeof WARN_LEVELS)[number];

export const WARN_INFO: { readonly [W in WarnFor]: { readonly label: string; readonly threshold: number } } = {
  anyDifference: { label: 'Any difference', threshold: 0.001 },
  error: { label: 'Errors', threshold: 0.02 },
  blunder: { label: 'Blunders only', threshold: 0.08 },
};

export const DECISION_KINDS = ['checkerPlay', 'double', 'take'] as const;
export type DecisionKind = (typeof DECISION_KINDS)[number];

export const HELP_SCOPES = ['all', 'checkerPlay', 'cube', 'double', 'take'] as const;
export type HelpWith = (typeof HELP_SCOPES)[number];

export const HELP_INFO: {
  readonly [H in HelpWith]: { readonly label: string; readonly covers: readonly DecisionKind[] };
} = {
  all: { label: 'All decisions', covers: ['checkerPlay', 'double', 'take'] },
  checkerPlay: { label: 'Checker play', covers: ['checkerPlay'] },
  cube: { label: 'Cube', covers: ['double', 'take'] },
  double: { label: 'Doubles', covers: ['double'] },
  take: { label: 'Takes', covers: ['take'] },
};

export const TUTOR_BUSY_TEXT: { readonly [K in DecisionKind]: string } = {
  checkerPlay: 'Checking your play…',
  double: 'Checking the cube…',
  take: 'Checking the take…',
};

export interface TutorSettings {
  readonly mode: PlayMode;
  readonly warnFor: WarnFor;
  readonly helpWith: HelpWith;
}

export const defaultTutorSettings: TutorSettings = { mode: 'free', warnFor: 'error', helpWith: 'all' };

/** The tutor checks a decision of this kind (given a checker-play grading engine). */
export const tutorApplies = (s: TutorSettings, kind: DecisionKind, hasMoveGrader: boolean): boolean =>
  hasMoveGrader && MODES[s.mode].interruption !== 'none' && HELP_INFO[s.helpWith].covers.includes(kind);

/**
 * The equity a decision gave up, as a size. Engines and grading report the
 * error signed by the side it is seen from; the tutor compares its size with
 * the thresholds, as grading does, so a loss reported below zero still warns.
 */
export const equityLostOf = (error: number | null | undefined): number =>
  typeof error === 'number' && Number.isFinite(error) ? Math.abs(error) : 0;

/** Whether a decision that lost `lost` opens the decision panel. */
export const interrupts = (s: TutorSettings, lost: number): boolean => {
  const how = MODES[s.mode].interruption;
  if (how === 'always') return true;
  if (how === 'none') return false;
  return Number.isFinite(lost) && lost > 0 && lost >= WARN_INFO[s.warnFor].threshold;
};

/** The grades a mode lets the log show now. */
export const gradesVisible = (m: PlayMode, gameHasResult: boolean): boolean =>
  MODES[m].showsErrorsDuringGame || gameHasResult;
