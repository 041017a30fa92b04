// What an engine answers for a position, a roll's plays and a cube decision,
// and a ranked play as the screens show it.

export interface MoveAlternative {
  readonly Rank: number;
  readonly MoveNotation: string;
  readonly Equity: number;
  readonly ErrorVsBest: number;
  readonly WinProb: number;
  readonly WinGammon: number;
  readonly WinBackgammon: number;
  readonly LoseGammon: number;
  readonly LoseBackgammon: number;
}

export interface MovesResult {
  readonly Alternatives: readonly MoveAlternative[];
}

export interface PositionResult {
  readonly Equity: number;
  readonly CubefulEquity: number;
  readonly WinProb: number;
  readonly WinGammon: number;
  readonly WinBackgammon: number;
  readonly LoseGammon: number;
  readonly LoseBackgammon: number;
}

/** All equities are seen from the side that may double. */
export interface CubeResult {
  readonly NoDoubleEquity: number;
  readonly TakeEquity: number;
  readonly DropEquity: number;
  readonly DoubleTakeGain?: number;
  readonly DoubleDropGain?: number;
  readonly RecommendedAction?: number;
  readonly TooGoodToDouble?: boolean;
  readonly OurWinProb?: number;
  readonly OurGammonProb?: number;
  readonly OurBackgammonProb?: number;
  readonly OppWinProb?: number;
  readonly OppGammonProb?: number;
  readonly OppBackgammonProb?: number;
}

/** One ranked play as the screens show it. */
export interface MoveRow {
  readonly rank: number;
  readonly notation: string;
  readonly equity: number;
  readonly errorVsBest: number;
  readonly winProb: number;
  readonly winGammon: number;
  readonly winBackgammon: number;
  readonly loseGammon: number;
  readonly loseBackgammon: number;
  readonly isPlayed: boolean;
  readonly isSelected: boolean;
}
