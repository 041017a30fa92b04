import { describe, expect, test } from 'vitest';
import { startPosition, type Dice, type Turn } from '../model';
import { drawnDice } from './dice';
import { frameOf } from './frame';
import { defaults, type BoardProps } from './state';

const frame = (turn: Turn, dice: Partial<Dice>, props: Partial<BoardProps> = {}) => {
  const state = defaults();
  const roll: Dice = { die1: 0, die2: 0, needsToRoll: false, movesCompleted: false, ...dice };
  state.props = { ...state.props, ...props, position: { ...startPosition(), turn, dice: roll } };
  return frameOf(state);
};

// A drawn die as `value:index side half opacity`, the half being the board's left or right of the bar.
type Drawn = string;

describe('drawn dice', () => {
  test.each<[string, Turn, Partial<Dice>, Partial<BoardProps>, Drawn[]]>([
    [
      'the opening roll: a die on each half, Top on the upper',
      'none',
      { die1: 4 },
      {},
      ['4:1 top left 1', '4:1 bottom right 1'],
    ],
    [
      'the opening roll, sides swapped',
      'none',
      { die1: 4 },
      { swapTopBottom: true },
      ['4:1 bottom left 1', '4:1 top right 1'],
    ],
    ['one die of the side on turn', 'top', { die1: 2 }, {}, ['2:1 top left 1']],
    [
      'Bottom rolled 3-5: the higher die first',
      'bottom',
      { die1: 3, die2: 5 },
      {},
      ['5:2 bottom right 1', '3:1 bottom right 1'],
    ],
    [
      'the dice swapped: the lower first',
      'bottom',
      { die1: 3, die2: 5 },
      { diceSwapped: true },
      ['3:1 bottom right 1', '5:2 bottom right 1'],
    ],
    [
      'Top on the lower half when swapped',
      'top',
      { die1: 6, die2: 1 },
      { swapTopBottom: true },
      ['6:1 top right 1', '1:2 top right 1'],
    ],
    [
      'in setup the dice keep their order',
      'top',
      { die1: 3, die2: 5 },
      { mode: 'setup' },
      ['3:1 top left 1', '5:2 top left 1'],
    ],
    [
      'a die that cannot be played is dimmed',
      'bottom',
      { die1: 3, die2: 5 },
      { playableDice: [3] },
      ['5:2 bottom right 0.3', '3:1 bottom right 1'],
    ],
    [
      'a played roll is dimmed',
      'bottom',
      { die1: 4, die2: 4, movesCompleted: true },
      {},
      ['4:1 bottom right 0.3', '4:2 bottom right 0.3'],
    ],
    ['none before the roll', 'bottom', { die1: 3, die2: 5, needsToRoll: true }, {}, []],
    ['none when the dice are hidden', 'bottom', { die1: 3, die2: 5 }, { showDice: false }, []],
    ['none for two dice and no side on turn', 'none', { die1: 3, die2: 5 }, {}, []],
  ])('%s', (_, turn, dice, props, expected) => {
    const f = frame(turn, dice, props);
    const { g } = f;
    const drawn = drawnDice(f);
    const half = (cx: number) => (cx < g.BarX ? 'left' : 'right');
    expect(drawn.map((d) => `${d.value}:${d.dieIndex} ${d.side} ${half(d.cx)} ${d.opacity}`)).toEqual(expected);
    for (const d of drawn) expect(d.cy).toBe(g.freeBandY);
    const centre = (cx: number) => (cx < g.BarX ? g.leftFreeCx : g.rightFreeCx);
    // Two dice of one side stand apart, either side of the centre of its half.
    const [a, b] = drawn;
    if (a && b && a.side === b.side) {
      expect(b.cx - a.cx).toBeGreaterThan(g.DieSize);
      expect((a.cx + b.cx) / 2).toBeCloseTo(centre(a.cx));
    } else for (const d of drawn) expect(d.cx).toBe(centre(d.cx));
  });
});
