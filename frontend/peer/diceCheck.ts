// The check of a peer match's dice record: every roll recomputed from the two
// entropies that opened it, and the rolls the board played matched against
// the recorded ones. It says what holds; it cannot say whether anyone was
// helped while they played.
import type { DiceRecord } from '../shared/diceRecord';
import { COMMITMENT_HASH, ROLL_HMAC, SCHEME, commitmentFor, deriveDice, isValidMatchId, type Seat } from './mutualRoll';
import { failureMessage } from '../shared/failure';

export interface TranscriptCheck {
  schemeRecognised: boolean;
  matchIdValid: boolean;
  rolls: { nonce: number; commitmentsMatch: boolean; diceMatch: boolean; ok: boolean }[];
  abandonedBy: Seat[];
  ok: boolean;
}

export type DiceFault =
  | { fault: 'unknown-scheme' }
  | { fault: 'unknown-algorithm'; field: 'commitmentHash' | 'rollHmac'; declared: unknown }
  | { fault: 'bad-match-id' }
  | { fault: 'out-of-sequence'; nonce: unknown; expected: number; unfinished: boolean }
  | { fault: 'bad-face'; nonce: number; face: unknown }
  | { fault: 'roll-does-not-verify'; nonce: number }
  | { fault: 'transcript-too-short'; played: [number, number] }
  | { fault: 'dice-disagree'; nonce: number; played: [number, number]; recorded: number[] };

export interface DiceRecordCheck {
  standing: 'verified' | 'uncheckable' | 'failed';
  scheme: string | null;
  matchId: string | null;
  rollsPlayed: number;
  rollsRecorded: number;
  faults: DiceFault[];
  abandonedBy: Seat[];
  /**
   * The recorded rolls the board never played: equal dice at an opening,
   * rolled again, and rolls made after the last play (the match ended first).
   */
  notPlayed: NotPlayed[];
}

export interface NotPlayed {
  nonce: number;
  why: 'rerolled' | 'after-last-play';
}

/** The dice each game's turns rolled, in order; turns without dice (a pass, a cube action) roll none. */
export const playedRollsByGame = (review: {
  games: readonly { turns: readonly { die1?: number; die2?: number }[] }[];
}): [number, number][][] =>
  review.games.map((g) =>
    g.turns.flatMap((t) => ((t.die1 ?? 0) > 0 && (t.die2 ?? 0) > 0 ? [[t.die1!, t.die2!] as [number, number]] : [])),
  );

/** 6-3 and 3-6 are one roll: faces in ascending order. */
const keyOf = (faces: readonly number[]): string => [...faces].sort((a, b) => a - b).join('-');

export const verifyTranscript = async (record: DiceRecord): Promise<TranscriptCheck> => {
  const schemeRecognised = record.scheme === SCHEME;
  const matchIdValid = isValidMatchId(record.matchId);
  const rolls: TranscriptCheck['rolls'] = [];
  if (schemeRecognised && matchIdValid) {
    for (const roll of record.rolls) {
      const [one, two, dice] = await Promise.all([
        commitmentFor(record.matchId, roll.nonce, 'one', roll.entropy.one),
        commitmentFor(record.matchId, roll.nonce, 'two', roll.entropy.two),
        deriveDice(record.matchId, roll.nonce, roll.entropy.one, roll.entropy.two, record.dicePerRoll),
      ]);
      const commitmentsMatch = one === roll.commitments.one && two === roll.commitments.two;
      const diceMatch = dice.length === roll.dice.length && dice.every((d, i) => d === roll.dice[i]);
      rolls.push({ nonce: roll.nonce, commitmentsMatch, diceMatch, ok: commitmentsMatch && diceMatch });
    }
  }
  const u = record.unfinished;
  const abandonedBy: Seat[] =
    u?.commitments.one !== undefined && u.commitments.two !== undefined
      ? (['one', 'two'] as const).filter((seat) => u.entropy[seat] === undefined)
      : [];
  // Neither opened: nobody saw anything, so nobody walked away from a roll they disliked.
  const abandoned = abandonedBy.length === 2 ? [] : abandonedBy;
  return {
    schemeRecognised,
    matchIdValid,
    rolls,
    abandonedBy: abandoned,
    ok: schemeRecognised && matchIdValid && rolls.every((r) => r.ok),
  };
};

export const verifyDiceRecord = async (
  played: readonly (readonly [number, number])[][],
  record: DiceRecord | null | undefined,
): Promise<DiceRecordCheck> => {
  const rollsPlayed = played.reduce((n, g) => n + g.length, 0);
  if (!record)
    return {
      standing: 'uncheckable',
      scheme: null,
      matchId: null,
      rollsPlayed,
      rollsRecorded: 0,
      faults: [],
      abandonedBy: [],
      notPlayed: [],
    };
  const check = await verifyTranscript(record);
  const faults: DiceFault[] = [];
  if (!check.schemeRecognised) faults.push({ fault: 'unknown-scheme' });
  faults.push(...declarationFaults(record));
  if (!check.matchIdValid) faults.push({ fault: 'bad-match-id' });
  faults.push(...sequenceFaults(record));
  for (const r of check.rolls) if (!r.ok) faults.push({ fault: 'roll-does-not-verify', nonce: r.nonce });

  const recorded = [...record.rolls].sort((a, b) => a.nonce - b.nonce);
  const notPlayed: NotPlayed[] = [];
  let at = 0;
  for (const game of played) {
    for (let i = 0; i < game.length; i++) {
      const roll: [number, number] = [game[i]![0], game[i]![1]];
      const key = keyOf(roll);
      // Equal dice at the opening are rolled again: those attempts are in
      // the record but never on the board.
      if (i === 0)
        while (at < recorded.length && isDouble(recorded[at]!.dice) && keyOf(recorded[at]!.dice) !== key)
          notPlayed.push({ nonce: recorded[at++]!.nonce, why: 'rerolled' });
      if (at >= recorded.length) {
        faults.push({ fault: 'transcript-too-short', played: roll });
        break;
      }
      const r = recorded[at]!;
      if (keyOf(r.dice) !== key)
        faults.push({ fault: 'dice-disagree', nonce: r.nonce, played: roll, recorded: [...r.dice] });
      at++;
    }
  }
  for (const r of recorded.slice(at)) notPlayed.push({ nonce: r.nonce, why: 'after-last-play' });
  return {
    standing: faults.length === 0 ? 'verified' : 'failed',
    scheme: record.scheme,
    matchId: record.matchId,
    rollsPlayed,
    rollsRecorded: record.rolls.length,
    faults,
    abandonedBy: check.abandonedBy,
    notPlayed,
  };
};

/** A record names the algorithms it was made with; this scheme has exactly one of each. */
const declarationFaults = (record: DiceRecord): DiceFault[] =>
  (
    [
      ['commitmentHash', COMMITMENT_HASH],
      ['rollHmac', ROLL_HMAC],
    ] as const
  ).flatMap(([field, expected]) =>
    record[field] === expected ? [] : [{ fault: 'unknown-algorithm' as const, field, declared: record[field] }],
  );

const isFace = (face: unknown): boolean => Number.isInteger(face) && (face as number) >= 1 && (face as number) <= 6;

/**
 * A match numbers its rolls 0, 1, 2, … and records every one of them, so a
 * record whose rolls count any other way had rolls replayed, moved or left
 * out. Only the first break is named: every roll after it would break too.
 */
const sequenceFaults = (record: DiceRecord): DiceFault[] => {
  const faults: DiceFault[] = [];
  const broken = record.rolls.findIndex((r, i) => r.nonce !== i);
  if (broken >= 0)
    faults.push({ fault: 'out-of-sequence', nonce: record.rolls[broken]!.nonce, expected: broken, unfinished: false });
  else if (record.unfinished && record.unfinished.nonce !== record.rolls.length)
    faults.push({
      fault: 'out-of-sequence',
      nonce: record.unfinished.nonce,
      expected: record.rolls.length,
      unfinished: true,
    });
  for (const r of record.rolls) {
    const face = r.dice.find((f) => !isFace(f));
    if (face !== undefined || r.dice.length === 0) faults.push({ fault: 'bad-face', nonce: r.nonce, face });
  }
  return faults;
};

/**
 * The record in a file: JSON that names every key once. A reader that keeps
 * the first of two equal keys and one that keeps the last would see two
 * different records, so a record that can be read two ways is read no way.
 */
export const readDiceRecord = (text: string): DiceRecord => {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`The dice record is not JSON: ${failureMessage(e)}`);
  }
  const twice = repeatedKey(text);
  if (twice !== undefined)
    throw new Error(`The dice record names "${twice}" twice in one object, so it reads two ways.`);
  if (typeof value !== 'object' || value === null || !Array.isArray((value as { rolls?: unknown }).rolls))
    throw new Error('A dice record is a JSON object with a list of rolls.');
  return value as DiceRecord;
};

/** The first key that an object of this (valid) JSON text names twice, compared as read. */
const repeatedKey = (text: string): string | undefined => {
  const objects: (Set<string> | null)[] = [];
  let keyNext = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
      if (keyNext) {
        const key = JSON.parse(text.slice(i, end + 1)) as string;
        const keys = objects.at(-1)!;
        if (keys.has(key)) return key;
        keys.add(key);
        keyNext = false;
      }
      i = end;
    } else if (c === '{') {
      objects.push(new Set());
      keyNext = true;
    } else if (c === '[') {
      objects.push(null);
    } else if (c === '}' || c === ']') {
      objects.pop();
    } else if (c === ',') {
      keyNext = objects.at(-1) != null;
    }
  }
  return undefined;
};

const isDouble = (dice: readonly number[]): boolean => dice.length === 2 && dice[0] === dice[1];

const faces = (dice: readonly number[]): string => dice.join('-');

export const faultText = (f: DiceFault): string => {
  switch (f.fault) {
    case 'unknown-scheme':
      return 'The record names a scheme this version does not know, so nothing in it could be recomputed.';
    case 'bad-match-id':
      return "The record's match id is not a shape this scheme allows.";
    case 'unknown-algorithm':
      if (f.field === 'commitmentHash')
        return f.declared === undefined
          ? `The record does not say which hash its commitments use; this scheme's use ${COMMITMENT_HASH}.`
          : `The record says its commitments use ${JSON.stringify(f.declared)}; this scheme's use ${COMMITMENT_HASH}.`;
      return f.declared === undefined
        ? `The record does not say what its dice come from; this scheme's come from ${ROLL_HMAC}.`
        : `The record says its dice come from ${JSON.stringify(f.declared)}; this scheme's come from ${ROLL_HMAC}.`;
    case 'out-of-sequence':
      return (
        `${f.unfinished ? 'The unfinished roll is' : 'A roll is'} numbered ${JSON.stringify(f.nonce)} where roll ${f.expected} belongs: ` +
        'a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.'
      );
    case 'bad-face':
      return f.face === undefined
        ? `Roll ${f.nonce} holds no dice.`
        : `Roll ${f.nonce} holds the die face ${JSON.stringify(f.face)}, which no die shows.`;
    case 'roll-does-not-verify':
      return `Roll ${f.nonce} does not recompute from the entropy it was opened with.`;
    case 'transcript-too-short':
      return `The match played ${faces(f.played)} with no roll in the record to answer for it.`;
    case 'dice-disagree':
      return `Roll ${f.nonce}: the board played ${faces(f.played)}, the record holds ${faces(f.recorded)}.`;
    default:
      return 'Something in the record does not hold up.';
  }
};

const listed = (nonces: readonly number[]): string =>
  nonces.length === 1 ? String(nonces[0]) : `${nonces.slice(0, -1).join(', ')} and ${nonces.at(-1)}`;

/**
 * Which recorded rolls the board did not play, and why, so that a count of
 * played rolls beside a longer record is not read as a roll gone missing.
 */
export const notPlayedText = (check: DiceRecordCheck): string | null => {
  if (check.notPlayed.length === 0) return null;
  const parts = [`The record holds ${check.rollsRecorded} rolls.`];
  const of = (why: NotPlayed['why']) => check.notPlayed.filter((n) => n.why === why).map((n) => n.nonce);
  const rerolled = of('rerolled');
  const after = of('after-last-play');
  if (rerolled.length === 1) parts.push(`Roll ${rerolled[0]} was an opening of equal dice, rolled again.`);
  else if (rerolled.length > 1) parts.push(`Rolls ${listed(rerolled)} were openings of equal dice, rolled again.`);
  if (after.length === 1) parts.push(`Roll ${after[0]} was rolled after the last play and never played.`);
  else if (after.length > 1) parts.push(`Rolls ${listed(after)} were rolled after the last play and never played.`);
  return parts.join(' ');
};
