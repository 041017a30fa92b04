// The dice record of a match played against a person over a link: every roll
// was committed to by both seats before either revealed, and the record keeps
// what it takes to recompute each roll. The store keeps it as one transcript
// row and one row per roll.

export interface SeatValues {
  readonly one?: string;
  readonly two?: string;
}

export interface FinishedRoll {
  readonly nonce: number;
  readonly commitments: { readonly one: string; readonly two: string };
  readonly entropy: { readonly one: string; readonly two: string };
  readonly dice: readonly number[];
}

export interface UnfinishedRoll {
  readonly nonce: number;
  readonly commitments: SeatValues;
  readonly entropy: SeatValues;
}

export interface DiceRecord {
  readonly scheme: string;
  readonly commitmentHash: string;
  readonly rollHmac: string;
  readonly matchId: string;
  readonly dicePerRoll: number;
  readonly rolls: readonly FinishedRoll[];
  readonly unfinished?: UnfinishedRoll;
}

export interface DiceTranscriptRow {
  readonly scheme: string;
  readonly commitment_hash: string;
  readonly roll_hmac: string;
  readonly dice_per_roll: number;
}

export interface DiceRollRow {
  readonly nonce: number;
  readonly seat_one_commitment: string | null;
  readonly seat_two_commitment: string | null;
  readonly seat_one_entropy: string | null;
  readonly seat_two_entropy: string | null;
  readonly dice: number[] | null;
}

const rollRow = (nonce: number, c: SeatValues, e: SeatValues, dice: number[] | null): DiceRollRow => ({
  nonce,
  seat_one_commitment: c.one ?? null,
  seat_two_commitment: c.two ?? null,
  seat_one_entropy: e.one ?? null,
  seat_two_entropy: e.two ?? null,
  dice,
});

export const diceRecordToRows = (record: DiceRecord): { transcript: DiceTranscriptRow; rolls: DiceRollRow[] } => {
  const rolls = record.rolls.map((r) => rollRow(r.nonce, r.commitments, r.entropy, [...r.dice]));
  const u = record.unfinished;
  if (u) rolls.push(rollRow(u.nonce, u.commitments, u.entropy, null));
  return {
    transcript: {
      scheme: record.scheme,
      commitment_hash: record.commitmentHash,
      roll_hmac: record.rollHmac,
      dice_per_roll: record.dicePerRoll,
    },
    rolls,
  };
};

const seatValues = (one: string | null | undefined, two: string | null | undefined): SeatValues => ({
  ...(one != null ? { one } : {}),
  ...(two != null ? { two } : {}),
});

export const diceRecordFromRows = (
  transcript: DiceTranscriptRow,
  rows: readonly DiceRollRow[],
  matchId: string,
): DiceRecord => {
  const sorted = [...rows].sort((a, b) => a.nonce - b.nonce);
  const rolls: FinishedRoll[] = [];
  let unfinished: UnfinishedRoll | undefined;
  sorted.forEach((r, i) => {
    const finished = r.seat_one_entropy != null && r.seat_two_entropy != null && Array.isArray(r.dice);
    if (finished) {
      rolls.push({
        nonce: r.nonce,
        commitments: { one: r.seat_one_commitment ?? '', two: r.seat_two_commitment ?? '' },
        entropy: { one: r.seat_one_entropy!, two: r.seat_two_entropy! },
        dice: [...r.dice!],
      });
      return;
    }
    if (i !== sorted.length - 1)
      throw new Error(
        `Roll ${r.nonce} was never finished, but it is not the last roll — play cannot continue past a roll ` +
          'that produced no dice, so this record is damaged.',
      );
    unfinished = {
      nonce: r.nonce,
      commitments: seatValues(r.seat_one_commitment, r.seat_two_commitment),
      entropy: seatValues(r.seat_one_entropy, r.seat_two_entropy),
    };
  });
  return {
    scheme: transcript.scheme,
    commitmentHash: transcript.commitment_hash,
    rollHmac: transcript.roll_hmac,
    matchId,
    dicePerRoll: transcript.dice_per_roll,
    rolls,
    ...(unfinished ? { unfinished } : {}),
  };
};
