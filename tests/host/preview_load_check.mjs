#!/usr/bin/env node
// Preview mode under load from local callers, through the real binary: event
// streams beyond the bound are refused, and neither open streams nor clients
// that drip their requests hold up a command; the drippers are cut off with
// their own error once their time is up (each of them reads it), the same
// host goes on serving, and large bodies are bounded together.
//   node preview_load_check.mjs <host-binary>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { broke, check, finish } from './tally.mjs';

const STREAMS = 40; // more than the server keeps open at once
const STREAM_LIMIT = 32;
const DRIPPERS = 70;

/** Waits until `probe()` holds, running `step` (if given) before each look. */
async function eventually(probe, what, timeout = 60000, step = null) {
  const end = Date.now() + timeout;
  while ((await step?.(), !probe())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const root = mkdtempSync(join(tmpdir(), 'br-load-'));
chmodSync(root, 0o755); // the store's server runs as an account of its own
const token = randomBytes(32).toString('base64url');
const host = spawn(process.argv[2], ['--preview', '--port', '0'], {
  env: {
    ...process.env,
    BR_APP_DIR: join(root, 'app'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    BR_PREVIEW_TOKEN: token,
  },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const exited = new Promise((resolve) => host.on('exit', (code) => resolve(code)));
const sockets = [];
try {
  let out = '';
  host.stdout.setEncoding('utf8');
  host.stdout.on('data', (d) => (out += d));
  await eventually(() => /preview at http:\/\/127\.0\.0\.1:\d+/.test(out) || host.exitCode !== null, 'the host');
  const port = Number(/127\.0\.0\.1:(\d+)/.exec(out)[1]);
  const base = `http://127.0.0.1:${port}`;
  const buildInfo = async () => {
    const r = await fetch(`${base}/build_info`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: '{}',
    });
    return { status: r.status, version: (await r.json()).result?.version };
  };

  /** A raw connection that records what it received and whether it was closed. */
  function connect(first) {
    const s = { text: '', closed: false, socket: net.connect(port, '127.0.0.1') };
    s.socket.setEncoding('utf8');
    s.socket.on('data', (d) => (s.text += d));
    s.socket.on('close', () => (s.closed = true));
    s.socket.on('error', () => {});
    s.socket.write(first);
    sockets.push(s);
    return s;
  }

  const streams = [];
  for (let i = 0; i < STREAMS; i++)
    streams.push(connect(`GET /events?token=${token} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`));
  await eventually(() => streams.every((s) => /^HTTP\/1\.1 \d+/.test(s.text)), 'every stream to be answered');
  const statuses = streams.map((s) => Number(/^HTTP\/1\.1 (\d+)/.exec(s.text)[1]));
  check('event streams up to the bound are served', STREAM_LIMIT, statuses.filter((c) => c === 200).length);
  check('event streams beyond it are refused', STREAMS - STREAM_LIMIT, statuses.filter((c) => c === 503).length);
  check(
    'the refusal says why',
    true,
    streams.some((s) => s.text.includes('{"error":"too many event streams are open (32)"}')),
  );

  // Each dripper sends a request line and then one header byte at a time.
  const drippers = [];
  for (let i = 0; i < DRIPPERS; i++)
    drippers.push(connect(`POST /build_info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Slow: `));
  const drip = setInterval(() => {
    for (const d of drippers) if (!d.closed) d.socket.write('x');
  }, 200);
  try {
    const answer = await buildInfo();
    const openAtAnswer = drippers.filter((d) => !d.closed).length;
    check('a command is answered while streams and drippers are open', { status: 200, version: '0.1.31' }, answer);
    check('no dripper had been cut off when the command was answered', DRIPPERS, openAtAnswer);
    await eventually(() => drippers.every((d) => d.closed), 'the drippers to be cut off');
  } finally {
    clearInterval(drip);
  }
  // Every dripper reads the deadline's own error before its connection ends:
  // none is reset, neither by a full listen queue nor by a close with its
  // last bytes unread.
  check(
    'every dripper is told its request came too late',
    DRIPPERS,
    drippers.filter((d) => d.text.startsWith('HTTP/1.1 408') && d.text.includes('"the request did not arrive in time"'))
      .length,
  );
  check('the host lives on', null, host.exitCode);
  check('and answers', { status: 200, version: '0.1.31' }, await buildInfo());

  // A client keeps an answered connection for the time the host names in its
  // Keep-Alive header (less a margin of its own, on a coarse timer) and then
  // sends on it unannounced: the host must still be listening past that time,
  // or a request sent as it closes is lost with no answer.
  const command =
    `POST /build_info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\n` +
    'Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}';
  const answers = (s) => s.text.split('HTTP/1.1 200 OK').length - 1;
  const kept = connect(command);
  await eventually(() => answers(kept) === 1 && kept.text.endsWith('}'), 'the first answer');
  const advertised = Number(/^Keep-Alive: timeout=(\d+)/im.exec(kept.text)?.[1]);
  check('the answer names how long the connection is kept', true, advertised > 0);
  // Idle past the advertised time, with a second to spare for the client's timer.
  await new Promise((r) => setTimeout(r, (advertised + 1) * 1000));
  check('the connection is still open past the advertised time', false, kept.closed);
  kept.socket.write(command);
  await eventually(() => answers(kept) === 2 || kept.closed, 'the second answer or the close');
  check('a request sent on it then is answered', 2, answers(kept));
  kept.socket.destroy();

  // Large bodies are bounded together: two that declare 60 MiB each are let
  // in (their senders are told to go on), a third of 16 MiB waits before it
  // is sent while a small command is answered, and is let in once one of the
  // two has gone.
  const MiB = 1 << 20;
  const large = (bytes) =>
    `POST /build_info HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${bytes}\r\nExpect: 100-continue\r\n\r\n`;
  const held = [connect(large(60 * MiB)), connect(large(60 * MiB))];
  await eventually(() => held.every((s) => s.text.startsWith('HTTP/1.1 100 Continue')), 'the two let in');
  const third = connect(large(16 * MiB));
  const logs = join(root, 'app', 'logs');
  const hostLog = () =>
    readdirSync(logs)
      .map((f) => readFileSync(join(logs, f), 'utf8'))
      .join('');
  await eventually(
    () => hostLog().includes('a request body of 16 MiB waits while 120 MiB of others are taken in'),
    'the third to wait',
  );
  check('a small command is answered while it waits', { status: 200, version: '0.1.31' }, await buildInfo());
  check('it is not let in meanwhile', '', third.text);
  held.pop().socket.destroy();
  await eventually(() => third.text !== '', 'the third to be let in');
  check('it is let in once one of the two has gone', 'HTTP/1.1 100 Continue', third.text.trim());
  third.socket.destroy();
  for (const s of held) s.socket.destroy();
  // A JSON string of 16 MiB: the command takes no arguments and answers.
  const body = `"${'a'.repeat(16 * MiB - 2)}"`;
  const sendLarge = () =>
    fetch(`${base}/build_info`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body,
    }).then((r) => r.status);
  let status = 0;
  await eventually(
    () => status === 200,
    'a large body taken once the others have gone',
    60000,
    async () => {
      status = await sendLarge();
    },
  );
  check('once the others have gone, a large body is taken whole', 200, status);
  for (const s of streams) s.socket.destroy();
  host.kill('SIGTERM');
  check('SIGTERM ends preview mode with exit 0', 0, await exited);
} catch (e) {
  broke(e);
} finally {
  for (const s of sockets) s.socket.destroy();
  if (host.exitCode === null) host.kill('SIGKILL');
  await exited;
  rmSync(root, { recursive: true, force: true });
}
finish();
