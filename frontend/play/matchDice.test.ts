import { describe, expect, test } from 'vitest';
import { MatchDice, type DiceDraw } from './matchDice';

/** A draw that answers each roll when told to, so rolls can overlap. */
const heldDraw = () => {
  const asked: { number: number; observe: boolean; answer: (dice: number[]) => void }[] = [];
  const draw: DiceDraw = (number, observe) => new Promise((answer) => asked.push({ number, observe, answer }));
  return { asked, draw };
};

describe('the dice of a match', () => {
  test('each roll asks for the next number, and the last one made is the number of the dice on the board', async () => {
    const { asked, draw } = heldDraw();
    const dice = new MatchDice(draw);
    expect([dice.lastRoll, dice.taken]).toEqual([null, 0]);
    for (const [n, pair] of [
      [0, [5, 2]],
      [1, [6, 6]],
      [2, [3, 1]],
    ] as const) {
      const rolled = dice.roll(n === 1);
      asked[n]!.answer([...pair]);
      expect(await rolled).toEqual(pair);
      expect([asked[n]!.number, asked[n]!.observe, dice.lastRoll, dice.taken]).toEqual([n, n === 1, n, n + 1]);
    }
  });

  test('a roll asked again before the first came back takes no second number', async () => {
    const { asked, draw } = heldDraw();
    const dice = new MatchDice(draw);
    const first = dice.roll();
    const again = dice.roll();
    asked[0]!.answer([4, 1]);
    asked[1]!.answer([4, 1]);
    await Promise.all([first, again]);
    expect([asked.map((a) => a.number), dice.lastRoll, dice.taken]).toEqual([[0, 0], 0, 1]);
  });

  test('another match counts from the first roll, and a roll of the old one coming back late takes none of its numbers', async () => {
    const { asked, draw } = heldDraw();
    const dice = new MatchDice(draw);
    for (let n = 0; n < 3; n++) {
      const rolled = dice.roll();
      asked[n]!.answer([2, 1]);
      await rolled;
    }
    const late = dice.roll();
    dice.reset();
    expect([dice.lastRoll, dice.taken]).toEqual([null, 0]);
    asked[3]!.answer([6, 5]);
    await late;
    expect([dice.lastRoll, dice.taken]).toEqual([null, 0]);
    const fresh = dice.roll();
    asked[4]!.answer([3, 3]);
    await fresh;
    expect([asked[4]!.number, dice.lastRoll]).toEqual([0, 0]);
  });

  test('a roll of fewer than two dice is refused with its number, and takes none', async () => {
    const dice = new MatchDice(async () => [4]);
    await expect(dice.roll()).rejects.toThrow('Roll 0 came back with 1 dice; a backgammon roll needs two.');
    expect([dice.lastRoll, dice.taken]).toEqual([null, 0]);
  });
});
