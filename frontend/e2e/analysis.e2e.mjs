// The engine client and grading against the real host in preview mode and the
// deterministic test engine: the bots and levels from `describe`, a position,
// a roll and a cube decision evaluated, a whole match graded with its request
// counts, the same grades with 1 and 4 instances, and an engine's failure as
// the user reads it.
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { openPage, startHost } from './host.mjs';
import { expect, test } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function testEngine(binary) {
  for (const rel of ['../../bin/bep-test-engine', '../bin/bep-test-engine', 'bep-test-engine'])
    if (existsSync(resolve(dirname(binary), rel))) return resolve(dirname(binary), rel);
  throw new Error(`no bep-test-engine near ${binary}`);
}

let probeCode;
/** The analysis modules bundled into one script for the page. */
async function probeScript() {
  if (probeCode) return probeCode;
  const out = await build({
    configFile: false,
    root: resolve(here, '..'),
    logLevel: 'silent',
    plugins: [svelte()],
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, 'analysisProbe.ts'), formats: ['iife'], name: 'analysisProbe', fileName: 'probe' },
    },
  });
  probeCode = (Array.isArray(out) ? out[0] : out).output[0].code;
  return probeCode;
}

/** A host whose developer file names the test engine once per entry of `engines`. */
async function withAnalysisHost(binary, engines, fn) {
  const work = mkdtempSync(join(tmpdir(), 'br-analysis-'));
  const command = testEngine(binary);
  writeFileSync(
    join(work, 'engines.local.json'),
    JSON.stringify({ engines: engines.map((e) => ({ command, args: [], instances: 1, ...e })) }),
  );
  const host = await startHost(binary, { cwd: work });
  let page;
  try {
    page = await openPage(host, '/', { shell: true, waitFor: null });
    await page.page.addScriptTag({ content: await probeScript() });
    await page.page.waitForFunction(() => !!window.__analysis);
    return await fn(page);
  } finally {
    await page?.close();
    await host.dispose();
    rmSync(work, { recursive: true, force: true });
  }
}

const engineCalls = (p, method) =>
  p.commands.filter((c) => c.command === 'engine_request' && (method === undefined || c.args.method === method));

test('the bots and levels come from describe', (binary) =>
  withAnalysisHost(binary, [{ id: 'test', name: 'Test' }], async (p) => {
    const { bots, graders } = await p.page.evaluate(async () => {
      const a = window.__analysis;
      const engines = await a.listEngines();
      return { bots: await a.listBots(engines), graders: await a.defaultGraders(engines) };
    });
    expect.equal(bots.length, 1, 'engines listed');
    expect.deepEqual(
      bots[0].levels.map((l) => [l.levelId, l.label, l.canonicalDepth]),
      [
        ['1ply', '1-ply', 1],
        ['2ply', '2-ply', 2],
        ['3ply', '3-ply', 3],
        ['roller', 'Roller', 2],
        ['quick', 'Quick', 0],
      ],
      'levels',
    );
    expect.equal(bots[0].defaultLevelId, '2ply', 'default level');
    expect.deepEqual(
      [graders.move.level, graders.move.family, graders.move.evaluationEngineId, graders.cube.level],
      ['2ply', 'bgvelm', 30, '2ply'],
      'default graders',
    );
    // The description is asked once however many choices read it.
    expect.equal(engineCalls(p, 'describe').length, 1, 'describe requests');
  }));

test('a position, a roll and a cube decision are evaluated', (binary) =>
  withAnalysisHost(binary, [{ id: 'test', name: 'Test' }], async (p) => {
    const r = await p.page.evaluate(async () => {
      const a = window.__analysis;
      const target = [{ engineId: 'test', engineName: 'Test', levelId: '2ply' }];
      const [still] = await a.compareBots(a.rolled(0, 0), target);
      const [roll] = await a.compareBots(a.rolled(3, 1), target);
      const rows = a.toMoveRows(roll.moves.Alternatives, a.rolled(3, 1).points, 'bottom', { playedNotation: '6/5 8/5' });
      const ids = a.positionIds(a.rolled(0, 0));
      const cube = await a.evaluateCube('test', '2ply', ids.positionId, ids.matchId);
      return { still, rows, cube, lost: a.cubeActionError(cube, 'double') };
    });
    expect.ok(typeof r.still.position.Equity === 'number' && r.still.moves === undefined, 'a position without dice');
    expect.ok(r.rows.length > 3, 'ranked plays of 3-1');
    expect.equal(r.rows[0].rank, 1, 'best first');
    expect.equal(r.rows.filter((row) => row.isPlayed).length, 1, 'the played row is found by its board');
    expect.ok(r.rows.every((row) => row.notation !== ''), 'every row has notation');
    expect.ok(typeof r.cube.NoDoubleEquity === 'number' && typeof r.cube.TakeEquity === 'number', 'cube equities');
    expect.ok(r.lost >= 0, 'a cube error is never below 0');
    const moves = engineCalls(p, 'evaluateMoves')[0].args;
    expect.deepEqual(Object.keys(moves.params), ['positionId', 'matchId', 'level', 'die1', 'die2'], 'move params');
  }));

test('a whole match is graded with the right requests', (binary) =>
  withAnalysisHost(binary, [{ id: 'test', name: 'Test', instances: 2 }], async (p) => {
    const before = engineCalls(p).length;
    const r = await p.page.evaluate(async () => {
      const a = window.__analysis;
      const engines = await a.listEngines();
      const match = a.sampleMatch();
      const grades = [];
      for (const game of match.games) grades.push(await a.gradeTurns(game.turns, engines));
      const stats = a.matchStats(match.games, grades, match.matchLength);
      return {
        crawford: match.games.map((g) => g.turns[0].positionBefore.crawford === true),
        grades,
        stats,
      };
    });
    expect.deepEqual(r.crawford, [false, true], 'the second game is the Crawford game');
    const sent = engineCalls(p).slice(before);
    // Game 1: 4 plays; cube for Top's play, the double, the take and Top's play on its own cube,
    // none for the opening nor for Bottom's play on Top's cube. Game 2 (Crawford): 3 plays, no cube.
    expect.equal(sent.filter((c) => c.args.method === 'evaluateMoves').length, 7, 'evaluateMoves requests');
    expect.equal(sent.filter((c) => c.args.method === 'evaluateCube').length, 4, 'evaluateCube requests');
    const [g1, g2] = r.grades;
    expect.deepEqual(g1.map((g) => g.cube !== null), [false, true, true, true, false, true], 'game 1 cube analyses');
    expect.ok(g2.every((g) => g.cube === null), 'no cube analysis in the Crawford game');
    expect.ok([...g1, ...g2].every((g) => g.failure === null), 'no failures');
    expect.ok(g1[0].moveRows.length > 0 && g1[0].moveRows.some((row) => row.isPlayed), 'the opening play is ranked and found');
    expect.ok(r.stats.bottom.totalDecisions > 0 && r.stats.top.totalDecisions > 0, 'both sides have decisions');
  }));

test('1 and 4 instances give the same grades in the same order', (binary) =>
  withAnalysisHost(
    binary,
    [
      { id: 'one', name: 'Test', instances: 1, args: ['--delay-ms', '15'] },
      { id: 'four', name: 'Test', instances: 4, args: ['--delay-ms', '15'] },
    ],
    async (p) => {
      const r = await p.page.evaluate(async () => {
        const a = window.__analysis;
        const engines = await a.listEngines();
        const turns = a.sampleMatch().games[0].turns;
        const grade = async (id) => {
          const graders = await a.gradersForLevel(id, 'Test', '2ply');
          const started = performance.now();
          const grades = await a.gradeTurns(turns, engines, undefined, graders);
          return { grades, ms: performance.now() - started };
        };
        return { one: await grade('one'), four: await grade('four') };
      });
      expect.deepEqual(r.four.grades, r.one.grades, 'grades');
      expect.ok(r.four.ms < r.one.ms, `4 instances (${Math.round(r.four.ms)} ms) faster than 1 (${Math.round(r.one.ms)} ms)`);
    },
  ));

test('an engine failure reads "<name> could not answer: …" and leaves the turn without a grade', (binary) =>
  withAnalysisHost(binary, [{ id: 'test', name: 'Test', args: ['--error', 'evaluateMoves'] }], async (p) => {
    const r = await p.page.evaluate(async () => {
      const a = window.__analysis;
      const graders = await a.gradersForLevel('test', 'Test', '2ply');
      const turns = a.sampleMatch().games[0].turns;
      return a.gradeTurn(graders.move, graders.cube, turns[1], { previous: turns[0] });
    });
    expect.equal(
      r.failure,
      '2-ply could not answer: engine error: {"code":-32000,"message":"test engine refuses evaluateMoves"}',
      'failure text',
    );
    expect.deepEqual([r.moveRows.length, r.moveError], [0, null], 'no ranked plays and no error');
    expect.ok(r.cube !== null, 'the cube part still answers');
  }));
