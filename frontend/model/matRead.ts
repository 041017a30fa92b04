// Reading .mat match text (GNU Backgammon and Jellyfish). `readMat` is
// lenient and skips what it does not recognise; `parseMat` (matCheck) builds
// on the line trace kept here to say where a text goes wrong.
import { parseMove } from './notation';
import type { MatGame, MatMatch, MatTurn, Mutable, PlayerNumber } from './types';

/** Where each part of a game was read, 1-based line numbers. */
export interface GameTrace {
  readonly gameLine: number;
  readonly scoreLine: number;
  readonly turnLines: number[];
  winLine?: number;
  lastLine: number;
}

export interface MatTrace {
  readonly games: GameTrace[];
  /**
   * The first "Game" line whose score line was missing, if any: the strict
   * reader refuses the text there. Later ones are skipped without a record,
   * so a text of nothing but such lines costs no object per line.
   */
  firstDropped?: { gameLine: number; gameNumber: number; atEnd: boolean };
}

const GAME_LINE = /^game\s/i;
const MATCH_LINE = /^\s*(\d+)\s+[Pp]oint\s+[Mm]atch/;
const WIN_TEXT = /wins?\s+(\d+)\s+point/i;
const TAGS = [
  ['Event', 'event'],
  ['Site', 'site'],
  ['Round', 'round'],
  ['Transcriber', 'annotator'],
  ['EventDate', 'eventDate'],
] as const;

const readTag = (comment: string, match: Mutable<MatMatch>): void => {
  for (const [tag, field] of TAGS) {
    const head = `[${tag} "`;
    if (comment.slice(0, head.length).toLowerCase() !== head.toLowerCase()) continue;
    let value = comment.slice(head.length);
    const close = value.lastIndexOf('"]');
    if (close >= 0) value = value.slice(0, close);
    value = value.trim();
    if (field === 'eventDate') {
      const parts = value.split('.');
      if (parts.length !== 3 || !parts.every((p) => /^\d+$/.test(p))) return;
      match.eventDate = `${parts[0]}-${parts[1].padStart(2, '0')}-${parts[2].padStart(2, '0')}`;
    } else {
      match[field] = value;
    }
    return;
  }
};

const cleanName = (name: string): string => {
  const comma = name.lastIndexOf(',');
  if (comma > 0 && /^\s*\d/.test(name.slice(comma + 1))) return name.slice(0, comma).trim();
  return name;
};

interface ScoreLine {
  player1: string;
  player2: string;
  score1: number;
  score2: number;
}

export const readScoreLine = (line: string): ScoreLine | null => {
  const first = line.indexOf(':');
  if (first < 0) return null;
  const player1 = cleanName(line.slice(0, first).trim());
  const rest = line.slice(first + 1).trim();
  const d1 = /^\d+/.exec(rest);
  if (!d1) return null;
  const afterScore = rest.slice(d1[0].length);
  const second = afterScore.indexOf(':');
  if (second < 0) return null;
  const player2 = cleanName(afterScore.slice(0, second).trim());
  const d2 = /^\d+/.exec(afterScore.slice(second + 1).trim());
  return { player1, player2, score1: Number(d1[0]), score2: d2 ? Number(d2[0]) : 0 };
};

/** Splits a move line (turn number removed) into its two columns. */
export const splitColumns = (rest: string): [string, string] => {
  const first = rest.indexOf(':');
  const second = first >= 0 ? rest.indexOf(':', first + 1) : -1;
  if (first >= 0 && second >= 4) {
    const at = second - 2;
    return [rest.slice(0, at).trimEnd(), rest.slice(at)];
  }
  if (rest.length <= 15) return [rest, ''];
  const gap = rest.indexOf('  ', 15);
  if (gap < 0) return [rest, ''];
  return [rest.slice(0, gap), rest.slice(gap + 1)];
};

type Cell = { kind: 'win'; points: number } | { kind: 'turn'; turn: MatTurn; win?: number } | { kind: 'none' };

export const readCell = (text: string, player: PlayerNumber): Cell => {
  const t = text.trim();
  if (t === '') return { kind: 'none' };
  const lower = t.toLowerCase();
  if (lower.startsWith('wins')) {
    const m = WIN_TEXT.exec(t);
    return m ? { kind: 'win', points: Number(m[1]) } : { kind: 'none' };
  }
  if (lower.startsWith('doubles') || lower.startsWith('beavers') || lower.startsWith('raccoon')) {
    const m = /=>\s*(\d+)/.exec(t);
    const turn: MatTurn = { player, action: 'double', moves: [], ...(m ? { cubeValue: Number(m[1]) } : {}) };
    return { kind: 'turn', turn };
  }
  if (lower.startsWith('takes')) return { kind: 'turn', turn: { player, action: 'take', moves: [] } };
  if (lower.startsWith('drops')) return { kind: 'turn', turn: { player, action: 'drop', moves: [] } };
  if (lower.startsWith('cannot move') || t.length < 3 || !/^[1-6][1-6]:/.test(t)) return { kind: 'none' };
  let notation = t.slice(3).trim();
  const nl = notation.toLowerCase();
  if (nl.startsWith('???') || nl.startsWith('cannot move') || nl.startsWith('illegal play')) notation = '';
  const turn: MatTurn = {
    player,
    action: 'normal',
    die1: Number(t[0]),
    die2: Number(t[1]),
    moves: parseMove(notation),
    ...(notation !== '' ? { notation } : {}),
  };
  const win = WIN_TEXT.exec(notation);
  return win ? { kind: 'turn', turn, win: Number(win[1]) } : { kind: 'turn', turn };
};

/** Reads the text and keeps the line of every game and turn. */
export const readMatTraced = (text: string): { match: MatMatch; trace: MatTrace } => {
  // Split at "\n" and drop one "\r" before it: quicker than a regular expression on large texts.
  const lines = String(text ?? '').split('\n');
  for (let k = 0; k < lines.length; k++) if (lines[k].endsWith('\r')) lines[k] = lines[k].slice(0, -1);
  if (lines.length > 0 && lines[0].startsWith('\uFEFF')) lines[0] = lines[0].slice(1);
  const match: Mutable<MatMatch> = { matchLength: 0, games: [] };
  const games: MatGame[] = [];
  const trace: MatTrace = { games: [] };
  let i = 0;
  // Header.
  for (; i < lines.length; i++) {
    const line = lines[i].trim();
    if (line === '') continue;
    if (line[0] === ';' || line[0] === '#') {
      readTag(line.slice(1).trim(), match);
      continue;
    }
    const m = MATCH_LINE.exec(line);
    if (m) {
      match.matchLength = Number(m[1]);
      i++;
      break;
    }
    if (GAME_LINE.test(line)) break;
  }
  // The last line with any text: a dropped game after it is at the end of a
  // cut-short text. Found once, so that many dropped games stay linear.
  let lastContent = lines.length - 1;
  while (lastContent >= 0 && lines[lastContent].trim() === '') lastContent--;
  // Games.
  while (i < lines.length) {
    const line = lines[i].trim();
    if (!GAME_LINE.test(line)) {
      i++;
      continue;
    }
    const gameLine = i + 1;
    const score = i + 1 < lines.length ? readScoreLine(lines[i + 1]) : null;
    if (!score) {
      if (trace.firstDropped === undefined) {
        const num = /^game\s+(\d+)/i.exec(line);
        const gameNumber = num ? Number(num[1]) : 1;
        trace.firstDropped = { gameLine, gameNumber, atEnd: i >= lastContent };
      }
      i++;
      continue;
    }
    const num = /^game\s+(\d+)/i.exec(line);
    const gameNumber = num ? Number(num[1]) : 1;
    const game: Mutable<MatGame> & { turns: MatTurn[] } = {
      gameNumber,
      score1Before: score.score1,
      score2Before: score.score2,
      turns: [],
      ...(score.player1 !== '' ? { player1: score.player1 } : {}),
      ...(score.player2 !== '' ? { player2: score.player2 } : {}),
    };
    if (match.player1 === undefined && game.player1 !== undefined) match.player1 = game.player1;
    if (match.player2 === undefined && game.player2 !== undefined) match.player2 = game.player2;
    const gt: GameTrace = { gameLine, scoreLine: i + 2, turnLines: [], lastLine: i + 2 };
    i += 2;
    for (; i < lines.length; i++) {
      const raw = lines[i];
      const body = raw.trim();
      if (body === '') continue;
      if (GAME_LINE.test(body)) break;
      if (body[0] === ';' || body[0] === '#') continue;
      const paren = raw.indexOf(')');
      const rest = paren >= 0 ? raw.slice(paren + 1) : raw;
      const [left, right] = splitColumns(rest);
      const cells: [string, PlayerNumber][] = [[left, 0]];
      if (right.trim() !== '') cells.push([right, 1]);
      for (const [cellText, player] of cells) {
        const cell = readCell(cellText, player);
        if (cell.kind === 'none') continue;
        gt.lastLine = i + 1;
        if (cell.kind === 'win') {
          game.winnerPlayer = player;
          game.pointsWon = cell.points;
          gt.winLine = i + 1;
          continue;
        }
        game.turns.push(cell.turn);
        gt.turnLines.push(i + 1);
        if (cell.win !== undefined) {
          game.winnerPlayer = player;
          game.pointsWon = cell.win;
          gt.winLine = i + 1;
        }
      }
    }
    games.push(game);
    trace.games.push(gt);
  }
  match.games = games;
  return { match, trace };
};

/** Reads .mat text into a match; never throws, skips what it does not recognise. */
export const readMat = (text: string): MatMatch => readMatTraced(text).match;
