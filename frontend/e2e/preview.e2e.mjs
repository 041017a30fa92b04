// Preview mode's token through Chromium: the page served with the host's
// address works through its token; a page without it, or with a wrong one, is
// refused by every command and the event stream.
import { openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';

/** What the page's own fetch of a command and of the event stream gets, with the token it was opened with. */
async function probe(p) {
  return p.page.evaluate(async () => {
    const token = sessionStorage.getItem('brindlemar.previewToken');
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const command = await fetch('/build_info', { method: 'POST', headers, body: '{}' });
    const body = await command.json();
    const events = new AbortController();
    const stream = await fetch(token ? `/events?token=${encodeURIComponent(token)}` : '/events', {
      signal: events.signal,
    });
    events.abort();
    return { command: command.status, body, events: stream.status };
  });
}

test("the page works with the host's token and is refused without it or with a wrong one", async (binary) => {
  const host = await startHost(binary);
  try {
    const served = await openPage(host, '/app/');
    const ok = await probe(served);
    expect.deepEqual([ok.command, ok.events, ok.body.result?.version], [200, 200, '0.1.31'], 'with the token');
    expect.ok(served.names().includes('app_settings'), 'the page loaded its settings');
    expect.deepEqual(served.errors.map(String), [], 'page errors');
    await served.close();

    for (const [what, token] of [
      ['without a token', null],
      ['with a wrong token', 'wrong'],
    ]) {
      const p = await openPage(host, '/app/', { token, waitFor: null });
      const refused = await probe(p);
      expect.deepEqual(
        [refused.command, refused.events, refused.body.error],
        [401, 401, 'the preview token is missing or wrong'],
        what,
      );
      await p.close();
    }
  } finally {
    await host.dispose();
  }
});
