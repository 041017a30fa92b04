#!/usr/bin/env node
// The store's database server dying under a running host, through the real
// binary in preview mode: after the store's own backend is killed, and then
// the postmaster, the next save is answered with success and the match loads
// as it was sent. Then a start over a lock file that a power loss left behind,
// naming a live process of the server's account, starts and keeps the data.
//   node store_recovery_check.mjs <host-binary>
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { broke, check, finish } from './tally.mjs';


// Waits for a condition; the cap is generous, for a busy machine.
async function eventually(probe, what, timeout = 120000) {
  const end = Date.now() + timeout;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const root = mkdtempSync(join(tmpdir(), 'br-recover-'));
chmodSync(root, 0o755); // the store's server runs as an account of its own
const appDir = join(root, 'app');
const pgdata = join(appDir, 'store', 'pgdata');
const token = randomBytes(32).toString('base64url');
const started = [];

function startHost() {
  const host = spawn(process.argv[2], ['--preview', '--port', '0'], {
    env: {
      ...process.env,
      BR_APP_DIR: appDir,
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      BR_PREVIEW_TOKEN: token,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const h = { process: host, out: '', err: '' };
  started.push(h);
  h.exited = new Promise((resolve) => host.on('exit', (code) => resolve(code)));
  host.stdout.setEncoding('utf8');
  host.stdout.on('data', (d) => (h.out += d));
  host.stderr.setEncoding('utf8');
  host.stderr.on('data', (d) => (h.err += d));
  return h;
}

async function ready(h) {
  await eventually(() => /preview at http:\/\/127\.0\.0\.1:\d+/.test(h.out) || h.process.exitCode !== null, 'the host');
  if (h.process.exitCode !== null) throw new Error(`the host ended with ${h.process.exitCode}:\n${h.err}`);
  h.base = `http://127.0.0.1:${/127\.0\.0\.1:(\d+)/.exec(h.out)[1]}`;
}

async function command(h, name, args = {}) {
  const r = await fetch(`${h.base}/${name}`, {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      authorization: `Bearer ${token}`,
    },
    body: JSON.stringify(args),
  });
  return r.json();
}

const matchId = '5b0c9e2a-1d3f-4a6b-8c7d-0e1f2a3b4c5d';
const positions = ['4HPwATDgc/ABMA', '4HPwATDgc/ABMQ', '4HPwATDgc/ABMg', '4HPwATDgc/ABMw'];
// The match as played so far: `turns` turns of its first game.
function match(turns, id = matchId) {
  return {
    match: { id, length: 3, source: 'played' },
    seats: [
      { name: 'Recovery A', sort_order: 0 },
      { name: 'Recovery B', sort_order: 1 },
    ],
    games: [{ game_id: 1 }],
    turns: Array.from({ length: turns }, (_, t) => ({
      game_id: 1,
      turn_no: t,
      player: t % 2 === 1,
      die1: 3,
      die2: 1 + (t % 4),
      gnubg_position_id: positions[t % 4],
      gnubg_match_id: 'cAgAAAAAAAAA',
      notation: `8/5 6/${5 - (t % 4)}`,
    })),
  };
}

// Every row sent comes back with the values sent, and no row more.
function loadsAsSent(loaded, sent) {
  if (!loaded || typeof loaded !== 'object') return false;
  const same = (row, want) => Object.entries(want).every(([k, v]) => JSON.stringify(row?.[k]) === JSON.stringify(v));
  if (!same(loaded.match, sent.match)) return false;
  return ['seats', 'games', 'turns'].every(
    (section) =>
      Array.isArray(loaded[section]) &&
      loaded[section].length === sent[section].length &&
      sent[section].every((want, i) => same(loaded[section][i], want)),
  );
}

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: rest[0], ppid: Number(rest[1]) };
  } catch {
    return null;
  }
}
const alive = (pid) => {
  const s = stat(pid);
  return s !== null && s.state !== 'Z';
};
const postmaster = () => Number(readFileSync(join(pgdata, 'postmaster.pid'), 'utf8').split('\n')[0]);
// The host's one connection: the postmaster's child that serves a client.
function backends() {
  const server = postmaster();
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map(Number)
    .filter((pid) => {
      if (stat(pid)?.ppid !== server) return false;
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('[local]');
      } catch {
        return false;
      }
    });
}

let sleeper = null;
try {
  const h = startHost();
  await ready(h);
  check('a first save', { result: null }, await command(h, 'save_match', { doc: match(1) }));
  check('it loads as sent', true, loadsAsSent((await command(h, 'load_match', { id: matchId })).result, match(1)));

  const kills = [
    { what: "the store's backend", victim: () => backends() },
    { what: 'the postmaster', victim: () => [postmaster()] },
  ];
  let turns = 1;
  for (const k of kills) {
    const victims = k.victim();
    check(`one process to kill: ${k.what}`, 1, victims.length);
    process.kill(victims[0], 'SIGKILL');
    await eventually(() => !alive(victims[0]), `${k.what} to end`);
    turns++;
    check(
      `the next save after a kill of ${k.what}`,
      { result: null },
      await command(h, 'save_match', { doc: match(turns) }),
    );
    check(
      `the match loads as sent after a kill of ${k.what}`,
      true,
      loadsAsSent((await command(h, 'load_match', { id: matchId })).result, match(turns)),
    );
  }

  // A power loss: the lock file stays, and its pid now belongs to another
  // process of the server's account.
  const lock = readFileSync(join(pgdata, 'postmaster.pid'), 'utf8');
  h.process.kill('SIGTERM');
  check('the host ends cleanly', 0, await h.exited);
  check('and its server removed its lock file', false, existsSync(join(pgdata, 'postmaster.pid')));
  const account = statSync(pgdata);
  sleeper = spawn('sleep', ['600'], {
    uid: account.uid,
    gid: account.gid,
    stdio: 'ignore',
  });
  await eventually(() => alive(sleeper.pid), 'the unrelated process');
  const stale = join(pgdata, 'postmaster.pid');
  writeFileSync(stale, `${sleeper.pid}${lock.slice(lock.indexOf('\n'))}`, {
    mode: 0o600,
  });
  if (process.getuid() === 0) chownSync(stale, account.uid, account.gid);

  const again = startHost();
  await ready(again);
  check(
    'a start over the stale lock file keeps the match',
    true,
    loadsAsSent((await command(again, 'load_match', { id: matchId })).result, match(turns)),
  );
  check('the unrelated process was left alone', true, alive(sleeper.pid));

  // A stop while six callers save long matches, so that saves are under way
  // and waiting when it comes: each save is answered with its result, or
  // its caller is told the outcome is unknown, never that it failed; every
  // save answered with success is there at the next start.
  const outcomeUnknown = { error: 'the host is shutting down; the outcome of the command is unknown' };
  const answered = [];
  const others = [];
  let stopping = false;
  const caller = async (c) => {
    for (let n = 0; ; n++) {
      const id = `5b0c9e2a-1d3f-4a6b-8c7d-${String(c * 100000 + n).padStart(12, '0')}`;
      let answer;
      try {
        answer = await command(again, 'save_match', { doc: match(1000, id) });
      } catch {
        return; // the server no longer listens: no answer
      }
      if (JSON.stringify(answer) === JSON.stringify({ result: null })) answered.push(id);
      else others.push(answer);
      if (stopping) return;
    }
  };
  const callers = Array.from({ length: 6 }, (_, c) => caller(c));
  await eventually(() => answered.length >= 6, 'saves before the stop');
  stopping = true;
  again.process.kill('SIGTERM');
  await Promise.all(callers);
  check('the second host ends cleanly', 0, await again.exited);
  check('the stop met saves under way', true, others.length > 0);
  check(
    'a save cut off by the stop is told its outcome is unknown',
    [],
    others.filter((a) => JSON.stringify(a) !== JSON.stringify(outcomeUnknown)),
  );
  const third = startHost();
  await ready(third);
  const lost = [];
  for (const id of answered)
    if (!loadsAsSent((await command(third, 'load_match', { id })).result, match(1000, id))) lost.push(id);
  check('every save answered with success is stored', [], lost);
  third.process.kill('SIGTERM');
  check('the third host ends cleanly', 0, await third.exited);
} catch (e) {
  broke(e);
  for (const h of started) console.log(`a host's error output:\n${h.err}`);
} finally {
  if (sleeper) sleeper.kill('SIGKILL');
  for (const h of started) if (h.process.exitCode === null) h.process.kill('SIGKILL');
  await Promise.all(started.map((h) => h.exited));
  rmSync(root, { recursive: true, force: true });
}
finish();
