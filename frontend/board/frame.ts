// What every layer of one render shares: the props, the measures, the theme
// and where each point stands, worked out once per render.
import type { Side } from '../model';
import { boardGeometry, pointLayout, trayXs, type BoardGeometry, type PointPlace } from './geometry';
import { lowerSide, upperSide, type BoardProps, type HeadlessState } from './state';
import { boardTheme, type BoardTheme } from './theme';

/** Everything the layers share, computed once per render. */
export interface Frame {
  readonly props: BoardProps;
  readonly g: BoardGeometry;
  readonly theme: BoardTheme;
  readonly places: readonly PointPlace[];
  readonly bySlot: ReadonlyMap<number, PointPlace>;
  readonly homeX: number;
  readonly cubeTrayX: number;
  readonly upper: Side;
  readonly lower: Side;
  readonly id: (name: string) => string;
}

export const frameOf = (state: HeadlessState): Frame => {
  const props = state.props;
  const g = boardGeometry(props.checkerSize, props.showPlayerInfo);
  const places = pointLayout(g, props.home, props.swapTopBottom);
  const trays = trayXs(g, props.home);
  return {
    props,
    g,
    theme: boardTheme(props.theme),
    places,
    bySlot: new Map(places.map((p) => [p.slot, p])),
    homeX: trays.home,
    cubeTrayX: trays.cube,
    upper: upperSide(props),
    lower: lowerSide(props),
    id: (name) => `bb-${state.instance}-${name}`,
  };
};
