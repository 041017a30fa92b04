import { expect, test, vi } from 'vitest';
import { UNREADABLE_LINE, type PeerMatch } from '../peer';
import { PeerWiring, type PeerEnd } from './peerWiring.svelte';

/** A link's client whose end and unreadable lines the test sets off. */
class FakeClient implements PeerEnd {
  left: string[] = [];
  #ended: ((reason: string) => void)[] = [];
  #unreadable: ((text: string) => void)[] = [];
  constructor(private readonly refuse = false) {}
  whenEnded(l: (reason: string) => void) {
    this.#ended.push(l);
  }
  onUnreadable(l: (text: string) => void) {
    this.#unreadable.push(l);
  }
  leave(reason: string) {
    this.left.push(reason);
    return this.refuse ? Promise.reject(new Error('socket gone')) : Promise.resolve();
  }
  end(reason: string) {
    for (const l of this.#ended) l(reason);
  }
  garble(text: string) {
    for (const l of this.#unreadable) l(text);
  }
}

const match = (remoteName: string): PeerMatch => ({
  matchId: 'm',
  matchLength: 3,
  localSeat: 'one',
  remoteName,
  role: 'guest',
  localSide: 'Bottom',
  localName: 'Me',
});

const wiring = () => {
  const problems: string[] = [];
  const logger = { error: vi.fn() };
  const w = new PeerWiring<FakeClient>({ showProblem: (t) => problems.push(t), logger });
  return { w, problems, logger };
};

test('the link ending is shown with the friend and the reason; the match is kept', () => {
  const { w } = wiring();
  const client = new FakeClient();
  w.start(client, match('Ann'));
  client.end('the network went away');
  expect(w.current?.ended).toBe('Ann is no longer connected: the network went away');
  expect(w.current?.match.remoteName).toBe('Ann');
});

test('an unreadable line is shown as a problem while its link is the one played', () => {
  const { w, problems } = wiring();
  const first = new FakeClient();
  w.start(first, match('Ann'));
  first.garble('%%%');
  expect(problems).toEqual([`${UNREADABLE_LINE}: %%%`]);
});

test('a link given up for another is not shown when it ends or garbles later', () => {
  const { w, problems } = wiring();
  const first = new FakeClient();
  w.start(first, match('Ann'));
  const second = new FakeClient();
  w.start(second, match('Bob'));
  first.end('late');
  first.garble('late');
  expect(w.current).toEqual({ client: second, match: match('Bob') });
  expect(problems).toEqual([]);
});

test.each<[string, boolean, string[]]>([
  ['an open link is closed and forgotten', false, ['they closed the game']],
  ['an ended link is only forgotten', true, []],
])('leaving for a match from the picker: %s', (_name, endFirst, told) => {
  const { w } = wiring();
  const client = new FakeClient();
  w.start(client, match('Ann'));
  if (endFirst) client.end('gone');
  w.leave();
  expect(client.left).toEqual(told);
  expect(w.current).toBeUndefined();
});

test('leaving with no link does nothing', () => {
  const { w, logger } = wiring();
  w.leave();
  w.close();
  expect(logger.error).not.toHaveBeenCalled();
});

test('closing the screen tells the link even once it ended, and a refused close is logged', async () => {
  const { w, logger } = wiring();
  const client = new FakeClient(true);
  w.start(client, match('Ann'));
  client.end('gone');
  w.close();
  expect(client.left).toEqual(['they closed the game']);
  await vi.waitFor(() =>
    expect(logger.error).toHaveBeenCalledWith('could not close the link to the other player', expect.any(Error)),
  );
});
