// The board's words: the point numbers, and the player rows with names,
// status, pip counts and scores.
import { pipCounts, type Position, type Side } from '../model';
import type { Frame } from './frame';
import type { Mark } from './marks';
import type { BoardProps } from './state';
import { el, esc, opacityOf } from './svg';

export const renderNumbers = (f: Frame, marks: readonly Mark[]): string => {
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

export const renderPlayers = (f: Frame): string => {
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
