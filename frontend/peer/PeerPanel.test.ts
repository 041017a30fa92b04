// The friend panel over a fake host: who connected to an open offer is shown
// while the handshake is still to come, and forgotten when that link ends.
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import '../app/testing/deadlines';

vi.mock('../app/transport', () => ({
  insideShell: () => true,
  invokeCommand: async (command: string) => (command === 'list_matches' ? [] : null),
  listenEvent: async () => () => {},
}));
vi.mock('../app/logger', () => ({ logger: { info: () => {}, warn: () => {}, error: () => {}, debug: () => {} } }));

import type { PeerHost } from './matchClient';
import PeerPanel from './PeerPanel.svelte';

afterEach(cleanup);

function fakeHost() {
  const on: {
    connected?: (p: { address: string; hosting: boolean }) => void;
    disconnected?: (r: string) => void;
  } = {};
  const host: PeerHost = {
    offer: async () => ({ port: 47800, addresses: ['10.200.0.1:47800'] }),
    join: async () => {},
    send: async () => {},
    disconnect: async () => {},
    onMessage: async () => () => {},
    onConnected: async (f) => ((on.connected = f), () => (on.connected = undefined)),
    onDisconnected: async (f) => ((on.disconnected = f), () => (on.disconnected = undefined)),
  };
  return { host, on };
}

test('a machine that connects to the offer is named before it says anything, and forgotten once it goes', async () => {
  const { host, on } = fakeHost();
  render(PeerPanel, { onStarted: () => {}, host });
  await fireEvent.click(screen.getByRole('button', { name: 'Offer a match' }));
  await screen.findByText('10.200.0.1:47800');
  expect(screen.queryByText(/^Their machine:/)).toBeNull();

  on.connected?.({ address: '10.200.1.9:51234', hosting: true });
  await screen.findByText('Their machine: 10.200.1.9:51234');
  // Still the offer's screen: nothing is agreed until the other side accepts.
  expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();

  on.disconnected?.('the other player did not start the game in time');
  await screen.findByText('the other player did not start the game in time');
  // A new offer starts with nobody connected.
  await fireEvent.click(screen.getByRole('button', { name: 'Offer a match' }));
  await screen.findByText('10.200.0.1:47800');
  expect(screen.queryByText(/^Their machine:/)).toBeNull();
});
