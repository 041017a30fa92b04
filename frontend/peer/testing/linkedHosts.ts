// Two peer hosts joined in memory, for tests of what runs over the link.
import { vi } from 'vitest';
import { PeerMatchClient, type PeerHost } from '../matchClient';
import { deriveDice } from '../mutualRoll';

export const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e';

// Two hosts joined by an in-memory link: a line sent on one arrives, a task
// later, on the other; `inject` hands a side a line as if the other sent it.
export function linkedHosts() {
  type Handlers = {
    message?: (l: string) => void;
    connected?: (p: { address: string; hosting: boolean }) => void;
    disconnected?: (r: string) => void;
  };
  const h: [Handlers, Handlers] = [{}, {}];
  let offering = false;
  const sent: [string[], string[]] = [[], []];
  // The lines of each send call, one list a call.
  const calls: [string[][], string[][]] = [[], []];
  const make = (me: 0 | 1): PeerHost => {
    const other = (1 - me) as 0 | 1;
    return {
      offer: async () => ((offering = true), { port: 47800, addresses: ['127.0.0.1:47800'] }),
      join: async () => {
        if (!offering) throw new Error('Nothing is offering a match at 127.0.0.1.');
        setTimeout(() => {
          h[other].connected?.({ address: '127.0.0.1:50000', hosting: true });
          h[me].connected?.({ address: '127.0.0.1:47800', hosting: false });
        });
      },
      // Several lines of one call arrive one after the other, as the host's
      // reader hands them on.
      send: async (lines) => {
        const each = typeof lines === 'string' ? [lines] : [...lines];
        sent[me].push(...each);
        calls[me].push(each);
        setTimeout(() => each.forEach((line) => h[other].message?.(line)));
      },
      disconnect: async () => {
        setTimeout(() => h[other].disconnected?.('the other player closed the connection'));
      },
      onMessage: async (f) => ((h[me].message = f), () => (h[me].message = undefined)),
      onConnected: async (f) => ((h[me].connected = f), () => (h[me].connected = undefined)),
      onDisconnected: async (f) => ((h[me].disconnected = f), () => (h[me].disconnected = undefined)),
    };
  };
  return {
    hosts: [make(0), make(1)] as const,
    inject: (side: 0 | 1, line: string) => h[side].message?.(line),
    sent,
    calls,
  };
}

export async function agreedPair(matchId = UUID, names: [string, string] = ['  Ann  ', ' ']) {
  const link = linkedHosts();
  const ended: string[][] = [[], []];
  const ann = new PeerMatchClient({ localName: names[0], host: link.hosts[0], onEnded: (r) => ended[0]!.push(r) });
  const ben = new PeerMatchClient({ localName: names[1], host: link.hosts[1], onEnded: (r) => ended[1]!.push(r) });
  await ann.offer();
  const [a, b] = await Promise.all([ann.awaitGuest(matchId, 3), ben.join('127.0.0.1')]);
  return { link, ann, ben, a, b, ended };
}

/**
 * Makes every entropy drawn from now on one repeated byte, chosen so that
 * roll 0 of match `matchId` gives dice that `wins` (first die Bottom's):
 * both seats draw the same, so the opening is known. Gives the undo.
 */
export async function fixedOpening(
  wins: (bottom: number, top: number) => boolean,
  matchId = UUID,
): Promise<() => void> {
  for (let byte = 0; byte < 256; byte++) {
    const entropy = byte.toString(16).padStart(2, '0').repeat(32);
    const [a, b] = await deriveDice(matchId, 0, entropy, entropy);
    if (!wins(a!, b!)) continue;
    const spy = vi
      .spyOn(globalThis.crypto, 'getRandomValues')
      .mockImplementation((buffer: ArrayBufferView<ArrayBuffer>) => {
        new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength).fill(byte);
        return buffer;
      });
    return () => spy.mockRestore();
  }
  throw new Error('no byte makes that opening');
}
