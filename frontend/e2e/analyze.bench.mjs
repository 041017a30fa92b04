#!/usr/bin/env node
// Measures "Analyze match" on a whole match of several games in headless
// Chromium against the real host: the click to "Re-analyze", at 1 engine
// instance and at 4. Anchor: the same engine requests sent straight to the
// host's engine pool from outside the browser, as many at a time as there are
// instances, the floor the pool itself sets. Beside it, the same requests
// fetched by the page, and where the page's time beyond the anchor goes: the
// wait from the click to the first request and from the last answer to the
// button, the waits between one game's last answer and the next game's first
// request, the pool's slots left idle at the end of each game, and those left
// idle inside the games. A measurement, not a test: it never fails on a number.
//   node e2e/analyze.bench.mjs <host-binary> [rounds]
// The test engine answers each request after ANALYZE_LATENCY_MS (20). With
// ANALYZE_ENGINE=<command> that engine grades instead (its default level, or
// the level ANALYZE_LEVEL names), e.g. the bep-gnubg measuring tool.
// ANALYZE_INSTANCES=4 measures one of the two widths (1,4).
// REVIEW_PROFILE=<dir> also profiles each measured grading (see review.profile.mjs).
import { resolve } from 'node:path';
import { benchFigure } from './figures.mjs';
import { closeBrowser } from './host.mjs';
import { median } from './frames.mjs';
import { withEngineHost } from './playPage.mjs';
import { profile } from './review.profile.mjs';
import { grade, imported, loadModel, matText, straight, straightFromPage } from './reviewMatch.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/analyze.bench.mjs <host-binary> [rounds]');
  process.exit(2);
}
const binary = resolve(binaryArg);
const rounds = Number(roundsArg ?? 3);
const latency = Number(process.env.ANALYZE_LATENCY_MS ?? 20);
const engineCommand = process.env.ANALYZE_ENGINE ? resolve(process.env.ANALYZE_ENGINE) : null;
const level = process.env.ANALYZE_LEVEL ?? null;
const profileDir = process.env.REVIEW_PROFILE;
// Within this share of the anchor: the pool's own time is what grading a match costs.
const ALLOWED = { 1: 1.05, 4: 1.1 };

const model = await loadModel();
// Six games of a 7-point match, each ended by a double and a drop after 34 plays.
const GAMES = 6;
const text = matText(model, GAMES, 34, 7);
const turns = model.readMat(text).games.reduce((n, g) => n + g.turns.length, 0);

// The game a request belongs to: every game is worth a point, so the score it was asked at tells.
const gameOf = (args) => {
  const m = model.decodeMatchId(args.params.matchId);
  return m.bottomScore + m.topScore;
};

/**
 * Where a grading's time goes, from the requests it sent (times from the
 * click): the wait before the first request and after the last answer, the
 * time between one game's last answer and the next game's first request, and
 * the pool's idle slots (a slot is one of `width` requests the pool can work
 * on at once) at the end of each game, after its last request was sent, and
 * inside the games before that, each as wall time (the slots' sum over `width`).
 */
function breakdown(run, width) {
  const rs = run.requests.map((r) => ({ ...r, game: gameOf(r.args) }));
  const games = [...new Set(rs.map((r) => r.game))].sort((a, b) => a - b);
  const span = (g) => {
    const of = rs.filter((r) => r.game === g);
    return {
      first: Math.min(...of.map((r) => r.asked)),
      lastAsked: Math.max(...of.map((r) => r.asked)),
      last: Math.max(...of.map((r) => r.answered)),
    };
  };
  const spans = games.map(span);
  const idleSlots = (from, to) => {
    // Idle slots over [from, to): events sorted, in flight capped at the width.
    const edges = rs
      .flatMap((r) => [
        [r.asked, 1],
        [r.answered, -1],
      ])
      .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    let inFlight = 0;
    let at = from;
    let idle = 0;
    for (const [t, d] of edges) {
      const c = Math.min(Math.max(t, from), to);
      idle += (c - at) * (width - Math.min(width, inFlight));
      at = c;
      inFlight += d;
    }
    idle += (to - at) * (width - Math.min(width, inFlight));
    return idle / width;
  };
  let between = 0;
  let tails = 0;
  let inside = 0;
  spans.forEach((s, i) => {
    if (i > 0) between += s.first - spans[i - 1].last;
    tails += idleSlots(s.lastAsked, s.last);
    inside += idleSlots(s.first, s.lastAsked);
  });
  const held = rs.map((r) => r.answered - r.asked);
  const known = (k) => rs.map((r) => r[k]).filter((v) => typeof v === 'number');
  return {
    start: spans[0].first,
    end: run.wall - spans.at(-1).last,
    between,
    tails,
    inside,
    requests: rs.length,
    heldMedian: median(held),
    queuedMedian: median(known('queued')),
    atHostMedian: median(known('host')),
  };
}

const engineEntry = (instances) =>
  engineCommand
    ? { id: 'real', name: 'Real', command: engineCommand, args: [], instances }
    : { id: 'slow', name: 'Slow', args: ['--family', 'gnubg', '--delay-ms', String(latency)], instances };

async function gradingRuns(instances) {
  return withEngineHost(binary, [engineEntry(instances)], async (host, work) => {
    const { p } = await imported(host, work, 'match.mat', text);
    const page = p.page;
    if (level) {
      const select = page.getByTitle('Which bot grades every move and cube decision of this match');
      const label = await select
        .locator('option')
        .evaluateAll((os, want) => os.find((o) => o.textContent.includes(want))?.textContent, level);
      await select.selectOption({ label });
    }
    const grader = await page.getByTestId('grade-button').getAttribute('title');
    // A first grading starts every engine process, which a user's later gradings find running.
    const before = p.commands.length;
    await grade(page);
    const asked = p.commands.slice(before);
    const runs = [];
    for (let r = 0; r < rounds; r++) {
      const profiled = r === 0 ? await profile(page, profileDir) : async () => {};
      const run = await grade(page, { trace: true });
      await profiled(`analyze-x${instances}`);
      runs.push({
        page: run,
        parts: breakdown(run, instances),
        anchor: await straight(host, asked, instances),
        fromPage: await straightFromPage(page, host, asked, instances),
      });
    }
    await p.close();
    return { grader, runs };
  });
}

const ms = (v) => `${v.toFixed(0)} ms`;
try {
  for (const instances of (process.env.ANALYZE_INSTANCES ?? '1,4').split(',').map(Number)) {
    const { grader, runs } = await gradingRuns(instances);
    const m = (f) => median(runs.map(f));
    const page = m((r) => r.page.wall);
    const anchor = m((r) => r.anchor.wall);
    const part = (k) => m((r) => r.parts[k]);
    const engine = engineCommand ? `${grader.replace(/^.* with /, '')}` : `the test engine at ${latency} ms latency`;
    console.log(
      `analyze, "Analyze match" on ${GAMES} games of ${turns} turns, ${runs[0].parts.requests} engine requests, ` +
        `${engine}, ${instances} instance(s), ${rounds} runs: click to "Re-analyze" ${ms(page)} median ` +
        `(${runs.map((r) => r.page.wall.toFixed(0)).join(', ')}); anchor: the same requests straight to the pool ` +
        `${instances} at a time ${ms(anchor)} (${runs.map((r) => r.anchor.wall.toFixed(0)).join(', ')}), ` +
        `ratio ${(page / anchor).toFixed(3)}, target ${ALLOWED[instances]}; fetched by the page ${ms(m((r) => r.fromPage.wall))}`,
    );
    console.log(
      `  the page's time: click to first request ${ms(part('start'))}, last answer to the button ${ms(part('end'))}, ` +
        `between games ${ms(part('between'))}, idle pool at the games' ends ${ms(part('tails'))}, ` +
        `idle pool inside the games ${ms(part('inside'))}; a request held ${part('heldMedian').toFixed(1)} ms median, ` +
        `${part('queuedMedian').toFixed(1)} of them in the browser before it was sent and ` +
        `${part('atHostMedian').toFixed(1)} from then to the host's first byte back; ` +
        `longest task ${ms(m((r) => r.page.longest))}`,
    );
    const name = engineCommand ? `analyze.match_real_x${instances}` : `analyze.match_x${instances}`;
    benchFigure(name, page, 'ms', { anchor, target: anchor * ALLOWED[instances] });
  }
} finally {
  await closeBrowser();
}
