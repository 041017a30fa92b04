// verifyDiceRecord of a 1,000-roll match, beside the floor it cannot go
// under: the same two commitments and the HMAC key of each roll made with
// crypto.subtle alone, no checking.
import { bench, describe } from 'vitest';
import type { DiceRecord, FinishedRoll } from '../archive/diceRecord';
import { verifyDiceRecord } from './diceCheck';
import { COMMITMENT_HASH, ROLL_HMAC, SCHEME, commitmentFor, deriveDice, freshEntropy } from './mutualRoll';

const MATCH = '0f8fad5b-d9cb-469f-a165-70867728950e';
const ROLLS = 1000;

const rolls: FinishedRoll[] = [];
for (let nonce = 0; nonce < ROLLS; nonce++) {
  const one = freshEntropy();
  const two = freshEntropy();
  rolls.push({
    nonce,
    commitments: {
      one: await commitmentFor(MATCH, nonce, 'one', one),
      two: await commitmentFor(MATCH, nonce, 'two', two),
    },
    entropy: { one, two },
    dice: await deriveDice(MATCH, nonce, one, two),
  });
}
const record: DiceRecord = {
  scheme: SCHEME,
  commitmentHash: COMMITMENT_HASH,
  rollHmac: ROLL_HMAC,
  matchId: MATCH,
  dicePerRoll: 2,
  rolls,
};
// One game holding every roll: the first roll of a game skips recorded
// doubles, so a game starts wherever the record holds no double first.
const played = [rolls.map((r) => [r.dice[0]!, r.dice[1]!] as [number, number])];

const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!.map((h) => parseInt(h, 16)));
const text = new TextEncoder();

describe('dice record of 1,000 rolls', () => {
  bench('verifyDiceRecord', async () => {
    const result = await verifyDiceRecord(played, record);
    if (result.standing !== 'verified')
      throw new Error(`the record did not verify: ${JSON.stringify(result.faults[0])}`);
  });
  bench('anchor: the digests and one HMAC block per roll, unchecked', async () => {
    for (const r of rolls) {
      const key = new Uint8Array([...bytes(r.entropy.one), ...bytes(r.entropy.two)]);
      const hmac = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
      await Promise.all([
        crypto.subtle.digest('SHA-256', text.encode(`${SCHEME}:${MATCH}:${r.nonce}:one:${r.entropy.one}`)),
        crypto.subtle.digest('SHA-256', text.encode(`${SCHEME}:${MATCH}:${r.nonce}:two:${r.entropy.two}`)),
        crypto.subtle.sign('HMAC', hmac, text.encode(`${MATCH}:${r.nonce}:0`)),
      ]);
    }
  });
});
