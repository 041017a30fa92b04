// A screen's partial view of the props. Each given field replaces the old
// one whole (a position or a list is never merged); a field given as
// undefined falls back to its default, as an absent prop does.
import { defaultProps, type BoardProps, type HeadlessState } from './state';

export type Config = Partial<BoardProps>;

export const configure = (state: HeadlessState, config: Config): void => {
  const defaults = defaultProps() as unknown as Record<string, unknown>;
  const props = state.props as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(config)) {
    if (value !== undefined) props[key] = value;
    else if (key in defaults) props[key] = defaults[key];
    else delete props[key];
  }
  // A drag or hover belongs to the picture it started on.
  if (state.props.mode === 'display') {
    state.drag = undefined;
    state.hovered = undefined;
  }
};
