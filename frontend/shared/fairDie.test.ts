import { describe, expect, test } from 'vitest';
import { FairDie, dieFromByte } from './fairDie';

describe('dieFromByte', () => {
  test('every byte value: each face 42 times over the accepted bytes, none for the rest', () => {
    const counts = [0, 0, 0, 0, 0, 0, 0];
    const rejected: number[] = [];
    for (let byte = 0; byte <= 255; byte++) {
      const face = dieFromByte(byte);
      if (face === undefined) rejected.push(byte);
      else counts[face]!++;
    }
    expect(counts.slice(1)).toEqual([42, 42, 42, 42, 42, 42]);
    expect(rejected).toEqual([252, 253, 254, 255]);
  });

  test.each([
    [0, 1],
    [5, 6],
    [6, 1],
    [251, 6],
  ])('byte %i gives face %i', (byte, face) => {
    expect(dieFromByte(byte)).toBe(face);
  });

  test.each([-1, 256, 2.5, Number.NaN])('refuses %s with a range error naming it', (value) => {
    expect(() => dieFromByte(value)).toThrow(RangeError);
    expect(() => dieFromByte(value)).toThrow(`Expected a byte (integer 0-255), got ${value}.`);
  });
});

describe('FairDie', () => {
  const scripted = (bytes: number[]) => {
    const seen: Uint8Array[] = [];
    let i = 0;
    const die = new FairDie((buffer) => {
      seen.push(buffer);
      buffer[0] = bytes[i++]!;
    });
    return { die, seen, draws: () => i };
  };

  test('draws again past rejected bytes, reusing its one buffer', () => {
    const { die, seen, draws } = scripted([255, 255, 252, 3, 200]);
    expect(die.rollDie()).toBe(4);
    expect(draws()).toBe(4);
    expect(die.rollDie()).toBe(3);
    expect(new Set(seen).size).toBe(1);
    expect(seen[0]!.length).toBe(1);
  });

  test('the secure source gives faces 1 to 6', () => {
    const die = new FairDie();
    for (let i = 0; i < 200; i++) expect([1, 2, 3, 4, 5, 6]).toContain(die.rollDie());
  });
});
