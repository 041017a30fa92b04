import { describe, expect, test } from 'vitest';
import type { DiceRecord, FinishedRoll } from '../shared/diceRecord';
import { faultText, notPlayedText, playedRollsByGame, readDiceRecord, verifyDiceRecord } from './diceCheck';
import { SCHEME, commitmentFor, deriveDice } from './mutualRoll';

const MATCH = '0f8fad5b-d9cb-469f-a165-70867728950e';
const hex = (n: number, seat: number) => (n * 2 + seat).toString(16).padStart(2, '0').repeat(32);

const rollOf = async (nonce: number, entropyIndex = nonce): Promise<FinishedRoll> => {
  const one = hex(entropyIndex, 0);
  const two = hex(entropyIndex, 1);
  return {
    nonce,
    commitments: {
      one: await commitmentFor(MATCH, nonce, 'one', one),
      two: await commitmentFor(MATCH, nonce, 'two', two),
    },
    entropy: { one, two },
    dice: await deriveDice(MATCH, nonce, one, two),
  };
};

/** Rolls 0..n-1, the first of them a double when asked (entropies searched until one gives it). */
const rollsOf = async (n: number, openingDouble = false): Promise<FinishedRoll[]> => {
  const rolls: FinishedRoll[] = [];
  let e = 0;
  for (let nonce = 0; nonce < n; nonce++) {
    let roll = await rollOf(nonce, e++);
    while ((roll.dice[0] === roll.dice[1]) !== (openingDouble && nonce === 0)) roll = await rollOf(nonce, e++);
    rolls.push(roll);
  }
  return rolls;
};

const recordOf = (rolls: FinishedRoll[], over: Partial<DiceRecord> = {}): DiceRecord => ({
  scheme: SCHEME,
  commitmentHash: 'SHA-256',
  rollHmac: 'HMAC-SHA256',
  matchId: MATCH,
  dicePerRoll: 2,
  rolls,
  ...over,
});
const pair = (r: FinishedRoll): [number, number] => [r.dice[0]!, r.dice[1]!];

describe('verifyDiceRecord', () => {
  test('passes a record whose rolls the board played, in either order of the faces, across games', async () => {
    const rolls = await rollsOf(5);
    const played = [[pair(rolls[0]!), pair(rolls[1]!).reverse() as [number, number]], rolls.slice(2).map(pair)];
    const check = await verifyDiceRecord(played, recordOf(rolls));
    expect(check).toEqual({
      standing: 'verified',
      scheme: SCHEME,
      matchId: MATCH,
      rollsPlayed: 5,
      rollsRecorded: 5,
      faults: [],
      abandonedBy: [],
      notPlayed: [],
    });
  });

  test('skips an opening double that was rolled again, and names it and a last roll never played', async () => {
    const rolls = await rollsOf(4, true);
    const check = await verifyDiceRecord([rolls.slice(1, 3).map(pair)], recordOf(rolls));
    expect([check.standing, check.rollsPlayed, check.rollsRecorded]).toEqual(['verified', 2, 4]);
    expect(check.notPlayed).toEqual([
      { nonce: 0, why: 'rerolled' },
      { nonce: 3, why: 'after-last-play' },
    ]);
    expect(notPlayedText(check)).toBe(
      'The record holds 4 rolls. Roll 0 was an opening of equal dice, rolled again. ' +
        'Roll 3 was rolled after the last play and never played.',
    );
    const all = await verifyDiceRecord([rolls.slice(1).map(pair)], recordOf(rolls));
    expect(
      notPlayedText({ ...all, rollsRecorded: 9, notPlayed: [0, 4, 7].map((nonce) => ({ nonce, why: 'rerolled' })) }),
    ).toBe('The record holds 9 rolls. Rolls 0, 4 and 7 were openings of equal dice, rolled again.');
    expect(notPlayedText(all)).toBe('The record holds 4 rolls. Roll 0 was an opening of equal dice, rolled again.');
  });

  test.each([
    [
      'one edited digit of an entropy',
      (r: FinishedRoll[]) =>
        recordOf(
          r.map((x, i) =>
            i === 1
              ? {
                  ...x,
                  entropy: { ...x.entropy, two: (x.entropy.two[0] === '0' ? '1' : '0') + x.entropy.two.slice(1) },
                }
              : x,
          ),
        ),
      (r: FinishedRoll[]) => [r.map(pair)],
      ['Roll 1 does not recompute from the entropy it was opened with.'],
    ],
    [
      'a board roll the record does not hold',
      (r: FinishedRoll[]) => recordOf(r),
      (r: FinishedRoll[]) => [
        [pair(r[0]!), [(pair(r[1]!)[0] % 6) + 1, pair(r[1]!)[1]] as [number, number], pair(r[2]!)],
      ],
      (r: FinishedRoll[]) => [
        `Roll 1: the board played ${(r[1]!.dice[0]! % 6) + 1}-${r[1]!.dice[1]}, the record holds ${r[1]!.dice.join('-')}.`,
      ],
    ],
    [
      'more rolls on the board than in the record, once per game that runs short',
      (r: FinishedRoll[]) => recordOf(r.slice(0, 2)),
      (r: FinishedRoll[]) => [[pair(r[0]!), pair(r[1]!), pair(r[2]!), pair(r[2]!)], [pair(r[2]!)]],
      (r: FinishedRoll[]) => [
        `The match played ${r[2]!.dice.join('-')} with no roll in the record to answer for it.`,
        `The match played ${r[2]!.dice.join('-')} with no roll in the record to answer for it.`,
      ],
    ],
    [
      'an unknown scheme and a malformed match id, nothing recomputed',
      (r: FinishedRoll[]) =>
        recordOf(
          r.map((x) => ({ ...x, dice: [6, 6] })),
          { scheme: 'other.v1', matchId: 'not a match id' },
        ),
      (r: FinishedRoll[]) => [
        [
          [6, 6],
          [6, 6],
          [6, 6],
        ] as [number, number][],
      ],
      [
        'The record names a scheme this version does not know, so nothing in it could be recomputed.',
        "The record's match id is not a shape this scheme allows.",
      ],
    ],
  ])('fails %s', async (_, record, played, texts) => {
    const rolls = await rollsOf(3);
    const check = await verifyDiceRecord(played(rolls), record(rolls));
    expect(check.standing).toBe('failed');
    expect(check.faults.map(faultText)).toEqual(typeof texts === 'function' ? texts(rolls) : texts);
  });

  // Records tampered with after the match: each fails with a text that says what is wrong with it.
  const nonces = (r: FinishedRoll[], order: number[]) => order.map((i) => r[i]!);
  test.each<[string, (r: FinishedRoll[]) => DiceRecord, string]>([
    [
      'a commitment hash other than SHA-256',
      (r) => recordOf(r, { commitmentHash: 'SHA-255' }),
      'The record says its commitments use "SHA-255"; this scheme\'s use SHA-256.',
    ],
    [
      'a roll HMAC other than HMAC-SHA256',
      (r) => recordOf(r, { rollHmac: 'HMAC-MD5' }),
      'The record says its dice come from "HMAC-MD5"; this scheme\'s come from HMAC-SHA256.',
    ],
    [
      'no commitment hash',
      (r) => {
        const { commitmentHash: _, ...rest } = recordOf(r);
        return rest as DiceRecord;
      },
      "The record does not say which hash its commitments use; this scheme's use SHA-256.",
    ],
    [
      'no roll HMAC',
      (r) => {
        const { rollHmac: _, ...rest } = recordOf(r);
        return rest as DiceRecord;
      },
      "The record does not say what its dice come from; this scheme's come from HMAC-SHA256.",
    ],
    [
      'a die face raised by 2^32',
      (r) => recordOf(r.map((x, i) => (i === 1 ? { ...x, dice: [x.dice[0]! + 2 ** 32, x.dice[1]!] } : x))),
      'Roll 1 holds the die face %face, which no die shows.',
    ],
    [
      'a roll replayed',
      (r) => recordOf(nonces(r, [0, 1, 1, 2])),
      'A roll is numbered 1 where roll 2 belongs: a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.',
    ],
    [
      'rolls out of order',
      (r) => recordOf(nonces(r, [0, 2, 1])),
      'A roll is numbered 2 where roll 1 belongs: a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.',
    ],
    [
      'the first roll dropped',
      (r) => recordOf(nonces(r, [1, 2])),
      'A roll is numbered 1 where roll 0 belongs: a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.',
    ],
    [
      'a gap before the last roll',
      (r) => recordOf([...nonces(r, [0, 1]), { ...r[2]!, nonce: 3 }]),
      'A roll is numbered 3 where roll 2 belongs: a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.',
    ],
    [
      'an unfinished roll numbered past the next',
      (r) => recordOf(r, { unfinished: { nonce: 4, commitments: {}, entropy: {} } }),
      'The unfinished roll is numbered 4 where roll 3 belongs: a match records its rolls as 0, 1, 2, … with none repeated, moved or left out.',
    ],
  ])('fails a record with %s', async (_, tamper, text) => {
    const rolls = await rollsOf(3);
    const record = tamper(rolls);
    const check = await verifyDiceRecord([rolls.map(pair)], record);
    expect(check.standing).toBe('failed');
    expect(check.faults.map(faultText)).toContain(text.replace('%face', String(rolls[1]!.dice[0]! + 2 ** 32)));
  });

  test.each([
    ['a second rolls key at the end', (t: string) => `${t.slice(0, -1)},"rolls":[]}`, 'rolls'],
    ['a key given twice in a roll', (t: string) => t.replace('"dice":[', '"dice":[1,2],"dice":['), 'dice'],
    ['a key spelt with an escape', (t: string) => `${t.slice(0, -1)},"\\u0072olls":[]}`, 'rolls'],
  ])('reads no record from a text with %s', async (_, edit, key) => {
    const text = JSON.stringify(recordOf(await rollsOf(2)));
    expect(() => readDiceRecord(edit(text))).toThrow(
      `The dice record names "${key}" twice in one object, so it reads two ways.`,
    );
  });

  test('reads a record that names each key once, whatever its strings hold', async () => {
    const record = recordOf(await rollsOf(2), { scheme: 'odd "one", {"one": [1]}\\' });
    expect(readDiceRecord(JSON.stringify(record, null, 2))).toEqual(record);
    expect(() => readDiceRecord('{"rolls":')).toThrow(/^The dice record is not JSON: /);
    expect(() => readDiceRecord('[]')).toThrow('A dice record is a JSON object with a list of rolls.');
  });

  test.each([
    ['only seat one opened', { one: 'a'.repeat(64) }, ['two']],
    ['neither opened', {}, []],
  ])('names who left the last roll sealed when %s', async (_, entropy, abandonedBy) => {
    const rolls = await rollsOf(1);
    const unfinished = { nonce: 1, commitments: { one: 'b'.repeat(64), two: 'c'.repeat(64) }, entropy };
    const check = await verifyDiceRecord([rolls.map(pair)], recordOf(rolls, { unfinished }));
    expect([check.standing, check.abandonedBy]).toEqual(['verified', abandonedBy]);
  });

  test('has nothing to check without a record, and throws on entropy that is no hexadecimal', async () => {
    expect(await verifyDiceRecord([[[3, 1]]], null)).toMatchObject({ standing: 'uncheckable', rollsPlayed: 1 });
    const [roll] = await rollsOf(1);
    await expect(
      verifyDiceRecord([[pair(roll!)]], recordOf([{ ...roll!, entropy: { ...roll!.entropy, one: 'zz'.repeat(32) } }])),
    ).rejects.toThrow();
  });

  test('reads the played rolls of a review, leaving out turns without dice', () => {
    const games = [{ turns: [{ die1: 3, die2: 1 }, { die1: 0, die2: 0 }, {}, { die1: 6, die2: 6 }] }, { turns: [] }];
    expect(playedRollsByGame({ games })).toEqual([
      [
        [3, 1],
        [6, 6],
      ],
      [],
    ]);
  });
});
