// Loaded into a page served by the real host: the review's check of a dice
// record timed in the browser's own crypto, beside the bare digests of it.
import { verifyDiceRecord } from '../peer/diceCheck';
import { bareDigests, honestRecord } from '../peer/testing/rollRecord';

const probe = {
  /** Milliseconds of each of `rounds` checks of a `count`-roll record, and of its bare digests. */
  async time(count: number, rounds: number): Promise<{ verify: number[]; anchor: number[] }> {
    const { record, played } = await honestRecord(count);
    const verify: number[] = [];
    const anchor: number[] = [];
    for (let i = 0; i < rounds; i++) {
      let t0 = performance.now();
      const result = await verifyDiceRecord(played, record);
      verify.push(performance.now() - t0);
      if (result.standing !== 'verified') throw new Error(`the record did not verify: ${result.standing}`);
      t0 = performance.now();
      await bareDigests(record);
      anchor.push(performance.now() - t0);
    }
    return { verify, anchor };
  },
};

(window as unknown as { __dice: typeof probe }).__dice = probe;
