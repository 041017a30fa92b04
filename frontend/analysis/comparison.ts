// The bot comparison's rows and verdicts, as pure functions of the answers:
// the candidate plays against the bots with whether they agree on the best
// play, or the position evaluations with the spread of their equities.
import { dicePairText } from '../shared/display';
import { legalPlays } from '../model';
import type { Points, Side } from '../model';
import type { BotVerdict } from './bots';
import { displayNotation, resultKeyOfNotation } from './engineClient';
import type { MoveAlternative, PositionResult } from './engineClient';
import { matrixEquity } from './formats';
import { badgeThresholds, millipointsPerPoint, settled } from './measures';

/** The spread from which bots are said to diverge: the `bad` badge, in points. */
export const divergenceSpread = badgeThresholds.bad / millipointsPerPoint;
/** Ranks up to this one are shown without "Show every candidate". */
export const shownRank = 5;

export interface ComparisonCell {
  readonly rank: number;
  readonly equity: number;
  readonly errorVsBest: number;
}

export interface ComparisonRow {
  readonly key: string;
  readonly move: string;
  readonly isPlayed: boolean;
  /** One per bot column; null where the play is not among that bot's candidates. */
  readonly cells: readonly (ComparisonCell | null)[];
  readonly meanRank: number;
  readonly bestEquity: number;
  readonly contested: boolean;
}

export interface MovesComparison {
  readonly columns: readonly BotVerdict[];
  /** Sorted by mean rank, then best equity, then first sight. */
  readonly rows: readonly ComparisonRow[];
  readonly agree: boolean;
  /** The distinct best plays, in column order. */
  readonly bestMoves: readonly string[];
  readonly verdict: string;
  /** Candidates that are no legal play of the roll, one line each. */
  readonly refused: readonly string[];
}

export interface MovesInput {
  readonly analyses: readonly BotVerdict[];
  readonly points: Points;
  readonly side: Side;
  readonly playedNotation?: string | null;
  /** The roll; when given, a candidate that is no legal play of it is left out and named. */
  readonly dice?: { readonly die1: number; readonly die2: number } | null;
}

const keyOf = (points: Points, side: Side, notation: string): string | null =>
  resultKeyOfNotation(points, side, notation, 'comparison');

export const failureLines = (analyses: readonly BotVerdict[]): string[] =>
  analyses.filter((a) => a.error !== undefined).map((a) => `${a.engineName} ${a.levelId}: ${a.error}`);

export const compareMoves = ({ analyses, points, side, playedNotation, dice }: MovesInput): MovesComparison => {
  const columns = analyses.filter((a) => a.error === undefined && (a.moves?.Alternatives.length ?? 0) > 0);
  const legal =
    dice && dice.die1 > 0 && dice.die2 > 0
      ? new Set(legalPlays(points, side, dice.die1, dice.die2).map((p) => p.resultKey))
      : null;
  const refused: string[] = [];
  interface Building {
    key: string;
    move: string;
    cells: (ComparisonCell | null)[];
    seen: number;
  }
  const byKey = new Map<string, Building>();
  // Bots mostly name the same plays: each notation is read on the board once.
  const keys = new Map<string, string | null>();
  const keyOfNotation = (notation: string): string | null => {
    let key = keys.get(notation);
    if (key === undefined) keys.set(notation, (key = keyOf(points, side, notation)));
    return key;
  };
  columns.forEach((column, c) => {
    for (const alt of column.moves!.Alternatives as readonly MoveAlternative[]) {
      const resultKey = keyOfNotation(alt.MoveNotation);
      if (legal && (resultKey === null || !legal.has(resultKey))) {
        refused.push(
          `${column.engineName} ${column.levelId}: ${alt.MoveNotation} is not a legal play of ${dicePairText(dice!.die1, dice!.die2)}`,
        );
        continue;
      }
      const key = resultKey ?? alt.MoveNotation;
      let row = byKey.get(key);
      if (!row) {
        row = {
          key,
          move: displayNotation(points, side, alt.MoveNotation),
          cells: columns.map(() => null),
          seen: byKey.size,
        };
        byKey.set(key, row);
      }
      const held = row.cells[c];
      if (!held || alt.Rank < held.rank)
        row.cells[c] = { rank: alt.Rank, equity: alt.Equity, errorVsBest: alt.ErrorVsBest };
    }
  });
  const playedKey = playedNotation ? keyOf(points, side, playedNotation) : null;
  const rows: (ComparisonRow & { seen: number })[] = [...byKey.values()].map((b) => {
    const present = b.cells.filter((x): x is ComparisonCell => x !== null);
    const firsts = present.filter((x) => x.rank === 1).length;
    return {
      key: b.key,
      move: b.move,
      isPlayed: playedKey !== null && b.key === playedKey,
      cells: b.cells,
      meanRank: present.reduce((n, x) => n + x.rank, 0) / present.length,
      bestEquity: Math.max(...present.map((x) => x.equity)),
      contested: firsts > 0 && firsts < columns.length,
      seen: b.seen,
    };
  });
  rows.sort((a, b) => a.meanRank - b.meanRank || b.bestEquity - a.bestEquity || a.seen - b.seen);
  const bestMoves: string[] = [];
  columns.forEach((_column, c) => {
    const best = rows.find((r) => r.cells[c]?.rank === 1);
    if (best && !bestMoves.includes(best.move)) bestMoves.push(best.move);
  });
  const agree = bestMoves.length <= 1;
  const verdict = agree
    ? `✓ All ${columns.length} bots play ${bestMoves[0] ?? '—'}`
    : `⚠ Bots disagree — ${bestMoves.length} different best moves`;
  return { columns, rows, agree, bestMoves, verdict, refused };
};

/** The rows shown: all, or those played or ranked within the top five by some bot; and how many are hidden. */
export const shownRows = (
  rows: readonly ComparisonRow[],
  showAll: boolean,
): { rows: readonly ComparisonRow[]; hidden: number } => {
  if (showAll) return { rows, hidden: 0 };
  const shown = rows.filter((r) => r.isPlayed || r.cells.some((c) => c !== null && c.rank <= shownRank));
  return { rows: shown, hidden: rows.length - shown.length };
};

export const hiddenLine = (hidden: number): string =>
  `${hidden} further candidate${hidden === 1 ? '' : 's'} not shown.`;

export interface PositionComparison {
  readonly rows: readonly (BotVerdict & { readonly position: PositionResult })[];
  readonly spread: number;
  readonly highest: number | null;
  readonly lowest: number | null;
  readonly diverge: boolean;
  readonly verdict: string;
}

export const comparePositions = (analyses: readonly BotVerdict[]): PositionComparison => {
  const rows = analyses.filter(
    (a): a is BotVerdict & { position: PositionResult } => a.error === undefined && a.position !== undefined,
  );
  const equities = rows.map((r) => r.position.Equity).filter((e) => Number.isFinite(e));
  const highest = equities.length > 0 ? Math.max(...equities) : null;
  const lowest = equities.length > 0 ? Math.min(...equities) : null;
  const spread = highest === null || lowest === null ? 0 : settled(highest - lowest);
  const diverge = spread >= divergenceSpread;
  const verdict = `${diverge ? '⚠ Bots diverge' : '✓ Bots agree'} — equity spread ${matrixEquity(spread)}`;
  return { rows, spread, highest, lowest, diverge, verdict };
};
