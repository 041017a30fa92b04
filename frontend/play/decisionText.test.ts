import { expect, test } from 'vitest';
import { panelCost, panelHeading, playedLine } from './decisionText';

test.each([
  ['checkerPlay', 0.02, undefined, 'Error'],
  ['checkerPlay', 0.019, undefined, 'Your play'],
  ['checkerPlay', 0.005, undefined, 'Your play'],
  ['checkerPlay', 0.08, undefined, 'Blunder'],
  ['double', 0.05, 'double', 'Wrong double'],
  ['take', 0.05, 'take', 'Wrong take'],
  ['take', 0.05, 'drop', 'Wrong drop'],
  ['double', 0.05, undefined, 'Missed double'],
  ['double', 0.01, undefined, 'Your cube decision'],
] as const)('%s losing %s (%s) is headed %j', (decision, lost, action, text) => {
  expect(panelHeading(decision, lost, action).text).toBe(text);
});

test('the cost has a minus sign and three decimals; the played equity is signed', () => {
  expect(panelCost(0.02)).toBe('\u22120.020');
  const rows = (played: number) => [
    { notation: '8/5 6/5', equity: 0.123, isPlayed: played === 0 },
    { notation: '13/10 13/9', equity: -0.05, isPlayed: played === 1 },
    { notation: '24/23 13/10', equity: 0, isPlayed: played === 2 },
  ];
  expect(playedLine(rows(1), true)).toEqual({ notation: '13/10 13/9', equity: ' · -0.050' });
  expect(playedLine(rows(0), true)).toEqual({ notation: '8/5 6/5', equity: ' · +0.123' });
  expect(playedLine(rows(2), true)).toEqual({ notation: '24/23 13/10', equity: ' · 0.000' });
  expect(playedLine(rows(0), false)).toEqual({ notation: '8/5 6/5', equity: '' });
  expect(playedLine(rows(-1), true)).toBeNull();
});
