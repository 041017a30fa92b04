// Every measure of the drawn board, derived from one unit: the checker size.
import type { HomeDirection } from '../model';

export interface BoardGeometry {
  readonly s: number;
  readonly PointW: number;
  readonly PointH: number;
  readonly TriangleH: number;
  readonly WallW: number;
  readonly RailH: number;
  readonly BarW: number;
  readonly FreeH: number;
  readonly PlayerRowH: number;
  readonly CheckerD: number;
  readonly CheckerR: number;
  readonly CheckerGap: number;
  readonly FieldW: number;
  readonly LeftTrayX: number;
  readonly LeftFieldX: number;
  readonly BarX: number;
  readonly RightFieldX: number;
  readonly RightTrayX: number;
  readonly PlayH: number;
  readonly BoardOuterH: number;
  readonly SvgWidth: number;
  readonly SvgHeight: number;
  readonly NumFontSize: number;
  readonly InfoFontSize: number;
  readonly DieFontSize: number;
  readonly CubeFontSize: number;
  readonly DieSize: number;
  readonly CubeSize: number;
  readonly topY: number;
  readonly bottomY: number;
  readonly freeBandY: number;
  readonly leftFreeCx: number;
  readonly rightFreeCx: number;
}

export const boardGeometry = (s = 48, showPlayerInfo = true): BoardGeometry => {
  const PointW = s;
  const PointH = 5 * s;
  const WallW = s / 2;
  const RailH = s / 2;
  const BarW = s;
  const FreeH = s;
  const PlayerRowH = showPlayerInfo ? 0.7 * s : 0;
  const CheckerD = s - 0.17 * s;
  const FieldW = 6 * s;
  const LeftTrayX = WallW;
  const LeftFieldX = WallW + PointW + WallW;
  const BarX = LeftFieldX + FieldW;
  const RightFieldX = BarX + BarW;
  const RightTrayX = RightFieldX + FieldW + WallW;
  const PlayH = PointH + FreeH + PointH;
  const BoardOuterH = RailH + PlayH + RailH;
  const topY = PlayerRowH + RailH;
  return {
    s,
    PointW,
    PointH,
    TriangleH: PointH,
    WallW,
    RailH,
    BarW,
    FreeH,
    PlayerRowH,
    CheckerD,
    CheckerR: CheckerD / 2,
    CheckerGap: 0.04 * s,
    FieldW,
    LeftTrayX,
    LeftFieldX,
    BarX,
    RightFieldX,
    RightTrayX,
    PlayH,
    BoardOuterH,
    SvgWidth: 17 * s,
    SvgHeight: BoardOuterH + 2 * PlayerRowH,
    NumFontSize: 0.26 * s,
    InfoFontSize: 0.29 * s,
    DieFontSize: 0.42 * s,
    CubeFontSize: 0.4 * s,
    DieSize: s - 0.25 * s,
    CubeSize: CheckerD,
    topY,
    bottomY: topY + PlayH,
    freeBandY: topY + PointH + FreeH / 2,
    leftFreeCx: LeftFieldX + FieldW / 2,
    rightFreeCx: RightFieldX + FieldW / 2,
  };
};

export type Row = 'upper' | 'lower';

export interface PointPlace {
  readonly slot: number;
  readonly row: Row;
  /** Left edge of the point's column. */
  readonly x: number;
  /** 0-5 from the left of its field. */
  readonly d: number;
  readonly field: 'left' | 'right';
}

const UPPER_RIGHT_HOME = [13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24];
const LOWER_RIGHT_HOME = [12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1];
const UPPER_LEFT_HOME = [24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13];
const LOWER_LEFT_HOME = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];

/** The 24 points with their row and column, for a home direction and side swap. */
export const pointLayout = (g: BoardGeometry, home: HomeDirection, swapTopBottom: boolean): PointPlace[] => {
  let upper = home === 'left' ? UPPER_LEFT_HOME : UPPER_RIGHT_HOME;
  let lower = home === 'left' ? LOWER_LEFT_HOME : LOWER_RIGHT_HOME;
  if (swapTopBottom) [upper, lower] = [lower, upper];
  const out: PointPlace[] = [];
  const place = (slots: number[], row: Row) =>
    slots.forEach((slot, i) => {
      const field = i < 6 ? 'left' : 'right';
      const d = i % 6;
      const x = (field === 'left' ? g.LeftFieldX : g.RightFieldX) + d * g.PointW;
      out.push({ slot, row, x, d, field });
    });
  place(upper, 'upper');
  place(lower, 'lower');
  return out;
};

/** Left edge of the home tray and of the cube's tray. */
export const trayXs = (g: BoardGeometry, home: HomeDirection): { home: number; cube: number } =>
  home === 'left' ? { home: g.LeftTrayX, cube: g.RightTrayX } : { home: g.RightTrayX, cube: g.LeftTrayX };

/** A tray's three cells from the top, as `[y, height]`: beside the upper points, the free band, the lower points. */
export const trayCells = (g: BoardGeometry): readonly (readonly [y: number, height: number])[] => [
  [g.topY, g.PointH],
  [g.topY + g.PointH, g.FreeH],
  [g.topY + g.PointH + g.FreeH, g.PointH],
];
