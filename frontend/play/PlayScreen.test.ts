// Two players at one board: a whole game in which both sides enter their
// plays by clicking the drawn board, and both roll through the controls.
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { expect, test } from 'vitest';
import { installDialogPolyfill } from '../app/testing/dialogPolyfill';
import { hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';

// The match saves itself as it is played, and once more when the screen goes.
// Answered here, so that no last save fails and is logged after the test has
// ended, while the test worker is already shutting down.
const host = installScriptedHost();

import PlayScreen from './PlayScreen.svelte';

installDialogPolyfill();

const pause = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// The game takes over a thousand clicks, and a query by role works out the
// accessible name of every element of the screen each time: the controls are
// found by their text instead, and the result card by its label.
const button = (name: string): HTMLButtonElement | undefined =>
  [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name,
  );
const resultCard = () => document.querySelector('[role="dialog"][aria-label="Game result"]');

const checkers = (root: HTMLElement) => [...root.querySelectorAll('[data-checker]')].map((e) => e.outerHTML).join();

/** Clicks the bar and the points, farthest from home first, until the turn is complete. */
async function enterSomePlay(root: HTMLElement): Promise<void> {
  for (let pass = 0; pass < 12; pass++) {
    if (button('Finalize') && !button('Finalize')!.disabled) return;
    const zones = [...root.querySelectorAll('[data-zone="bar"], [data-zone="point"]')];
    if (zones.length === 0) return;
    const mover = root.querySelector('[data-zone="bar"]')?.getAttribute('data-slot') === '0' ? 'top' : 'bottom';
    const rank = (z: Element) => (z.getAttribute('data-zone') === 'bar' ? 100 : Number(z.getAttribute('data-slot')));
    zones.sort((a, b) =>
      mover === 'bottom' ? rank(b) - rank(a) : (rank(a) % 100) - (rank(b) % 100) || rank(b) - rank(a),
    );
    let moved = false;
    for (const z of zones) {
      const before = checkers(root);
      await fireEvent.click(z);
      await pause();
      if (checkers(root) !== before) {
        moved = true;
        break;
      }
    }
    if (!moved) {
      const dice = root.querySelector('[data-zone="dice"]');
      if (dice) await fireEvent.click(dice);
      await pause();
    }
  }
}

// A whole game of clicks through the rendered screen: about a minute on a busy
// machine, so its deadline is wide.
test('two players at one board play a game to its end, both entering their plays on the board', async () => {
  host.reset({ save_match: () => null });
  const config = { opponentMode: 'two-player' as const, bot: null, matchLength: 1, bottomScore: 0, topScore: 0 };
  const { container } = render(PlayScreen, {
    props: { intent: { kind: 'new', config }, engines: [] },
    context: hostContext(host),
  });
  await waitFor(() => expect(container.querySelector('[data-testid="status"]')?.textContent).toMatch(/On roll/));
  const entered = { You: 0, Top: 0 };
  for (let i = 0; i < 600 && !resultCard(); i++) {
    const roll = button('Roll');
    if (roll && !roll.disabled) {
      await fireEvent.click(roll);
      await pause();
      continue;
    }
    if (container.querySelector('[data-zone="point"]')) {
      const onRoll = /On roll: (You|Top)/.exec(
        container.querySelector('[data-testid="status"]')!.textContent ?? '',
      )![1] as 'You' | 'Top';
      await enterSomePlay(container);
      const finalize = button('Finalize');
      if (finalize && !finalize.disabled) {
        await fireEvent.click(finalize);
        entered[onRoll]++;
      }
      await pause();
      continue;
    }
    await pause(50);
  }
  const card = screen.getByRole('dialog', { name: 'Game result' });
  expect(card.textContent).toMatch(/(You|Top) win .* — (You|Top) win the match (1–0|0–1)/);
  expect(card.textContent).toMatch(/· to 1/);
  expect(entered.You).toBeGreaterThan(3);
  expect(entered.Top).toBeGreaterThan(3);
  // Each row of the move log names its player and shows its dice and play.
  const log = [...container.querySelectorAll<HTMLElement>('[data-testid="move-log"] li button')].map(
    (row) =>
      `${row.title}: ${row.querySelector('.dice')?.textContent ?? ''} ${row.querySelector('.play')?.textContent ?? ''}`,
  );
  expect(log.some((l) => /^Top: \d\d \S/.test(l))).toBe(true);
  expect(log.some((l) => /^You: \d\d \S/.test(l))).toBe(true);
  // Dice are written high die first, whatever order they were rolled in.
  for (const [, high, low] of log.map((l) => /: (\d)(\d) /.exec(l)).filter((m) => m !== null))
    expect(Number(high)).toBeGreaterThanOrEqual(Number(low));
}, 300000);

// The auto-save hands the screen a new state when its status changes: that is
// no change of the turn, and an open confirmation stays. A change of what it
// was asked about (here the browsed turn) still closes it.
test('the Double confirmation stays open across an auto-save, and closes when a turn is browsed', async () => {
  let answerSave: () => void = () => {};
  host.reset({ save_match: () => new Promise<null>((r) => (answerSave = () => r(null))) });
  const config = { opponentMode: 'two-player' as const, bot: null, matchLength: 5, bottomScore: 0, topScore: 0 };
  const { container } = render(PlayScreen, {
    props: { intent: { kind: 'new', config }, engines: [] },
    context: hostContext(host),
  });
  const status = () => container.querySelector('[data-testid="status"]')?.textContent ?? '';
  await waitFor(() => expect(status()).toMatch(/On roll/));
  await enterSomePlay(container);
  await fireEvent.click(button('Finalize')!);
  await waitFor(() => expect(button('Double')).toBeDefined());
  await fireEvent.click(button('Double')!);
  const dialog = () => document.querySelector('dialog[open]');
  await waitFor(() => expect(dialog()?.textContent).toMatch(/Double to 2\?/));
  // The turn's save goes out and is answered while the dialog is open.
  await waitFor(() => expect(host.names()).toContain('save_match'));
  answerSave();
  await waitFor(() => expect(container.querySelector('.save-status')?.textContent).toMatch(/Saved/));
  expect(dialog()?.textContent).toMatch(/Double to 2\?/);
  await fireEvent.click(container.querySelector('[data-testid="move-log"] li button')!);
  await waitFor(() => expect(dialog()).toBeNull());
  expect(status()).toMatch(/Reviewing turn 1/);
});
