// The friend panel over a fake host: who connected to an open offer is shown
// while the handshake is still to come, and forgotten when that link ends.
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, expect, test, vi } from 'vitest';
import '../app/testing/deadlines';
import { hostContext } from '../host';
import { installScriptedHost } from '../host/testing/scriptedHost';

// The page's own host: the account has no name and the archive holds no match.
const page = installScriptedHost({ list_matches: () => [] }, { insideShell: true, unscripted: () => null });
const logged = vi.hoisted(() => ({ errors: [] as string[] }));
vi.mock('../app/logger', () => ({
  logger: { info: () => {}, warn: () => {}, error: (m: string) => logged.errors.push(m), debug: () => {} },
}));

import type { PeerHost } from './matchClient';
import PeerPanel from './PeerPanel.svelte';
import { PROTOCOL } from './protocol';

afterEach(() => {
  cleanup();
  logged.errors.length = 0;
});

/** A host whose link is scripted: what the page sends is kept, and `on.message` hands it a line. */
function fakeHost(over: Partial<PeerHost> = {}) {
  const on: {
    connected?: (p: { address: string; hosting: boolean }) => void;
    disconnected?: (r: string) => void;
    message?: (line: string) => void;
  } = {};
  const sent: Record<string, unknown>[] = [];
  const host: PeerHost = {
    offer: async () => ({ port: 47800, addresses: ['10.200.0.1:47800'] }),
    join: async () => {},
    send: async (lines) => {
      for (const l of typeof lines === 'string' ? [lines] : lines) sent.push(JSON.parse(l));
    },
    disconnect: async () => {},
    onMessage: async (f) => ((on.message = f), () => (on.message = undefined)),
    onConnected: async (f) => ((on.connected = f), () => (on.connected = undefined)),
    onDisconnected: async (f) => ((on.disconnected = f), () => (on.disconnected = undefined)),
    ...over,
  };
  return { host, on, sent, send: (m: Record<string, unknown>) => on.message?.(JSON.stringify(m)) };
}

test('a machine that connects to the offer is named before it says anything, and forgotten once it goes', async () => {
  const { host, on } = fakeHost();
  render(PeerPanel, { props: { onStarted: () => {}, host }, context: hostContext(page) });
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

const OTHER = 'brindlemar.peer.v0';
const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

/** Offers from the panel and has a guest connect; gives the offer the page sent. */
async function offered(f: ReturnType<typeof fakeHost>, setUp?: () => Promise<void>) {
  render(PeerPanel, { props: { onStarted: () => {}, host: f.host }, context: hostContext(page) });
  await setUp?.();
  await fireEvent.click(screen.getByRole('button', { name: 'Offer a match' }));
  await screen.findByText('10.200.0.1:47800');
  f.on.connected?.({ address: '10.200.1.9:51234', hosting: true });
  await vi.waitFor(() => expect(f.sent.map((m) => m.kind)).toEqual(['offer']));
  return f.sent[0]!;
}

// A refused handshake shows the refusal in full, and the other machine is
// told why with its goodbye.
test.each([
  [
    'a guest on another protocol',
    (offer: Record<string, unknown>) => ({ kind: 'accept', protocol: OTHER, matchId: offer.matchId, guestName: 'G' }),
    `could not offer a match: They are running a different version of peer play (${OTHER}, this is ${PROTOCOL}).`,
    'we are running different versions of peer play',
  ],
  [
    'a guest accepting another match',
    () => ({ kind: 'accept', protocol: PROTOCOL, matchId: 'other-1', guestName: 'G' }),
    'could not offer a match: They accepted a different match (other-1).',
    'we are not talking about the same match',
  ],
])('the offering panel refuses %s with the whole text', async (_, accept, shown, bye) => {
  const f = fakeHost();
  const offer = await offered(f);
  f.send(accept(offer));
  await screen.findByText(shown);
  expect(f.sent.slice(1)).toEqual([{ kind: 'bye', reason: bye }]);
  expect(screen.getByRole('button', { name: 'Offer a match' })).toBeTruthy();
});

test.each([
  [
    'an offer on another protocol',
    { protocol: OTHER, matchId: ID },
    `They are running a different version of peer play (${OTHER}, this is ${PROTOCOL}).`,
    'we are running different versions of peer play',
  ],
  [
    'an offer of a match id it cannot keep',
    { protocol: PROTOCOL, matchId: 'M-1' },
    'They offered a match id this machine cannot keep (M-1).',
    'that match id cannot be used here',
  ],
])('the joining panel refuses %s with the whole text', async (_, fields, shown, bye) => {
  const f = fakeHost();
  render(PeerPanel, { props: { onStarted: () => {}, host: f.host }, context: hostContext(page) });
  await fireEvent.input(screen.getByLabelText('Address'), { target: { value: ' 10.200.0.1 ' } });
  await fireEvent.click(screen.getByRole('button', { name: 'Join' }));
  await screen.findByText('Connecting to 10.200.0.1…');
  f.on.connected?.({ address: '10.200.0.1:47800', hosting: false });
  f.send({ kind: 'offer', matchLength: 3, hostName: 'H', hostSeat: 'one', ...fields });
  await screen.findByText(shown);
  expect(f.sent).toEqual([{ kind: 'bye', reason: bye }]);
});

test.each([
  ['Money', 'a name of blanks', '   ', 0, 'A player'],
  ['Match to', 'a name of 70 characters', 'n'.repeat(70), 7, 'n'.repeat(64)],
])('offering %s with %s', async (format, _, name, length, hostName) => {
  const f = fakeHost();
  const offer = await offered(f, async () => {
    // Typed past the field's own limit, as a paste can be.
    const field = screen.getByLabelText('Your name') as HTMLInputElement;
    field.removeAttribute('maxlength');
    await fireEvent.input(field, { target: { value: name } });
    await fireEvent.click(screen.getByRole('button', { name: format }));
    if (format === 'Match to')
      await fireEvent.change(screen.getByLabelText('Match length'), { target: { value: String(length) } });
  });
  expect(offer).toMatchObject({ matchLength: length, hostName });
});

// With no link there is nobody to say goodbye to: nothing is sent, and nothing fails to send.
test.each([
  [
    'an offer the host cannot open',
    { offer: () => Promise.reject(new Error('cannot listen on port 47800: Address in use')) },
    'Offer a match',
    'could not offer a match: cannot listen on port 47800: Address in use',
  ],
  [
    'a join nothing answers',
    { join: () => Promise.reject(new Error('Nothing is offering a match at 10.200.0.1.')) },
    'Join',
    'Nothing is offering a match at 10.200.0.1.',
  ],
  ['an offer cancelled before anyone came', {}, 'Offer a match', null],
])('%s sends no goodbye', async (_, over: Partial<PeerHost>, button, shown) => {
  const f = fakeHost(over);
  const sends = vi.spyOn(f.host, 'send');
  render(PeerPanel, { props: { onStarted: () => {}, host: f.host }, context: hostContext(page) });
  await fireEvent.input(screen.getByLabelText('Address'), { target: { value: '10.200.0.1' } });
  await fireEvent.click(screen.getByRole('button', { name: button }));
  if (shown) await screen.findByText(shown);
  else {
    await screen.findByText('10.200.0.1:47800');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await screen.findByRole('button', { name: 'Offer a match' });
  }
  await Promise.resolve();
  expect(sends).not.toHaveBeenCalled();
  expect(logged.errors).not.toContain('cannot send to the other player');
});
