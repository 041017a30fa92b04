// The picture of the board as SVG markup, one text per layer, from the
// headless state alone. The api writes a layer into the DOM only when its
// text changed, so a move redraws the checkers and leaves the zones (and the
// focus on them) alone. Each layer is drawn by the module of its concern;
// this one puts them in their order.
import { renderArrows } from './arrows';
import { renderCheckers } from './checkers';
import { cubePlacement, renderCube } from './cube';
import { drawnDice, renderDice } from './dice';
import { frameOf } from './frame';
import { boardGeometry } from './geometry';
import { renderNumbers, renderPlayers } from './labels';
import { destinationMarks, renderMarks } from './marks';
import { impossibleMessages, renderDrag, renderOverlay } from './overlay';
import type { HeadlessState } from './state';
import { renderBoard, renderDefs } from './surface';
import { attrs, n } from './svg';
import { boardTheme } from './theme';
import { renderGameplayZones, renderSetupZones } from './zones';

export { cubePlacement, type CubePlacement } from './cube';
export { drawnDice, type DrawnDie } from './dice';
export { frameOf, type Frame } from './frame';
export { fillPlayerNames, playerName, playerStatus } from './labels';
export { destinationMarks, type Mark } from './marks';
export { impossibleMessages } from './overlay';
export { blurredDiscCoverage, checkerShadowFade } from './shadow';

export const LAYERS = [
  'defs',
  'board',
  'numbers',
  'checkers',
  'dice',
  'arrows',
  'cube',
  'players',
  'setup',
  'marks',
  'zones',
  'drag',
  'overlay',
] as const;
export type LayerName = (typeof LAYERS)[number];
export type Layers = Record<LayerName, string>;

/** Every layer's markup for the state as it stands. */
export const renderLayers = (state: HeadlessState): Layers => {
  const f = frameOf(state);
  const marks = destinationMarks(state);
  const dice = drawnDice(f);
  const cube = cubePlacement(f);
  return {
    defs: renderDefs(f),
    board: renderBoard(f),
    numbers: renderNumbers(f, marks),
    checkers: renderCheckers(state, f),
    dice: renderDice(f, dice),
    arrows: renderArrows(f),
    cube: renderCube(f, cube),
    players: renderPlayers(f),
    setup: renderSetupZones(f, dice, cube),
    marks: renderMarks(f, marks),
    zones: renderGameplayZones(f, dice, cube),
    drag: renderDrag(state, f),
    overlay: renderOverlay(f, impossibleMessages(state.props.position)),
  };
};

/** The root picture's own attributes. */
export const rootAttributes = (state: HeadlessState): Record<string, string> => {
  const g = boardGeometry(state.props.checkerSize, state.props.showPlayerInfo);
  return {
    viewBox: `0 0 ${n(g.SvgWidth)} ${n(g.SvgHeight)}`,
    preserveAspectRatio: 'xMidYMid meet',
    class: 'backgammon-board-svg',
    role: 'img',
    'aria-label': 'Backgammon board',
    'font-family': boardTheme(state.props.theme).fontFamily,
    style:
      (state.props.fit === 'contain'
        ? 'width:100%;height:100%'
        : `width:100%;max-width:${n(g.SvgWidth)}px;height:auto`) + ';touch-action:none;display:block',
  };
};

/** The whole picture as one SVG text (for tests and snapshots). */
export const renderSvg = (state: HeadlessState): string => {
  const layers = renderLayers(state);
  const a = rootAttributes(state);
  return `<svg xmlns="http://www.w3.org/2000/svg"${attrs(a)}>${LAYERS.map((l) => `<g data-layer="${l}">${layers[l]}</g>`).join('')}</svg>`;
};
