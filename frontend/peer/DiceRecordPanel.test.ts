// The dice panel over a fake shell: the fault list cut at twelve, and the save
// through the dialog and the text export.
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import '../app/testing/deadlines';
import { hostContext } from '../host';
import { scriptedHost } from '../host/testing/scriptedHost';

let chosen: string | null = null;
const host = scriptedHost({ 'plugin:dialog|save': () => chosen }, { unscripted: () => null });
vi.mock('../app/logger', () => ({ logger: { info: () => {}, warn: () => {}, error: () => {}, debug: () => {} } }));

import type { DiceRecord } from '../shared/diceRecord';
import DiceRecordPanel from './DiceRecordPanel.svelte';
import { SCHEME } from './mutualRoll';
import { honestRecord } from './testing/rollRecord';

afterEach(() => {
  cleanup();
  host.calls.length = 0;
  chosen = null;
});

// An unknown scheme recomputes nothing; twelve board rolls that the record
// holds otherwise make twelve faults beside the scheme's own: thirteen.
const record = (rolls: number): DiceRecord => ({
  scheme: SCHEME + '-unknown',
  commitmentHash: 'SHA-256',
  rollHmac: 'HMAC-SHA256',
  matchId: 'm-1',
  dicePerRoll: 2,
  rolls: Array.from({ length: rolls }, (_, nonce) => ({
    nonce,
    commitments: { one: 'a'.repeat(64), two: 'b'.repeat(64) },
    entropy: { one: 'c'.repeat(64), two: 'd'.repeat(64) },
    dice: [1, 2],
  })),
});
const review = (rolls: number) => ({
  player1: 'Ann',
  player2: 'Ben',
  games: [{ turns: Array.from({ length: rolls }, () => ({ die1: 3, die2: 4 })) }],
});

test('shows twelve faults and says how many more there are', async () => {
  render(DiceRecordPanel, {
    props: { review: review(12), transcript: record(12), matchStem: 'ann-ben' },
    context: hostContext(host),
  });
  await screen.findByText('These dice do not check out.');
  expect(screen.getAllByRole('listitem')).toHaveLength(12);
  expect(screen.getByText('…and 1 more.')).toBeTruthy();
});

test('saves the record to the chosen path, and writes nothing when the dialog is cancelled', async () => {
  const transcript = record(1);
  render(DiceRecordPanel, {
    props: { review: review(1), transcript, matchStem: 'ann-ben' },
    context: hostContext(host),
  });
  const button = await screen.findByRole('button', { name: 'Save the dice record…' });
  chosen = null;
  await fireEvent.click(button);
  await vi.waitFor(() => expect(host.calls.map((c) => c.command)).toEqual(['plugin:dialog|save']));
  expect(screen.queryByRole('status')).toBeNull();
  expect(host.calls[0]!.args).toMatchObject({
    options: { defaultPath: 'ann-ben-dice.json', filters: [{ name: 'Dice record', extensions: ['json'] }] },
  });

  chosen = '/tmp/x/ann-ben-dice.json';
  await fireEvent.click(button);
  expect((await screen.findByRole('status')).textContent).toBe('Saved to /tmp/x/ann-ben-dice.json');
  const write = host.calls.find((c) => c.command === 'write_text_export')!;
  expect(write.args).toEqual({ path: chosen, contents: JSON.stringify(transcript, null, 2) });
});

test('a roll made after the last play is named beside the count of the rolls played', async () => {
  const { record: transcript, played } = await honestRecord(3);
  const games = [{ turns: played[0]!.slice(0, 2).map(([die1, die2]) => ({ die1, die2 })) }];
  render(DiceRecordPanel, {
    props: { review: { player1: 'Ann', player2: 'Ben', games }, transcript, matchStem: 'Ann-Ben' },
    context: hostContext(host),
  });
  await screen.findByText('Every one of these 2 rolls checks out.');
  expect(
    screen.getByText('The record holds 3 rolls. Roll 2 was rolled after the last play and never played.'),
  ).toBeTruthy();
  expect(screen.queryByText(/record above/)).toBeNull();
});
