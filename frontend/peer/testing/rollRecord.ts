// A dice record of many honest rolls for the benchmarks, made with the same
// crypto the page uses, and the bare work of checking it: the two digests and
// one HMAC block per roll, nothing compared.
import type { DiceRecord, FinishedRoll } from '../../shared/diceRecord';
import { COMMITMENT_HASH, ROLL_HMAC, SCHEME, commitmentFor, deriveDice, freshEntropy } from '../mutualRoll';

export const BENCH_MATCH = '0f8fad5b-d9cb-469f-a165-70867728950e';

/** The record of `count` rolls, and its dice as one game holding every roll. */
export async function honestRecord(count: number): Promise<{ record: DiceRecord; played: [number, number][][] }> {
  const rolls: FinishedRoll[] = [];
  for (let nonce = 0; nonce < count; nonce++) {
    const one = freshEntropy();
    const two = freshEntropy();
    rolls.push({
      nonce,
      commitments: {
        one: await commitmentFor(BENCH_MATCH, nonce, 'one', one),
        two: await commitmentFor(BENCH_MATCH, nonce, 'two', two),
      },
      entropy: { one, two },
      dice: await deriveDice(BENCH_MATCH, nonce, one, two),
    });
  }
  const record: DiceRecord = {
    scheme: SCHEME,
    commitmentHash: COMMITMENT_HASH,
    rollHmac: ROLL_HMAC,
    matchId: BENCH_MATCH,
    dicePerRoll: 2,
    rolls,
  };
  // One game holding every roll: the first roll of a game skips recorded
  // doubles, so a game starts wherever the record holds no double first.
  return { record, played: [rolls.map((r) => [r.dice[0]!, r.dice[1]!] as [number, number])] };
}

const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!.map((h) => parseInt(h, 16)));
const text = new TextEncoder();

/** The floor a check cannot go under: each roll's digests and first HMAC block, unchecked. */
export async function bareDigests(record: DiceRecord): Promise<void> {
  for (const r of record.rolls) {
    const key = new Uint8Array([...bytes(r.entropy.one), ...bytes(r.entropy.two)]);
    const hmac = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    await Promise.all([
      crypto.subtle.digest('SHA-256', text.encode(`${SCHEME}:${record.matchId}:${r.nonce}:one:${r.entropy.one}`)),
      crypto.subtle.digest('SHA-256', text.encode(`${SCHEME}:${record.matchId}:${r.nonce}:two:${r.entropy.two}`)),
      crypto.subtle.sign('HMAC', hmac, text.encode(`${record.matchId}:${r.nonce}:0`)),
    ]);
  }
}
