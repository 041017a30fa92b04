// The texts of the tutor's decision panel.
import { classifyEquityLoss } from '../analysis';
import type { DecisionKind } from './modes';
import type { CubeAction } from './session';

export interface PanelRow {
  readonly notation?: string;
  readonly equity: number;
  readonly isPlayed?: boolean;
}

const CUBE_VERDICT: { readonly [A in CubeAction]: string } = {
  double: 'Wrong double',
  take: 'Wrong take',
  drop: 'Wrong drop',
};

export const panelHeading = (
  decision: DecisionKind,
  lost: number,
  cubeAction?: CubeAction,
): { text: string; grade: string } => {
  // Error and Blunder earn a verdict in the heading; smaller losses read as the player's own.
  const cls = classifyEquityLoss(lost);
  const grade = cls.cssClass;
  if (cls.key !== 'Error' && cls.key !== 'Blunder')
    return { text: decision === 'checkerPlay' ? 'Your play' : 'Your cube decision', grade };
  if (decision !== 'checkerPlay') return { text: cubeAction ? CUBE_VERDICT[cubeAction] : 'Missed double', grade };
  return { text: cls.label, grade };
};

/** The cost after the heading: a true minus sign and three decimals. */
export const panelCost = (lost: number): string => `\u2212${lost.toFixed(3)}`;

const signed = (v: number): string => (v > 0 ? `+${v.toFixed(3)}` : v < 0 ? `-${Math.abs(v).toFixed(3)}` : '0.000');

/** "You played <notation>" when the play is among the ranked rows, with its equity where the mode shows values. */
export const playedLine = (
  rows: readonly PanelRow[],
  absolute: boolean,
): { notation: string; equity: string } | null => {
  const row = rows.find((r) => r.isPlayed);
  if (!row || !row.notation) return null;
  return { notation: row.notation, equity: absolute ? ` · ${signed(row.equity)}` : '' };
};
