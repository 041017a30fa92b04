// The check of a peer match's dice record: every roll recomputed from the two
// entropies that opened it, and the rolls the board played matched against
// the recorded ones. It says what holds; it cannot say whether anyone was
// helped while they played.
import type { DiceRecord } from '../archive/diceRecord';
import { SCHEME, commitmentFor, deriveDice, isValidMatchId, type Seat } from './mutualRoll';

export interface TranscriptCheck {
  schemeRecognised: boolean;
  matchIdValid: boolean;
  rolls: { nonce: number; commitmentsMatch: boolean; diceMatch: boolean; ok: boolean }[];
  abandonedBy: Seat[];
  ok: boolean;
}

export type DiceFault =
  | { fault: 'unknown-scheme' }
  | { fault: 'bad-match-id' }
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
    };
  const check = await verifyTranscript(record);
  const faults: DiceFault[] = [];
  if (!check.schemeRecognised) faults.push({ fault: 'unknown-scheme' });
  if (!check.matchIdValid) faults.push({ fault: 'bad-match-id' });
  for (const r of check.rolls) if (!r.ok) faults.push({ fault: 'roll-does-not-verify', nonce: r.nonce });

  const recorded = [...record.rolls].sort((a, b) => a.nonce - b.nonce);
  let at = 0;
  for (const game of played) {
    for (let i = 0; i < game.length; i++) {
      const roll: [number, number] = [game[i]![0], game[i]![1]];
      const key = keyOf(roll);
      // Equal dice at the opening are rolled again: those attempts are in
      // the record but never on the board.
      if (i === 0)
        while (at < recorded.length && isDouble(recorded[at]!.dice) && keyOf(recorded[at]!.dice) !== key) at++;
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
  return {
    standing: faults.length === 0 ? 'verified' : 'failed',
    scheme: record.scheme,
    matchId: record.matchId,
    rollsPlayed,
    rollsRecorded: record.rolls.length,
    faults,
    abandonedBy: check.abandonedBy,
  };
};

const isDouble = (dice: readonly number[]): boolean => dice.length === 2 && dice[0] === dice[1];

const faces = (dice: readonly number[]): string => dice.join('-');

export const faultText = (f: DiceFault): string => {
  switch (f.fault) {
    case 'unknown-scheme':
      return 'The record names a scheme this version does not know, so nothing in it could be recomputed.';
    case 'bad-match-id':
      return "The record's match id is not a shape this scheme allows.";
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
