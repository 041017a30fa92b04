#!/usr/bin/env node
// The host's start in its window on the display it is given (scripts/bench
// runs it under Xvfb): from the spawn of the binary to the window mapped, to
// the page's first command answered, and to the home screen drawn with its
// archive lists (one stored match, so that its row shows that the lists
// arrived). A first cold start creates the store's cluster; the runs after it
// are warm. Anchors in the same run: gnubg's GTK window mapped, and `gnubg -t`
// to its prompt. A measurement, never a test: it prints medians of
// interleaved runs and never fails on a number.
//   node tests/host/window_start.bench.mjs <host-binary> [runs]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { callCommand, startHost } from '../../frontend/e2e/host.mjs';
import { benchFigure } from '../../frontend/e2e/figures.mjs';
import { GNUBG, gnubgToPrompt } from '../../frontend/e2e/gnubgAnchor.mjs';

const [binaryArg, runsArg] = process.argv.slice(2);
if (!binaryArg || !process.env.DISPLAY) {
  console.error('usage: node tests/host/window_start.bench.mjs <host-binary> [runs]   (with a DISPLAY)');
  process.exit(2);
}
const binary = resolve(binaryArg);
const runs = Number(runsArg ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Injected into the page: it says when the first command is answered, when
// the frame after the first stored match's row is drawn, and then when the
// page's script had run (its DOMContentLoaded, in the wall clock).
const checkScript = join(mkdtempSync(join(tmpdir(), 'br-window-start-')), 'marks.js');
writeFileSync(
  checkScript,
  `(() => {
  const h = window.webkit.messageHandlers.brindlemar;
  const post = h.postMessage.bind(h);
  let first = true;
  h.postMessage = (m) => {
    const p = post(m);
    p.then(() => { if (first) { first = false; console.log('[bench] first answer'); } }, () => {});
    return p;
  };
  const loaded = () => {
    const nav = performance.getEntriesByType('navigation')[0];
    console.log('[bench] page loaded at ' + (performance.timeOrigin + nav.domContentLoadedEventEnd));
  };
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => (loaded(), console.log('[bench] home drawn'))));
  const look = () => (document.querySelector('[data-testid="recent-row"]') ? drawn() : requestAnimationFrame(look));
  look();
})();`,
);

// Resolves with the time from `t0` to the first visible window of `pid`.
// xdotool's search walks every window on the display and gives up when one
// of them is destroyed under it, as the previous run's window may be while
// it closes; so a failed search is asked again while `pid` still runs.
function windowMapped(pid, t0, alive) {
  return new Promise((done, fail) => {
    const search = () => {
      const child = spawn('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { stdio: 'ignore' });
      child.on('exit', (code) => {
        if (code === 0) done(performance.now() - t0);
        else if (alive()) search();
        else fail(new Error('no window'));
      });
    };
    search();
  });
}

async function windowStart(root) {
  const t0 = performance.now();
  const child = spawn(binary, ['--check-script', checkScript], {
    env: {
      ...process.env,
      NO_AT_BRIDGE: '1',
      BR_APP_DIR: join(root, 'app'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const marks = {};
  let out = '';
  let running = true;
  const ended = new Promise((done) => child.on('exit', done)).then(() => (running = false));
  const home = new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`no home screen in time:\n${out}`)), 120000);
    // The web view writes the page's console to standard error.
    child.stderr.on('data', (d) => {
      out += d;
      for (const mark of ['first answer', 'home drawn'])
        if (!(mark in marks) && out.includes(`[bench] ${mark}`)) marks[mark] = performance.now() - t0;
      const loaded = /\[bench\] page loaded at ([0-9.]+)/.exec(out);
      if (loaded && !('page loaded' in marks)) marks['page loaded'] = Number(loaded[1]) - (performance.timeOrigin + t0);
      if ('home drawn' in marks) {
        clearTimeout(timer);
        done();
      }
    });
  });
  const mapped = await windowMapped(child.pid, t0, () => running);
  await home;
  child.kill('SIGTERM');
  await ended;
  return {
    mapped,
    loaded: marks['page loaded'],
    answered: marks['first answer'],
    drawn: marks['home drawn'],
  };
}

async function gnubgWindow() {
  const home = mkdtempSync(join(tmpdir(), 'br-gnubg-'));
  const t0 = performance.now();
  const child = spawn(GNUBG, ['-q'], {
    env: { ...process.env, HOME: home },
    stdio: 'ignore',
  });
  let running = true;
  const ended = new Promise((done) => child.on('exit', done)).then(() => (running = false));
  try {
    return await windowMapped(child.pid, t0, () => running);
  } finally {
    // Waited for, so that its window is gone before the next run looks.
    child.kill('SIGKILL');
    await ended;
    rmSync(home, { recursive: true, force: true });
  }
}

const root = mkdtempSync(join(tmpdir(), 'br-window-start-'));
try {
  // One finished match in the archive, stored through a preview host on the
  // same folders, which also creates the cluster.
  const seeding = await startHost(binary, { root });
  const seeded = await callCommand(seeding, 'save_match', {
    doc: {
      match: {
        id: '00000000-0000-4000-8000-000000000001',
        length: 3,
        player_bottom: 'You',
        player_top: 'Bot',
        source: 'played',
        ended_utc: '2026-01-01T00:00:00Z',
      },
      games: [{ game_id: 1, winner: false, points_won: 3 }],
    },
  });
  if (seeded.error) throw new Error(`save_match: ${seeded.error}`);
  await seeding.stop();

  const ours = { mapped: [], loaded: [], answered: [], drawn: [] };
  const anchors = { window: [], prompt: [] };
  await windowStart(root); // warms the file cache and WebKit's own start
  for (let i = 0; i < runs; i++) {
    const r = await windowStart(root);
    for (const k of Object.keys(ours)) ours[k].push(r[k]);
    if (existsSync(GNUBG)) {
      anchors.window.push(await gnubgWindow());
      anchors.prompt.push(await gnubgToPrompt());
    }
  }
  const fmt = (xs) => `${median(xs).toFixed(0).padStart(6)} ms`;
  console.log(`the window's start, medians of ${runs} warm runs`);
  console.log(`  spawn to the window mapped              ${fmt(ours.mapped)}`);
  console.log(`  spawn to the page's script run          ${fmt(ours.loaded)}`);
  console.log(`  spawn to the first command answered     ${fmt(ours.answered)}`);
  console.log(`  spawn to the home screen drawn          ${fmt(ours.drawn)}`);
  if (anchors.window.length) {
    console.log(`anchor: gnubg's GTK window mapped         ${fmt(anchors.window)}`);
    console.log(`anchor: gnubg -t to its prompt            ${fmt(anchors.prompt)}`);
  }
  const prompt = anchors.prompt.length ? median(anchors.prompt) : null;
  const gtk = anchors.window.length ? median(anchors.window) : null;
  benchFigure('start.window.mapped', median(ours.mapped), 'ms', {
    anchor: gtk,
  });
  benchFigure('start.window.page_loaded', median(ours.loaded), 'ms', {
    anchor: prompt,
  });
  benchFigure('start.window.first_answer', median(ours.answered), 'ms', {
    anchor: prompt,
  });
  benchFigure('start.window.home', median(ours.drawn), 'ms', {
    anchor: prompt,
    target: prompt && 2 * prompt,
  });
} finally {
  rmSync(root, { recursive: true, force: true });
}
