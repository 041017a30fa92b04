// The picture of the board as SVG markup, one text per layer, from the
// headless state alone. The api writes a layer into the DOM only when its
// text changed, so a move redraws the checkers and leaves the zones (and the
// focus on them) alone.
import { borneOff, checkStep, pipCounts, type Arrow, type Position, type Side } from '../model';
import { boardGeometry, pointLayout, trayXs, type BoardGeometry, type PointPlace } from './geometry';
import { interactionPhaseOf, lowerSide, moverOf, upperSide, type BoardProps, type HeadlessState } from './state';
import { boardTheme, type BoardTheme } from './theme';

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

const esc = (v: string | number): string =>
  String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const n = (v: number): string => String(Math.round(v * 1000) / 1000);

const attrs = (a: Record<string, string | number | undefined>): string =>
  Object.entries(a)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => ` ${k}="${typeof v === 'number' ? n(v) : esc(v as string)}"`)
    .join('');

const el = (tag: string, a: Record<string, string | number | undefined>, body?: string): string =>
  body === undefined ? `<${tag}${attrs(a)}/>` : `<${tag}${attrs(a)}>${body}</${tag}>`;

const opacityOf = (pct: number | undefined): number | undefined =>
  pct === undefined || !Number.isFinite(pct) ? undefined : Math.max(0, Math.min(100, pct)) / 100;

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

const countOn = (pos: Position, slot: number, side: Side): number => {
  const s = pos.points[slot];
  return s && s.owner === side ? s.count : 0;
};

// ---- definitions and board ----------------------------------------------

// A checker's drop shadow: its disc moved down and blurred. Blurring each of
// thirty checkers through a filter costs the rasteriser an offscreen pass per
// checker on every redraw, so the blurred disc is drawn instead as a circle
// filled with a radial fade whose stops follow the blur's own profile.
const CHECKER_SHADOW = { dy: 1, blur: 1.5, alpha: 0.45 } as const;
const SHADOW_STOPS = 16;

/** Coverage at distance `r` from the centre of a disc of radius `radius` blurred by a Gaussian of `sigma`. */
export const blurredDiscCoverage = (r: number, radius: number, sigma: number): number => {
  const steps = 96;
  let sum = 0;
  for (let i = 0; i < steps; i++) {
    const theta = ((i + 0.5) * Math.PI) / steps;
    const c = Math.cos(theta);
    for (let j = 0; j < steps; j++) {
      const rho = ((j + 0.5) * radius) / steps;
      sum += rho * Math.exp(-(r * r + rho * rho - 2 * r * rho * c) / (2 * sigma * sigma));
    }
  }
  return (sum * (Math.PI / steps) * (radius / steps)) / (Math.PI * sigma * sigma);
};

interface ShadowFade {
  readonly radius: number;
  readonly stops: readonly (readonly [offset: number, opacity: number])[];
}

const shadowFades = new Map<number, ShadowFade>();

/** The fade's reach and stops for checkers of radius `r`, computed once per size. */
export const checkerShadowFade = (r: number): ShadowFade => {
  const known = shadowFades.get(r);
  if (known) return known;
  const { blur, alpha } = CHECKER_SHADOW;
  const radius = r + 3 * blur;
  const inner = Math.max(0, r - 3 * blur);
  const stops: [number, number][] = [[0, alpha]];
  for (let i = 0; i <= SHADOW_STOPS; i++) {
    const at = inner + ((radius - inner) * i) / SHADOW_STOPS;
    stops.push([at / radius, i === SHADOW_STOPS ? 0 : alpha * blurredDiscCoverage(at, r, blur)]);
  }
  const fade = { radius, stops };
  shadowFades.set(r, fade);
  return fade;
};

const renderDefs = (f: Frame): string => {
  const grad = (side: Side) =>
    el(
      'radialGradient',
      { id: f.id(`grad-${side}`), cx: '30%', cy: '30%', r: '70%' },
      el('stop', {
        offset: '0%',
        'stop-color': side === 'top' ? f.theme.topCheckerPrimary : f.theme.bottomCheckerPrimary,
      }) +
        el('stop', {
          offset: '100%',
          'stop-color': side === 'top' ? f.theme.topCheckerSecondary : f.theme.bottomCheckerSecondary,
        }),
    );
  const shadow = (name: string, dy: number, blur: number, alpha: number) =>
    el(
      'filter',
      { id: f.id(name), x: '-50%', y: '-50%', width: '200%', height: '200%' },
      el('feDropShadow', { dx: 0, dy, stdDeviation: blur, 'flood-color': '#000', 'flood-opacity': alpha }),
    );
  const marker = el(
    'marker',
    {
      id: f.id('arrowhead'),
      markerWidth: 4,
      markerHeight: 4,
      refX: 3,
      refY: 2,
      orient: 'auto',
      markerUnits: 'strokeWidth',
    },
    el('path', { d: 'M0,0 L4,2 L0,4 Z', fill: '#38e1ff' }),
  );
  const fade = el(
    'radialGradient',
    { id: f.id('checker-shadow-fade') },
    checkerShadowFade(f.g.CheckerR)
      .stops.map(([offset, opacity]) =>
        el('stop', { offset: n(offset), 'stop-color': '#000', 'stop-opacity': n(opacity) }),
      )
      .join(''),
  );
  return el(
    'defs',
    {},
    grad('top') +
      grad('bottom') +
      fade +
      shadow('checker-shadow', CHECKER_SHADOW.dy, CHECKER_SHADOW.blur, CHECKER_SHADOW.alpha) +
      shadow('die-shadow', 1, 1, 0.35) +
      shadow('cube-shadow', 2, 2, 0.35) +
      marker,
  );
};

const renderBoard = (f: Frame): string => {
  const { g, theme } = f;
  let out = el('rect', { x: 0, y: g.PlayerRowH, width: g.SvgWidth, height: g.BoardOuterH, fill: theme.wallColor });
  for (const x of [g.LeftFieldX, g.RightFieldX])
    out += el('rect', { x, y: g.topY, width: g.FieldW, height: g.PlayH, fill: theme.boardColor });
  for (const x of [g.LeftTrayX, g.RightTrayX]) {
    const cells: [number, number][] = [
      [g.topY, g.PointH],
      [g.topY + g.PointH, g.FreeH],
      [g.topY + g.PointH + g.FreeH, g.PointH],
    ];
    for (const [y, h] of cells)
      out += el('rect', {
        x,
        y,
        width: g.PointW,
        height: h,
        fill: theme.trayBackgroundColor,
        stroke: theme.wallColor,
        'stroke-width': 2,
      });
  }
  out += el('rect', { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH, fill: theme.wallColor });
  for (const p of f.places) {
    const ci = p.field === 'left' ? p.d : 6 + p.d;
    const dark = (ci + (p.row === 'upper' ? 1 : 0)) % 2 === 0;
    const base = p.row === 'upper' ? g.topY : g.topY + g.PlayH;
    const tip = p.row === 'upper' ? g.topY + g.TriangleH : g.topY + g.PlayH - g.TriangleH;
    out += el('polygon', {
      points: `${n(p.x)},${n(base)} ${n(p.x + g.PointW)},${n(base)} ${n(p.x + g.PointW / 2)},${n(tip)}`,
      fill: dark ? theme.pointDarkColor : theme.pointLightColor,
      'data-point': p.slot,
    });
  }
  return el('g', { opacity: opacityOf(f.props.boardOpacity) }, out);
};

// ---- destination marks ----------------------------------------------------

export interface Mark {
  readonly slot: number;
  readonly strong: boolean;
  readonly bearOff: boolean;
}

/** Where single dice lead from the dragged or hovered checker; no acceptance rule. */
export const destinationMarks = (state: HeadlessState): Mark[] => {
  const props = state.props;
  if (props.mode !== 'gameplay' || interactionPhaseOf(props) !== 'move') return [];
  const dice = props.moveDice ?? [];
  if (dice.length === 0) return [];
  let source: number | undefined;
  const from = state.drag?.active ? state.drag.from : undefined;
  if (from && from.kind === 'point') source = from.slot;
  else if (from && from.kind === 'bar') source = from.side === 'top' ? 0 : 25;
  else if (!from) source = state.hovered;
  if (source === undefined) return [];
  const mover = moverOf(props);
  if (countOn(props.position, source, mover) < 1) return [];
  const marks: Mark[] = [];
  dice.forEach((die, i) => {
    const c = checkStep(props.position.points, source, die, mover, false, false);
    if (!c.canMove) return;
    if (c.isBearOff ? marks.some((m) => m.bearOff) : marks.some((m) => !m.bearOff && m.slot === c.destination)) return;
    marks.push({ slot: c.destination, strong: i === 0, bearOff: c.isBearOff });
  });
  return marks;
};

const renderNumbers = (f: Frame, marks: readonly Mark[]): string => {
  const { g, theme, props } = f;
  let out = '';
  for (const p of f.places) {
    const mark = marks.find((m) => !m.bearOff && m.slot === p.slot);
    const y = p.row === 'upper' ? g.topY - 3 : g.topY + g.PlayH + g.NumFontSize + 2;
    const label = props.position.turn === 'top' ? 25 - p.slot : p.slot;
    out += el(
      'text',
      {
        x: p.x + g.PointW / 2,
        y,
        'text-anchor': 'middle',
        'font-family': theme.numberFontFamily,
        'font-size': g.NumFontSize,
        'font-weight': mark ? 800 : 600,
        fill: mark ? (mark.strong ? '#38e1ff' : '#7fd3e6') : theme.numberTextColor,
        'data-number': p.slot,
      },
      String(label),
    );
  }
  return el('g', { opacity: opacityOf(props.pointNumberOpacity) }, out);
};

const renderMarks = (f: Frame, marks: readonly Mark[]): string => {
  const { g } = f;
  const mover = moverOf(f.props);
  let out = '';
  for (const m of marks) {
    let cx: number;
    let cy: number;
    if (m.bearOff) {
      cx = f.homeX + g.PointW / 2;
      cy = mover === f.upper ? g.topY + g.CheckerR : g.bottomY - g.CheckerR;
    } else {
      const p = f.bySlot.get(m.slot);
      if (!p) continue;
      cx = p.x + g.PointW / 2;
      cy = p.row === 'upper' ? g.topY + g.CheckerR + g.CheckerGap : g.bottomY - g.CheckerR - g.CheckerGap;
    }
    out += el('circle', {
      cx,
      cy,
      r: 0.3 * g.CheckerR,
      fill: '#38e1ff',
      stroke: '#0b1620',
      'stroke-width': 1.5,
      opacity: m.strong ? 0.95 : 0.4,
      'pointer-events': 'none',
      'data-mark': m.bearOff ? 'off' : m.slot,
      'data-strength': m.strong ? 'strong' : 'weak',
    });
  }
  return out;
};

// ---- checkers --------------------------------------------------------------

const checker = (f: Frame, cx: number, cy: number, side: Side): string =>
  el('circle', {
    cx,
    cy: cy + CHECKER_SHADOW.dy,
    r: checkerShadowFade(f.g.CheckerR).radius,
    fill: `url(#${f.id('checker-shadow-fade')})`,
    'pointer-events': 'none',
    'data-shadow': side,
  }) +
  el('circle', {
    cx,
    cy,
    r: f.g.CheckerR,
    fill: `url(#${f.id(`grad-${side}`)})`,
    'data-checker': side,
  });

const countLabel = (f: Frame, cx: number, cy: number, count: number): string =>
  el(
    'text',
    {
      x: cx,
      y: cy + 0.35 * f.g.CheckerR,
      'text-anchor': 'middle',
      fill: f.theme.checkerOverlayTextColor,
      'font-weight': 800,
      'font-size': f.g.CheckerD * 0.5,
      'pointer-events': 'none',
      'data-count': count,
    },
    String(count),
  );

const renderCheckers = (state: HeadlessState, f: Frame): string => {
  const { g, props } = f;
  const pos = props.position;
  const drag = state.drag?.active ? state.drag : undefined;
  const lifted = (slot: number): number => {
    if (!drag) return 0;
    const from = drag.from;
    if (from.kind === 'point' && from.slot === slot) return 1;
    if (from.kind === 'bar' && (from.side === 'top' ? 0 : 25) === slot) return 1;
    return 0;
  };
  let onPoints = '';
  let labels = '';
  for (const p of f.places) {
    const s = pos.points[p.slot];
    if (!s || !s.owner || s.count <= 0) continue;
    const count = s.count - lifted(p.slot);
    const cx = p.x + g.PointW / 2;
    for (let k = 0; k < Math.min(5, count); k++) {
      const cy =
        p.row === 'upper'
          ? g.topY + g.CheckerR + g.CheckerGap + k * (g.CheckerD + g.CheckerGap)
          : g.bottomY - g.CheckerR - g.CheckerGap - k * (g.CheckerD + g.CheckerGap);
      onPoints += checker(f, cx, cy, s.owner);
      if (k === 4 && count > 5) labels += countLabel(f, cx, cy, count);
    }
  }
  let bar = '';
  let barLabels = '';
  const barCx = g.BarX + g.BarW / 2;
  // Each side's bar checkers wait beside the home board they enter.
  const stacks: [number, 'up' | 'down'][] = props.swapTopBottom
    ? [
        [0, 'up'],
        [25, 'down'],
      ]
    : [
        [25, 'up'],
        [0, 'down'],
      ];
  for (const [slot, dir] of stacks) {
    const s = pos.points[slot];
    if (!s || !s.owner || s.count <= 0) continue;
    const count = s.count - lifted(slot);
    for (let k = 0; k < Math.min(5, count); k++) {
      const step = k * (2 * g.CheckerR + g.CheckerGap);
      const cy =
        dir === 'up'
          ? g.topY + g.PointH - g.CheckerR - g.CheckerGap - step
          : g.topY + g.PointH + g.FreeH + g.CheckerR + g.CheckerGap + step;
      bar += checker(f, barCx, cy, s.owner);
      if (k === 4 && count > 5) barLabels += countLabel(f, barCx, cy, count);
    }
  }
  const [offBottom, offTop] = borneOff(pos.points);
  let trays = '';
  const barH = g.s / 3;
  for (const side of [f.upper, f.lower]) {
    let count = side === 'top' ? offTop : offBottom;
    if (drag && drag.from.kind === 'off' && drag.from.side === side) count -= 1;
    const colour = side === 'top' ? f.theme.topCheckerSecondary : f.theme.bottomCheckerSecondary;
    for (let i = 0; i < Math.min(15, Math.max(0, count)); i++) {
      const y = side === f.upper ? g.topY + 4 + i * (barH + 1) : g.bottomY - 4 - barH - i * (barH + 1);
      trays += el('rect', {
        x: f.homeX + 4,
        y,
        width: g.PointW - 8,
        height: barH,
        rx: 2,
        opacity: 0.9,
        fill: colour,
        'data-off': side,
      });
    }
  }
  return el('g', { opacity: opacityOf(props.checkerOpacity) }, onPoints) + labels + bar + barLabels + trays;
};

// ---- dice --------------------------------------------------------------------

export interface DrawnDie {
  readonly cx: number;
  readonly cy: number;
  readonly value: number;
  readonly dieIndex: 1 | 2;
  readonly side: Side;
  readonly opacity: number;
}

export const drawnDice = (f: Frame): DrawnDie[] => {
  const { props, g } = f;
  const pos = props.position;
  const d = pos.dice;
  if (!props.showDice || !d || d.die1 <= 0 || d.needsToRoll) return [];
  const turn = pos.turn;
  const centreOf = (side: Side) => (side === f.upper ? g.leftFreeCx : g.rightFreeCx);
  if (d.die2 <= 0) {
    const sides: Side[] = turn === 'none' ? [f.upper, f.lower] : [turn];
    return sides.map((side) => ({
      cx: centreOf(side),
      cy: g.freeBandY,
      value: d.die1,
      dieIndex: 1,
      side,
      opacity: props.playableDice ? (props.playableDice.includes(d.die1) ? 1 : 0.3) : 1,
    }));
  }
  if (turn === 'none') return [];
  let values: [number, 1 | 2][];
  if (props.mode === 'setup' || d.die1 === d.die2)
    values = [
      [d.die1, 1],
      [d.die2, 2],
    ];
  else {
    const hi: [number, 1 | 2] = d.die1 > d.die2 ? [d.die1, 1] : [d.die2, 2];
    const lo: [number, 1 | 2] = d.die1 > d.die2 ? [d.die2, 2] : [d.die1, 1];
    values = props.diceSwapped ? [lo, hi] : [hi, lo];
  }
  const gap = g.DieSize + 0.15 * g.s;
  const cx = centreOf(turn);
  return values.map(([value, dieIndex], i) => ({
    cx: cx + (i === 0 ? -gap / 2 : gap / 2),
    cy: g.freeBandY,
    value,
    dieIndex,
    side: turn,
    opacity: props.playableDice ? (props.playableDice.includes(value) ? 1 : 0.3) : d.movesCompleted ? 0.3 : 1,
  }));
};

const PIPS: Record<number, [number, number][]> = {
  1: [[0, 0]],
  2: [
    [-1, -1],
    [1, 1],
  ],
  3: [
    [-1, -1],
    [0, 0],
    [1, 1],
  ],
  4: [
    [-1, -1],
    [1, -1],
    [-1, 1],
    [1, 1],
  ],
  5: [
    [-1, -1],
    [1, -1],
    [0, 0],
    [-1, 1],
    [1, 1],
  ],
  6: [
    [-1, -1],
    [1, -1],
    [-1, 0],
    [1, 0],
    [-1, 1],
    [1, 1],
  ],
};

const renderDice = (f: Frame, dice: readonly DrawnDie[]): string => {
  const { g, theme } = f;
  let out = '';
  for (const die of dice) {
    const half = g.DieSize / 2;
    let face = el('rect', {
      x: die.cx - half,
      y: die.cy - half,
      width: g.DieSize,
      height: g.DieSize,
      rx: 5,
      fill: '#ffffff',
      stroke: die.side === f.upper ? theme.diceTopColor : theme.diceBottomColor,
      'stroke-width': 2,
      filter: `url(#${f.id('die-shadow')})`,
    });
    if (theme.diceStyle === 'Pips') {
      for (const [dx, dy] of PIPS[die.value] ?? [])
        face += el('circle', {
          cx: die.cx + dx * 0.25 * g.DieSize,
          cy: die.cy + dy * 0.25 * g.DieSize,
          r: 0.08 * g.DieSize,
          fill: '#000000',
        });
    } else {
      face += el(
        'text',
        {
          x: die.cx,
          y: die.cy + 0.35 * g.DieFontSize,
          'text-anchor': 'middle',
          fill: '#000000',
          'font-weight': 800,
          'font-size': g.DieFontSize,
        },
        String(die.value),
      );
    }
    out += el('g', { opacity: die.opacity, 'data-die': die.dieIndex, 'data-value': die.value }, face);
  }
  return out;
};

// ---- arrows -------------------------------------------------------------------

const renderArrows = (f: Frame): string => {
  const { props, g } = f;
  const arrows = props.moveArrows ?? [];
  if (arrows.length === 0 || !props.arrowSide) return '';
  const onUpper = props.arrowSide === f.upper;
  const anchor = (slot: number): [number, number] => {
    const p = f.bySlot.get(slot);
    if (!p) return [g.SvgWidth / 2, g.freeBandY];
    return [p.x + g.PointW / 2, p.row === 'upper' ? g.topY + g.PointH / 2 : g.topY + g.PointH + g.FreeH + g.PointH / 2];
  };
  let out = '';
  for (const a of arrows as readonly Arrow[]) {
    const start: [number, number] = a.fromBar
      ? [g.BarX + g.BarW / 2, onUpper ? g.topY + g.CheckerR + g.CheckerGap : g.bottomY - g.CheckerR - g.CheckerGap]
      : anchor(a.from);
    const end: [number, number] = a.toOff
      ? [f.homeX + g.PointW / 2, onUpper ? g.topY + g.CheckerR : g.bottomY - g.CheckerR]
      : anchor(a.to);
    const dx = end[0] - start[0];
    const dy = end[1] - start[1];
    const c: [number, number] = [(start[0] + end[0]) / 2 + dy * 0.14, (start[1] + end[1]) / 2 - dx * 0.14];
    const d = `M${n(start[0])},${n(start[1])} Q${n(c[0])},${n(c[1])} ${n(end[0])},${n(end[1])}`;
    out += el('path', {
      d,
      fill: 'none',
      stroke: '#0b1620',
      'stroke-opacity': 0.55,
      'stroke-width': 0.42 * g.CheckerR,
      'stroke-linecap': 'round',
    });
    out += el('path', {
      d,
      fill: 'none',
      stroke: '#38e1ff',
      'stroke-width': 0.26 * g.CheckerR,
      'stroke-linecap': 'round',
      'marker-end': `url(#${f.id('arrowhead')})`,
      'data-arrow': `${a.from}-${a.to}`,
    });
    if (a.count > 1) {
      const mx = 0.25 * start[0] + 0.5 * c[0] + 0.25 * end[0];
      const my = 0.25 * start[1] + 0.5 * c[1] + 0.25 * end[1];
      out += el('circle', {
        cx: mx,
        cy: my,
        r: 0.42 * g.CheckerR,
        fill: '#0b1620',
        stroke: '#38e1ff',
        'stroke-width': 0.1 * g.CheckerR,
      });
      out += el(
        'text',
        {
          x: mx,
          y: my + 0.2 * g.CheckerR,
          'text-anchor': 'middle',
          fill: '#38e1ff',
          'font-weight': 800,
          'font-size': 0.62 * g.CheckerR,
        },
        String(a.count),
      );
    }
  }
  return el('g', { 'pointer-events': 'none' }, out);
};

// ---- cube -------------------------------------------------------------------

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

const renderCube = (f: Frame, cube: CubePlacement): string => {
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

// ---- player rows ----------------------------------------------------------------

const signed = (v: number): string => (v > 0 ? `+${v}` : String(v));

export const playerName = (props: BoardProps, side: Side): string => {
  const given = (side === 'top' ? props.topPlayerName : props.bottomPlayerName)?.trim();
  return given ? given : side === 'top' ? 'Top' : 'Bottom';
};

/** The widest status a player row shows; its room is kept free whatever the status is now. */
const WIDEST_STATUS = 'On roll';
/** A bold glyph's width as a share of the font size, where the text cannot be measured. */
const GLYPH_WIDTH = 0.62;

/** The drawn width of `el` holding `body`, in picture units; estimated where nothing is laid out. */
const textWidth = (el: Element, body: string): number => {
  el.textContent = body;
  const measured = (el as Partial<SVGTextContentElement>).getComputedTextLength?.() ?? 0;
  if (measured > 0 || body === '') return measured;
  return body.length * GLYPH_WIDTH * Number(el.getAttribute('font-size') ?? 0);
};

/**
 * The name as it fits before the status of its row: cut with an ellipsis when
 * it does not, the whole name then kept as the text's tooltip.
 */
const fitName = (el: Element, name: string): void => {
  const status = el.parentElement?.querySelector('[data-info="status"]');
  const font = Number(el.getAttribute('font-size') ?? 0);
  const room =
    Number(status?.getAttribute('x') ?? Infinity) -
    (WIDEST_STATUS.length * GLYPH_WIDTH * font) / 2 -
    font / 2 -
    Number(el.getAttribute('x') ?? 0);
  const key = `${room}|${name}`;
  if (el.getAttribute('data-fitted') === key) return;
  el.setAttribute('data-fitted', key);
  if (textWidth(el, name) <= room) return;
  // The longest head of the name that fits with its ellipsis.
  let lo = 0;
  let hi = name.length - 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (textWidth(el, `${name.slice(0, mid).trimEnd()}…`) <= room) lo = mid;
    else hi = mid - 1;
  }
  el.textContent = `${name.slice(0, lo).trimEnd()}…`;
  const tip = el.ownerDocument.createElementNS('http://www.w3.org/2000/svg', 'title');
  tip.textContent = name;
  el.appendChild(tip);
};

/**
 * Writes the players' names into the drawn rows as text nodes, a name never
 * read as markup; a name too long for its row is cut short (`fitName`).
 */
export const fillPlayerNames = (root: ParentNode, props: BoardProps): void => {
  for (const el of root.querySelectorAll('[data-player-row] [data-info="name"]')) {
    const side = el.parentElement?.getAttribute('data-side');
    if (side !== 'top' && side !== 'bottom') continue;
    fitName(el, playerName(props, side));
  }
};

export const playerStatus = (pos: Position, side: Side): string => {
  if (pos.turn !== side || !pos.dice) return '';
  if (pos.dice.needsToRoll) return 'On roll';
  if (pos.dice.movesCompleted) return 'Done';
  return 'Moving';
};

const renderPlayers = (f: Frame): string => {
  const { props, g, theme } = f;
  if (!props.showPlayerInfo) return '';
  const pos = props.position;
  const [pipBottom, pipTop] = pipCounts(pos.points);
  let out = '';
  for (const [side, row] of [
    [f.upper, 'upper'],
    [f.lower, 'lower'],
  ] as const) {
    const y0 = row === 'upper' ? 0 : g.SvgHeight - g.PlayerRowH;
    const baseline = row === 'upper' ? 0.65 * g.PlayerRowH : g.SvgHeight - 0.35 * g.PlayerRowH;
    const pips = side === 'top' ? pipTop : pipBottom;
    const other = side === 'top' ? pipBottom : pipTop;
    const score = side === 'top' ? pos.topScore : pos.bottomScore;
    const text = (x: number, anchor: string, weight: number, body: string, role: string) =>
      el(
        'text',
        {
          x,
          y: baseline,
          'text-anchor': anchor,
          'font-weight': weight,
          'font-size': g.InfoFontSize,
          fill: theme.playerInfoTextColor,
          'data-info': role,
        },
        esc(body),
      );
    out += el(
      'g',
      { 'data-player-row': row, 'data-side': side },
      el('rect', { x: 0, y: y0, width: g.SvgWidth, height: g.PlayerRowH, fill: theme.playerInfoBackgroundColor }) +
        el('line', {
          x1: 0,
          x2: g.SvgWidth,
          y1: row === 'upper' ? g.PlayerRowH : g.SvgHeight - g.PlayerRowH,
          y2: row === 'upper' ? g.PlayerRowH : g.SvgHeight - g.PlayerRowH,
          stroke: theme.wallColor,
          'stroke-width': 2,
        }) +
        // The name is a text node the board fills in (`fillPlayerNames`), never markup.
        text(g.WallW + 6, 'start', 600, '', 'name') +
        text(g.LeftFieldX + g.FieldW / 2, 'middle', 600, playerStatus(pos, side), 'status') +
        text(g.RightFieldX + g.PointW + 4, 'start', 600, `Pips: ${pips} (${signed(pips - other)})`, 'pips') +
        text(
          g.SvgWidth - g.WallW - 6,
          'end',
          700,
          `Score: ${score} / ${pos.matchLength > 0 ? pos.matchLength : '-'}`,
          'score',
        ),
    );
  }
  return out;
};

// ---- zones --------------------------------------------------------------------

const ZONE_STYLE = 'cursor:pointer;outline:none';

const zone = (
  kind: string,
  label: string,
  box: { x: number; y: number; width: number; height: number; rx?: number },
  data: Record<string, string | number | undefined> = {},
): string =>
  el('rect', {
    ...box,
    fill: 'transparent',
    role: 'button',
    tabindex: -1,
    'aria-label': label,
    style: ZONE_STYLE,
    'data-zone': kind,
    ...data,
  });

const sideLabel = (side: Side): string => (side === 'top' ? 'Top' : 'Bottom');

const renderGameplayZones = (f: Frame, dice: readonly DrawnDie[], cube: CubePlacement): string => {
  const { props, g } = f;
  if (props.mode !== 'gameplay') return '';
  const phase = interactionPhaseOf(props);
  const mover = moverOf(props);
  let out = '';
  if (phase === 'roll' || phase === 'pickup') {
    const right = (mover === 'bottom' && props.home === 'right') || (mover === 'top' && props.home === 'left');
    const mid = g.BarX + g.BarW / 2;
    out += zone(
      'side',
      phase === 'roll' ? 'Roll dice' : 'Pick up dice',
      right
        ? { x: mid, y: g.PlayerRowH, width: g.SvgWidth - mid, height: g.BoardOuterH }
        : { x: 0, y: g.PlayerRowH, width: mid, height: g.BoardOuterH },
    );
  }
  if (phase === 'move') {
    for (const p of f.places) {
      const y = p.row === 'upper' ? g.topY : g.topY + g.PointH + g.FreeH;
      out += zone(
        'point',
        `Point ${p.slot}`,
        { x: p.x, y, width: g.PointW, height: g.PointH },
        { 'data-slot': p.slot },
      );
    }
    out += zone(
      'bar',
      'Bar',
      { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH },
      {
        'data-slot': mover === 'top' ? 0 : 25,
      },
    );
    out += zone(
      'tray',
      'Bear off',
      { x: f.homeX, y: g.topY, width: g.PointW, height: g.PlayH },
      {
        'data-slot': mover === 'top' ? 25 : 0,
      },
    );
  }
  if (phase === 'move' || phase === 'pickup') {
    for (const d of dice)
      out += zone(
        'dice',
        'Dice',
        {
          x: d.cx - g.DieSize / 2,
          y: d.cy - g.DieSize / 2,
          width: g.DieSize,
          height: g.DieSize,
        },
        { 'data-die': d.dieIndex },
      );
  }
  if (props.cubeInteractive) {
    const size = 1.34 * g.CubeSize;
    out += zone('cube', 'Offer double', {
      x: cube.cx - size / 2,
      y: cube.cy - size / 2,
      width: size,
      height: size,
      rx: 6,
    });
  }
  return out;
};

const renderSetupZones = (f: Frame, dice: readonly DrawnDie[], cube: CubePlacement): string => {
  const { props, g } = f;
  if (props.mode !== 'setup') return '';
  let out = '';
  for (const p of f.places) {
    for (let k = 1; k <= 5; k++) {
      const y = p.row === 'upper' ? g.topY + (k - 1) * g.s : g.topY + g.PlayH - k * g.s;
      out += zone(
        'box',
        `Set ${k} on point ${p.slot}`,
        { x: p.x, y, width: g.PointW, height: g.s },
        {
          'data-slot': p.slot,
          'data-box': k,
        },
      );
    }
    const cy = p.row === 'upper' ? g.topY - g.RailH : g.topY + g.PlayH;
    out += zone(
      'clear',
      `Clear point ${p.slot}`,
      { x: p.x, y: cy, width: g.PointW, height: g.RailH },
      {
        'data-slot': p.slot,
      },
    );
  }
  out += zone(
    'bar-upper',
    'Bar (upper half)',
    { x: g.BarX, y: g.topY, width: g.BarW, height: g.PlayH / 2 },
    {
      'data-side': f.lower,
    },
  );
  out += zone(
    'bar-lower',
    'Bar (lower half)',
    { x: g.BarX, y: g.topY + g.PlayH / 2, width: g.BarW, height: g.PlayH / 2 },
    { 'data-side': f.upper },
  );
  out += zone(
    'tray-cell',
    `${sideLabel(f.upper)} player borne-off tray`,
    {
      x: f.homeX,
      y: g.topY,
      width: g.PointW,
      height: g.PointH,
    },
    { 'data-side': f.upper },
  );
  out += zone(
    'tray-cell',
    `${sideLabel(f.lower)} player borne-off tray`,
    {
      x: f.homeX,
      y: g.topY + g.PointH + g.FreeH,
      width: g.PointW,
      height: g.PointH,
    },
    { 'data-side': f.lower },
  );
  for (const d of dice)
    out += zone(
      `setup-die`,
      `Cycle die ${d.dieIndex}`,
      {
        x: d.cx - g.DieSize / 2,
        y: d.cy - g.DieSize / 2,
        width: g.DieSize,
        height: g.DieSize,
      },
      { 'data-die': d.dieIndex },
    );
  if (props.onCubeCycle) {
    const cells: [number, number][] = [
      [g.topY, g.PointH],
      [g.topY + g.PointH, g.FreeH],
      [g.topY + g.PointH + g.FreeH, g.PointH],
    ];
    const cell = cells.find(([y, h]) => cube.cy >= y && cube.cy <= y + h);
    const inTray = cube.cx >= f.cubeTrayX && cube.cx <= f.cubeTrayX + g.PointW;
    const box =
      cell && inTray
        ? { x: f.cubeTrayX, y: cell[0], width: g.PointW, height: cell[1] }
        : {
            x: cube.cx - (1.34 * g.CubeSize) / 2,
            y: cube.cy - (1.34 * g.CubeSize) / 2,
            width: 1.34 * g.CubeSize,
            height: 1.34 * g.CubeSize,
            rx: 6,
          };
    out += zone('setup-cube', 'Cycle the cube toward a player', box);
  }
  return out;
};

// ---- drag and overlay ------------------------------------------------------------

const renderDrag = (state: HeadlessState, f: Frame): string => {
  const d = state.drag;
  if (!d || !d.active) return '';
  return el('circle', {
    cx: d.x,
    cy: d.y,
    r: f.g.CheckerR,
    fill: `url(#${f.id(`grad-${d.owner}`)})`,
    filter: `url(#${f.id('checker-shadow')})`,
    stroke: '#0b1620',
    'stroke-width': 1,
    opacity: 0.85,
    'pointer-events': 'none',
    'data-dragged': d.owner,
  });
};

const isPowerOfTwo = (v: number): boolean => Number.isInteger(v) && v >= 1 && (v & (v - 1)) === 0;

export const impossibleMessages = (pos: Position): string[] => {
  const out: string[] = [];
  if (pos.cubeOwner !== 'center' && pos.cubeValue < 2)
    out.push(
      `Cube is owned by ${pos.cubeOwner} but reads ${pos.cubeValue}. A doubling cube has no 1 face — 1 means centred, so an owned cube is at least 2.`,
    );
  if (pos.cubeValue < 1 || !isPowerOfTwo(pos.cubeValue)) out.push(`Cube value ${pos.cubeValue} is not a power of two.`);
  return out;
};

const renderOverlay = (f: Frame, messages: readonly string[]): string => {
  if (messages.length === 0) return '';
  const { g } = f;
  const k = messages.length;
  let out = el('rect', {
    x: 0.06 * g.SvgWidth,
    y: g.SvgHeight / 2 - 22 - 9 * k,
    width: 0.88 * g.SvgWidth,
    height: 44 + 18 * k,
    rx: 8,
    fill: '#2a0709',
    stroke: '#ff4d4f',
    'stroke-width': 2,
  });
  out += el(
    'text',
    {
      x: g.SvgWidth / 2,
      y: g.SvgHeight / 2 - 9 * k,
      'text-anchor': 'middle',
      fill: '#ff6b6e',
      'font-size': 17,
      'font-weight': 700,
    },
    'IMPOSSIBLE POSITION',
  );
  messages.forEach((m, i) => {
    out += el(
      'text',
      {
        x: g.SvgWidth / 2,
        y: g.SvgHeight / 2 + 20 + 18 * i,
        'text-anchor': 'middle',
        fill: '#ffd7d8',
        'font-size': 12,
      },
      esc(m),
    );
  });
  return el('g', { 'pointer-events': 'none', 'data-overlay': 'impossible' }, out);
};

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
