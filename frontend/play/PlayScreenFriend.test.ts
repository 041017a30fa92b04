// A friend's match on the play screen whose link breaks after the opening:
// the board stays, the reason is shown, and a new match can be started from
// the same screen without leaving it.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import '../app/testing/deadlines';
import { hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';
import { fixedOpening, linkedHosts, UUID } from '../peer/testing/linkedHosts';

// The screen's side of an in-memory link, reached through the host commands
// and events the screen uses inside the desktop shell.
let link: ReturnType<typeof linkedHosts> | undefined;
const mine = () => link!.hosts[0];
const host = installScriptedHost(
  {
    peer_host: () => mine().offer(),
    peer_join: (args) => mine().join(String(args?.address)),
    peer_send: (args) => mine().send((args?.lines as string[] | undefined) ?? String(args?.line)),
    peer_disconnect: () => mine().disconnect(),
    list_matches: () => [],
  },
  {
    insideShell: true,
    unscripted: () => null,
    listen: async (event, handler) => {
      if (event === 'peer:message') return mine().onMessage((line) => handler({ line }));
      if (event === 'peer:connected') return mine().onConnected((p) => handler(p));
      if (event === 'peer:disconnected') return mine().onDisconnected((reason) => handler({ reason }));
      return () => {};
    },
  },
);
vi.mock('../app/logger', () => ({ logger: { info: () => {}, warn: () => {}, error: () => {}, debug: () => {} } }));

import { PeerMatchClient } from '../peer/matchClient';
import PlayScreen from './PlayScreen.svelte';
import { PlaySession } from './session';

afterEach(cleanup);

const button = (name: string) => screen.queryAllByRole('button', { name }).find((b) => b.tagName === 'BUTTON');

test('after the link breaks mid-match the screen offers a new match, with a friend again', async () => {
  link = linkedHosts();
  // The friend offers; their own play session rolls the opening with the screen.
  const friend = new PeerMatchClient({ localName: 'Ann', host: link.hosts[1] });
  await friend.offer();
  const agreed = friend.awaitGuest(UUID, 3);
  const friendSide = new PlaySession({
    dice: { roll: () => Promise.reject(new Error('a friend’s match never rolls local dice')) },
    delay: () => Promise.resolve(),
    logger: { error: () => {} },
    archive: { save: async () => {}, load: () => Promise.reject(new Error('no archive here')) },
  });

  const { container } = render(PlayScreen, { props: { intent: null, engines: [] }, context: hostContext(host) });
  const status = () => container.querySelector('[data-testid="status"]')?.textContent ?? '';
  await fireEvent.click(await screen.findByRole('tab', { name: 'A friend' }));
  await fireEvent.input(await screen.findByLabelText(/address/i), { target: { value: '127.0.0.1' } });
  await fireEvent.click(button('Join')!);
  const match = await agreed;
  // Until the opening is rolled the area holds the friend's match only: no
  // stray click there starts another match and drops the link.
  await screen.findByText('Playing Ann');
  await screen.findByText('Rolling for the opening…');
  expect(screen.queryAllByRole('tab')).toEqual([]);
  expect(button('Start game')).toBeUndefined();
  void friendSide.startPeerMatch(friend, match);
  await waitFor(() => expect(status()).toMatch(/On roll: /));
  expect(screen.queryByRole('tab', { name: 'A friend' })).toBeNull();

  await link.hosts[1].disconnect();
  await screen.findByText(/^Ann is no longer connected: /);
  // Nothing can be played on a dead link: the only way on is a new match.
  expect(button('Roll')).toBeUndefined();
  expect(button('Finalize')).toBeUndefined();
  await fireEvent.click(button('New match')!);
  await fireEvent.click(await screen.findByRole('tab', { name: 'A friend' }));
  await screen.findByText('Play a friend');
  expect(button('Offer a match')).toBeDefined();
}, 60000);

test('a refused play from the friend offers to end the match, which closes the link and offers a new one', async () => {
  link = linkedHosts();
  // Both machines draw the same fixed entropy, chosen so that the friend,
  // offering at Bottom, wins the opening roll: the screen then waits for their play.
  const restore = await fixedOpening((bottom, top) => bottom > top);
  const friend = new PeerMatchClient({ localName: 'Ann', host: link.hosts[1] });
  const ended: string[] = [];
  friend.whenEnded((r) => ended.push(r));
  await friend.offer();
  const agreed = friend.awaitGuest(UUID, 3);
  const { container } = render(PlayScreen, { props: { intent: null, engines: [] }, context: hostContext(host) });
  const status = () => container.querySelector('[data-testid="status"]')?.textContent ?? '';
  await fireEvent.click(await screen.findByRole('tab', { name: 'A friend' }));
  await fireEvent.input(await screen.findByLabelText(/address/i), { target: { value: '127.0.0.1' } });
  await fireEvent.click(button('Join')!);
  await agreed;
  // The friend rolls the opening; the screen watches it.
  const [die] = await friend.rolls.roll(0);
  restore();
  await waitFor(() => expect(status()).toMatch(/On roll: Ann/));
  expect(button('End match')).toBeUndefined();

  // Board point 22 holds none of Ann's checkers at the start.
  friend.send({ kind: 'play', nonce: 0, seat: 'one', moves: [{ from: 22, to: 22 - die!, die: die! }] });
  const refusal = 'Ann could not play: Ann sent a play we cannot accept — those checkers cannot move like that.';
  await screen.findByText(refusal);
  await fireEvent.click(button('End match')!);
  await screen.findByText(`Ann is no longer connected: ${refusal}`);
  await waitFor(() => expect(ended).toEqual([`the other player left: ${refusal}`]));
  expect(button('End match')).toBeUndefined();
  expect(button('New match')).toBeDefined();
}, 60000);

test('opened for a friend, the screen shows the way to a friend at once, with no engine at all', async () => {
  link = linkedHosts();
  render(PlayScreen, { props: { intent: { kind: 'friend' }, engines: [], enginesError: 'no engines here' } });
  await screen.findByText('Play a friend');
  expect(screen.getByRole('tab', { name: 'A friend' }).getAttribute('aria-selected')).toBe('true');
  expect(button('Offer a match')).toBeDefined();
});
