// The dice of a match and their numbers. Each roll asked for carries the
// number of the match's next roll; the other machine of a peer match names
// the roll a play answers by it, so a roll asked again before the first came
// back takes no second number.
import { RollCounter } from '../peer';

/** Draws the dice of roll `asked`; `observe` for a roll the other player makes. */
export type DiceDraw = (asked: number, observe: boolean) => Promise<readonly number[]>;

export class MatchDice {
  private counter = new RollCounter();
  private last: number | null = null;

  constructor(private readonly draw: DiceDraw) {}

  /** Another match is in place: its rolls are counted from the first. */
  reset(): void {
    this.counter = new RollCounter();
    this.last = null;
  }

  /** The number of the dice on the board, or null before the match's first roll. */
  get lastRoll(): number | null {
    return this.last;
  }

  /** How many rolls the match has made. */
  get taken(): number {
    return this.counter.taken;
  }

  /** The next roll. */
  async roll(observe = false): Promise<[number, number]> {
    const asked = this.counter.peek();
    const dice = await this.draw(asked, observe);
    if (dice.length < 2)
      throw new Error(`Roll ${asked} came back with ${dice.length} dice; a backgammon roll needs two.`);
    if (this.counter.peek() === asked) {
      this.last = this.counter.take();
    }
    return [dice[0]!, dice[1]!];
  }
}
