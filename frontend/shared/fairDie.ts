// The local fair die: faces from the platform's secure random source, one
// byte per draw. A byte maps to a face by `dieFromByte`, the same rule the
// peer's mutual roll applies to its digest bytes.

/** 256 - 256 mod 6: the bytes below it split evenly over the six faces. */
export const ACCEPT_BOUND = 252;

/**
 * The face of one random byte, or undefined for the four bytes (252-255)
 * that would bias faces 1 to 4 if they were folded in by modulo.
 */
export const dieFromByte = (byte: number): number | undefined => {
  if (!Number.isInteger(byte) || byte < 0 || byte > 255)
    throw new RangeError(`Expected a byte (integer 0-255), got ${byte}.`);
  return byte < ACCEPT_BOUND ? (byte % 6) + 1 : undefined;
};

/** Fills the buffer with random bytes; Web Crypto in the page. */
export type RandomFill = (buffer: Uint8Array<ArrayBuffer>) => void;

const cryptoFill: RandomFill = (buffer) => {
  globalThis.crypto.getRandomValues(buffer);
};

export class FairDie {
  // Made once and refilled on every draw: a roll allocates nothing.
  private readonly buffer = new Uint8Array(new ArrayBuffer(1));

  constructor(private readonly fill: RandomFill = cryptoFill) {}

  /** One face, 1 to 6; draws again for as long as the source gives rejected bytes. */
  rollDie(): number {
    for (;;) {
      this.fill(this.buffer);
      const face = dieFromByte(this.buffer[0]!);
      if (face !== undefined) return face;
    }
  }
}

/** Where a local match gets its dice: two faces per roll, first die first. */
export interface DiceSource {
  roll(rollNumber: number): Promise<number[]>;
}
