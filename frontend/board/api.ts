// The board's small imperative façade. Every change of the props goes
// through `set`, which redraws on the next frame; only layers whose markup
// changed are written into the picture.
import { frameScheduler } from './anim';
import { configure, type Config } from './config';
import { bindEvents } from './events';
import { patchChildren } from './patch';
import { fillPlayerNames, impossibleMessages, LAYERS, renderLayers, rootAttributes, type LayerName } from './render';
import { BoardSound } from './sound.svelte';
import { defaults, type HeadlessState } from './state';

const SVG_NS = 'http://www.w3.org/2000/svg';
const REWRITTEN: ReadonlySet<LayerName> = new Set(['zones', 'setup']);

export interface BoardApi {
  /** The state the board draws; read it, change it only through `set`. */
  readonly state: HeadlessState;
  /** The picture element. */
  readonly svg: SVGSVGElement;
  /** Changes some props and redraws on the next frame. */
  set(config: Config): void;
  /** Redraws at once (tests, benchmarks, screenshots). */
  redrawNow(): void;
  /** Removes the listeners and the picture. */
  destroy(): void;
}

export interface BoardOptions {
  readonly sound?: BoardSound;
}

const logImpossible = (state: HeadlessState): void => {
  const messages = impossibleMessages(state.props.position);
  const joined = messages.join('|');
  if (joined === state.lastImpossible) return;
  state.lastImpossible = joined;
  for (const m of messages)
    console.error(`[board] impossible position: ${m}`, structuredCloneSafe(state.props.position));
};

const structuredCloneSafe = <T>(v: T): T => {
  try {
    return JSON.parse(JSON.stringify(v)) as T;
  } catch {
    return v;
  }
};

export const createBoard = (container: Element, config: Config = {}, options: BoardOptions = {}): BoardApi => {
  const state = defaults();
  configure(state, config);
  const sound = options.sound ?? new BoardSound();
  const svg = container.ownerDocument.createElementNS(SVG_NS, 'svg') as SVGSVGElement;
  const layers = {} as Record<LayerName, SVGGElement>;
  const drawn = {} as Record<LayerName, string>;
  const records = {} as Record<LayerName, ReturnType<typeof patchChildren>>;
  for (const name of LAYERS) {
    const g = container.ownerDocument.createElementNS(SVG_NS, 'g') as SVGGElement;
    g.setAttribute('data-layer', name);
    svg.appendChild(g);
    layers[name] = g;
    drawn[name] = '';
    records[name] = null;
  }
  container.appendChild(svg);
  let drawnRoot = '';

  const redrawNow = () => {
    scheduler.cancel();
    const root = rootAttributes(state);
    const rootKey = JSON.stringify(root);
    if (rootKey !== drawnRoot) {
      drawnRoot = rootKey;
      for (const [k, v] of Object.entries(root)) svg.setAttribute(k, v);
    }
    const next = renderLayers(state);
    for (const name of LAYERS) {
      if (next[name] === drawn[name]) continue;
      drawn[name] = next[name];
      // The zones are the board's focusable parts: a layer of them is written
      // whole, as before, so a change never leaves focus on a zone it changed
      // round. The other layers change only the elements that differ.
      if (REWRITTEN.has(name)) layers[name].innerHTML = next[name];
      else records[name] = patchChildren(layers[name], records[name], next[name]);
    }
    fillPlayerNames(layers.players, state.props);
  };
  const scheduler = frameScheduler(redrawNow);

  const toPicture = (clientX: number, clientY: number) => {
    const ctm = svg.getScreenCTM?.();
    if (!ctm) return undefined;
    const inv = ctm.inverse();
    return { x: inv.a * clientX + inv.c * clientY + inv.e, y: inv.b * clientX + inv.d * clientY + inv.f };
  };
  const unbind = bindEvents({ state, svg, toPicture, redraw: () => scheduler.request() });

  logImpossible(state);
  sound.update(state.props.position, false);
  redrawNow();

  return {
    state,
    svg,
    set(change) {
      const before = state.props.position;
      configure(state, change);
      if (state.props.position !== before) {
        logImpossible(state);
        sound.update(state.props.position, state.props.sound && state.props.mode === 'gameplay');
      }
      scheduler.request();
    },
    redrawNow,
    destroy() {
      scheduler.cancel();
      unbind();
      svg.remove();
    },
  };
};
