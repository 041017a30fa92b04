// GNU Backgammon position and match identifiers, bit for bit, so that other
// programs read ours and we read theirs.
import { CHECKERS_PER_SIDE, emptyPoints } from './position';
import { err, ok, unwrap } from './result';
import type {
  CubeOwner,
  DecodedMatchId,
  ModelError,
  Points,
  Position,
  PositionIds,
  Result,
  Side,
  Slot,
  WinType,
} from './types';

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

const base64Encode = (bytes: Uint8Array): string => {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const b0 = bytes[i];
    const b1 = i + 1 < bytes.length ? bytes[i + 1] : 0;
    const b2 = i + 2 < bytes.length ? bytes[i + 2] : 0;
    out += ALPHABET[b0 >> 2];
    out += ALPHABET[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < bytes.length ? ALPHABET[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < bytes.length ? ALPHABET[b2 & 63] : '=';
  }
  return out;
};

/** Decodes padded base64; answers the index of the first bad character on failure. */
const base64Decode = (text: string): { bytes: Uint8Array } | { badAt: number } => {
  let end = text.length;
  while (end > 0 && text[end - 1] === '=' && text.length - end < 2) end--;
  if (text.length % 4 !== 0) return { badAt: text.length };
  const out = new Uint8Array(Math.floor((end * 6) / 8));
  let n = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? DECODE[c] : -1;
    if (v < 0) return { badAt: i };
    acc = ((acc << 6) | v) & 0xffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (acc >> bits) & 0xff;
    }
  }
  return { bytes: out };
};

class BitWriter {
  readonly bytes: Uint8Array;
  private pos = 0;
  constructor(size: number) {
    this.bytes = new Uint8Array(size);
  }
  put(value: number, width: number): void {
    for (let k = 0; k < width; k++) {
      if (this.pos >= this.bytes.length * 8) return;
      if ((value >> k) & 1) this.bytes[this.pos >> 3] |= 1 << (this.pos & 7);
      this.pos++;
    }
  }
}

const bitAt = (bytes: Uint8Array, k: number): number => (bytes[k >> 3] >> (k & 7)) & 1;

const readBits = (bytes: Uint8Array, start: number, width: number): number => {
  let v = 0;
  for (let k = 0; k < width; k++) v |= bitAt(bytes, start + k) << k;
  return v;
};

const countOn = (points: Points, slot: number, side: Side): number => {
  const s = points[slot];
  return s && s.owner === side ? s.count : 0;
};

/** The 14-character position identifier, seen from the side on roll. */
export const encodePositionId = (points: Points, onRoll: Side): string => {
  const bytes = new Uint8Array(10);
  let k = 0;
  for (let row = 0; row < 2; row++) {
    const player: Side = (row === 1) === (onRoll === 'bottom') ? 'bottom' : 'top';
    for (let p = 1; p <= 25; p++) {
      const slot = p === 25 ? (player === 'bottom' ? 25 : 0) : player === 'bottom' ? p : 25 - p;
      const s = points[slot];
      const n = s && s.owner === player ? s.count : 0;
      // One 1 bit per checker, then a 0 bit; nothing past the 80 bits.
      for (let c = 0; c < n && k < 80; c++, k++) bytes[k >> 3] |= 1 << (k & 7);
      k++;
    }
  }
  return base64Encode(bytes).slice(0, 14);
};

/** The cube's value as a power of two (1 gives 0), at most 15. */
export const cubeLog = (cubeValue: number): number => {
  const v = Math.max(1, cubeValue);
  let k = 0;
  while (k < 15 && 2 ** k < v) k++;
  return k;
};

const clamp15 = (n: number): number => {
  const t = Math.trunc(n);
  return Number.isFinite(t) ? Math.min(32767, Math.max(0, t)) : 0;
};

const RESIGN_CODES: Record<WinType, number> = { none: 0, single: 1, gammon: 2, backgammon: 3 };
const RESIGN_TYPES: readonly WinType[] = ['none', 'single', 'gammon', 'backgammon'];

/** The 12-character match identifier. */
export const encodeMatchId = (position: Position): string => {
  const w = new BitWriter(9);
  const roller = position.turn === 'top' ? 1 : 0;
  const offered = position.dice.isDoubleOffered === true;
  const length = clamp15(position.matchLength);
  const crawford =
    position.crawford === true &&
    position.matchLength > 0 &&
    (position.bottomScore === position.matchLength - 1 || position.topScore === position.matchLength - 1);
  const die = (d: number) => Math.min(7, Math.max(0, Math.trunc(d) || 0));
  w.put(cubeLog(position.cubeValue), 4);
  w.put(position.cubeOwner === 'bottom' ? 0 : position.cubeOwner === 'top' ? 1 : 3, 2);
  w.put(roller, 1);
  w.put(crawford ? 1 : 0, 1);
  w.put(1, 3);
  w.put(offered ? 1 - roller : roller, 1);
  w.put(offered ? 1 : 0, 1);
  w.put(RESIGN_CODES[position.resignOffered ?? 'none'] ?? 0, 2);
  w.put(die(position.dice.die1), 3);
  w.put(die(position.dice.die2), 3);
  w.put(length, 15);
  w.put(clamp15(position.bottomScore), 15);
  w.put(clamp15(position.topScore), 15);
  return base64Encode(w.bytes);
};

export const positionIds = (position: Position): PositionIds => ({
  positionId: encodePositionId(position.points, position.turn === 'top' ? 'top' : 'bottom'),
  matchId: encodeMatchId(position),
});

const fail = (code: ModelError['code'], message: string): Result<never> => err({ code, message });

/**
 * Reads a position identifier into 26 signed counts seen from the player on
 * roll: 1-24 its own points (positive its checkers, negative the other's),
 * 25 its bar, 0 the other player's bar.
 */
export const parsePositionId = (id: string): Result<number[]> => {
  if (typeof id !== 'string') return fail('ERR_POSITION_ID_LENGTH', 'position id has wrong length 0');
  if (id.length !== 14) return fail('ERR_POSITION_ID_LENGTH', `position id has wrong length ${id.length}`);
  const decoded = base64Decode(id + '==');
  if ('badAt' in decoded) {
    return fail(
      'ERR_POSITION_ID_ALPHABET',
      `position id ${id} has a character outside the base64 alphabet at position ${decoded.badAt + 1}`,
    );
  }
  const bytes = decoded.bytes;
  const rows = [new Array<number>(25).fill(0), new Array<number>(25).fill(0)];
  let row = 0;
  let place = 0;
  for (let k = 0; k < 80; k++) {
    if (bitAt(bytes, k)) {
      if (row > 1) return fail('ERR_POSITION_ID_PAST_BOARD', `position id ${id} decodes past the board`);
      rows[row][place]++;
    } else if (row <= 1) {
      place++;
      if (place > 24) {
        place = 0;
        row++;
      }
    }
  }
  for (const r of rows) {
    if (r.reduce((a, b) => a + b, 0) > CHECKERS_PER_SIDE) {
      return fail('ERR_POSITION_ID_CHECKERS', `position id ${id} has more than 15 checkers for one side`);
    }
  }
  const [other, roller] = rows;
  const counts = new Array<number>(26).fill(0);
  for (let e = 1; e <= 24; e++) {
    const mine = roller[e - 1];
    const theirs = other[24 - e];
    if (mine !== 0 && theirs !== 0) return fail('ERR_POSITION_ID_BOTH_ON_POINT', `both players on point ${e}`);
    counts[e] = mine - theirs;
  }
  counts[25] = roller[24];
  counts[0] = other[24];
  return ok(counts);
};

/** Like `parsePositionId`, but throws the error's message. */
export const decodePositionId = (id: string): number[] => unwrap(parsePositionId(id));

const slotsFromCounts = (counts: readonly number[]): Slot[] => {
  const points = emptyPoints();
  for (let e = 1; e <= 24; e++) {
    if (counts[e] > 0) points[e] = { owner: 'bottom', count: counts[e] };
    else if (counts[e] < 0) points[e] = { owner: 'top', count: -counts[e] };
  }
  if (counts[0] > 0) points[0] = { owner: 'top', count: counts[0] };
  if (counts[25] > 0) points[25] = { owner: 'bottom', count: counts[25] };
  return points;
};

/** The board of a position identifier with the player on roll as Bottom. */
export const pointsFromPositionId = (id: string): Slot[] => slotsFromCounts(decodePositionId(id));

const swapOwner = (s: Slot): Slot =>
  s.owner === null ? s : { owner: s.owner === 'bottom' ? 'top' : 'bottom', count: s.count };

/** The same board seen from the other side, colours swapped. */
export const mirrorPoints = (points: Points): Slot[] => {
  const out = emptyPoints();
  for (let r = 1; r <= 24; r++) out[25 - r] = swapOwner(points[r]);
  const bottomBar = countOn(points, 25, 'bottom');
  const topBar = countOn(points, 0, 'top');
  if (bottomBar > 0) out[0] = { owner: 'top', count: bottomBar };
  if (topBar > 0) out[25] = { owner: 'bottom', count: topBar };
  return out;
};

/** Reads a match identifier; the bits past the 66 the format defines are ignored. */
export const parseMatchId = (id: string): Result<DecodedMatchId> => {
  if (typeof id !== 'string') return fail('ERR_MATCH_ID_LENGTH', 'match id has wrong length 0');
  if (id.length !== 12) return fail('ERR_MATCH_ID_LENGTH', `match id has wrong length ${id.length}`);
  const decoded = base64Decode(id);
  if ('badAt' in decoded) {
    return fail(
      'ERR_MATCH_ID_ALPHABET',
      `match id ${id} has a character outside the base64 alphabet at position ${decoded.badAt + 1}`,
    );
  }
  const b = decoded.bytes;
  if (b.length !== 9) return fail('ERR_MATCH_ID_BYTES', 'match id must decode to 9 bytes');
  const owner = readBits(b, 4, 2);
  const cubeOwner: CubeOwner = owner === 0 ? 'bottom' : owner === 1 ? 'top' : 'center';
  const doubleOffered = readBits(b, 12, 1) === 1;
  const toAct: Side = readBits(b, 11, 1) === 1 ? 'top' : 'bottom';
  const onRoll: Side = readBits(b, 6, 1) === 1 ? 'top' : 'bottom';
  return ok({
    cubeValue: 2 ** readBits(b, 0, 4),
    cubeOwner,
    matchLength: readBits(b, 21, 15),
    bottomScore: readBits(b, 36, 15),
    topScore: readBits(b, 51, 15),
    crawford: readBits(b, 7, 1) === 1,
    die1: readBits(b, 15, 3),
    die2: readBits(b, 18, 3),
    doubleOffered,
    resignOffered: RESIGN_TYPES[readBits(b, 13, 2)],
    turn: doubleOffered ? (toAct === 'top' ? 'bottom' : 'top') : onRoll,
  });
};

/** Like `parseMatchId`, but throws the error's message. */
export const decodeMatchId = (id: string): DecodedMatchId => unwrap(parseMatchId(id));

/**
 * A match identifier as it is sent to an engine. In a one-point match the cube
 * can never matter, and engines that read these identifiers hold its game as
 * no Crawford game: they refuse one that says otherwise, so a bot would never
 * move there. The flag is cleared in that case only; every other identifier,
 * and one that cannot be read, is given back unchanged.
 */
export const engineMatchId = (id: string): string => {
  const decoded = typeof id === 'string' && id.length === 12 ? base64Decode(id) : null;
  if (!decoded || 'badAt' in decoded || decoded.bytes.length !== 9 || readBits(decoded.bytes, 21, 15) !== 1) return id;
  // Nine bytes fill the twelve characters exactly, so with the flag already
  // clear the identifier is written back as it came.
  const bytes = decoded.bytes.slice();
  bytes[0] &= 0x7f;
  return base64Encode(bytes);
};

/** The position named by a pair of identifiers, or the reason they cannot be read. */
export const parsePositionIds = (positionId: string, matchId: string): Result<Position> => {
  const match = parseMatchId(matchId);
  if (!match.ok) return match;
  const counts = parsePositionId(positionId);
  if (!counts.ok) return counts;
  const m = match.value;
  const seen = slotsFromCounts(counts.value);
  return ok({
    points: m.turn === 'top' ? mirrorPoints(seen) : seen,
    dice: {
      die1: m.die1,
      die2: m.die2,
      needsToRoll: m.die1 === 0 && m.die2 === 0,
      movesCompleted: false,
      isDoubleOffered: m.doubleOffered,
    },
    turn: m.turn,
    cubeValue: m.cubeValue,
    cubeOwner: m.cubeOwner,
    topScore: m.topScore,
    bottomScore: m.bottomScore,
    matchLength: m.matchLength,
    crawford: m.crawford,
  });
};

/** Like `parsePositionIds`, but throws the error's message. */
export const positionFromIds = (positionId: string, matchId: string): Position =>
  unwrap(parsePositionIds(positionId, matchId));
