// The doubling cube: where it stands (in its tray, at its owner's end, or on
// the free band while it is offered) and what it reads.
import type { Frame } from './frame';
import { el, esc } from './svg';

export interface CubePlacement {
  readonly cx: number;
  readonly cy: number;
  readonly text: string;
  readonly offered: boolean;
}

export const cubePlacement = (f: Frame): CubePlacement => {
  const { props, g } = f;
  const pos = props.position;
  const d = pos.dice;
  const trayCx = f.cubeTrayX + g.PointW / 2;
  if (d && (d.isDoubleOffered || d.isBeaverOffered || d.isRaccoonOffered)) {
    const onRollUpper = pos.turn !== 'none' && pos.turn === f.upper;
    return {
      cx: onRollUpper ? g.leftFreeCx : g.rightFreeCx,
      cy: g.freeBandY,
      text: String(Math.max(2, 2 * pos.cubeValue)),
      offered: true,
    };
  }
  if (pos.matchLength > 0 && pos.matchLength - pos.topScore === 1 && pos.matchLength - pos.bottomScore === 1)
    return { cx: trayCx, cy: g.freeBandY, text: 'DMP', offered: false };
  if (pos.crawford) return { cx: trayCx, cy: g.freeBandY, text: 'Cr', offered: false };
  if (pos.cubeOwner === 'center') return { cx: trayCx, cy: g.freeBandY, text: '64', offered: false };
  const cy =
    pos.cubeOwner === f.upper
      ? g.topY + g.CubeSize / 2 + g.CheckerGap
      : g.topY + g.PlayH - g.CubeSize / 2 - g.CheckerGap;
  return { cx: trayCx, cy, text: String(pos.cubeValue), offered: false };
};

export const renderCube = (f: Frame, cube: CubePlacement): string => {
  const { g, theme } = f;
  const size = g.CubeSize;
  const font = g.CubeFontSize * (cube.text.length > 2 ? 0.72 : 1);
  return el(
    'g',
    { 'data-cube': cube.text, 'data-offered': cube.offered ? 'true' : undefined },
    el('rect', {
      x: cube.cx - size / 2,
      y: cube.cy - size / 2,
      width: size,
      height: size,
      rx: 6,
      fill: cube.offered ? theme.offeredCubeBackgroundColor : theme.cubeBackgroundColor,
      stroke: theme.wallColor,
      'stroke-width': 3,
      filter: `url(#${f.id('cube-shadow')})`,
    }) +
      el(
        'text',
        {
          x: cube.cx,
          y: cube.cy + 0.35 * font,
          'text-anchor': 'middle',
          fill: cube.offered ? theme.offeredCubeTextColor : theme.cubeTextColor,
          'font-weight': 800,
          'font-size': font,
        },
        esc(cube.text),
      ),
  );
};
