// The colours and fonts of the drawn board. Screens pass only the fields they
// change (usually the dice style); the rest come from the defaults.
export const DICE_STYLES = ['Numbers', 'Pips'] as const;
export type DiceStyle = (typeof DICE_STYLES)[number];

export interface BoardTheme {
  readonly wallColor: string;
  readonly boardColor: string;
  readonly pointLightColor: string;
  readonly pointDarkColor: string;
  readonly trayBackgroundColor: string;
  readonly playerInfoBackgroundColor: string;
  readonly numberTextColor: string;
  readonly playerInfoTextColor: string;
  readonly fontFamily: string;
  readonly numberFontFamily: string;
  readonly topCheckerPrimary: string;
  readonly topCheckerSecondary: string;
  readonly bottomCheckerPrimary: string;
  readonly bottomCheckerSecondary: string;
  readonly checkerOverlayTextColor: string;
  readonly diceTopColor: string;
  readonly diceBottomColor: string;
  readonly diceStyle: DiceStyle;
  readonly cubeBackgroundColor: string;
  readonly cubeTextColor: string;
  readonly offeredCubeBackgroundColor: string;
  readonly offeredCubeTextColor: string;
}

export const defaultBoardTheme: BoardTheme = Object.freeze({
  wallColor: '#1a1d24',
  boardColor: '#252930',
  pointLightColor: '#3a404a',
  pointDarkColor: '#2e333b',
  trayBackgroundColor: '#1e2128',
  playerInfoBackgroundColor: '#171a21',
  numberTextColor: '#6b7280',
  playerInfoTextColor: '#e0e4ea',
  fontFamily: "'Segoe UI', system-ui, sans-serif",
  numberFontFamily: "'Segoe UI', system-ui, sans-serif",
  topCheckerPrimary: '#d0d5de',
  topCheckerSecondary: '#6b7586',
  bottomCheckerPrimary: '#ffb866',
  bottomCheckerSecondary: '#e07820',
  checkerOverlayTextColor: '#ffffff',
  diceTopColor: '#8a95a8',
  diceBottomColor: '#ff8a3c',
  diceStyle: 'Numbers',
  cubeBackgroundColor: '#2b313b',
  cubeTextColor: '#f4f6fa',
  offeredCubeBackgroundColor: '#ff8a3c',
  offeredCubeTextColor: '#0f1014',
});

/** The defaults with the given fields put over them; an absent field keeps its default. */
export const boardTheme = (partial?: Partial<BoardTheme>): BoardTheme => {
  const out: Record<string, unknown> = { ...defaultBoardTheme };
  if (partial) for (const [k, v] of Object.entries(partial)) if (v !== undefined) out[k] = v;
  return out as unknown as BoardTheme;
};
