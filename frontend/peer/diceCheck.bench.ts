// verifyDiceRecord of a 1,000-roll match, beside the floor it cannot go
// under: the same two commitments and the HMAC key of each roll made with
// crypto.subtle alone, no checking. The same figure in Chromium comes from
// e2e/peer.dice.bench.mjs.
import { bench, describe } from 'vitest';
import { verifyDiceRecord } from './diceCheck';
import { bareDigests, honestRecord } from './testing/rollRecord';

const { record, played } = await honestRecord(1000);

describe('dice record of 1,000 rolls', () => {
  bench('verifyDiceRecord', async () => {
    const result = await verifyDiceRecord(played, record);
    if (result.standing !== 'verified')
      throw new Error(`the record did not verify: ${JSON.stringify(result.faults[0])}`);
  });
  bench('anchor: the digests and one HMAC block per roll, unchecked', () => bareDigests(record));
});
