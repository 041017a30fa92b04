// The engine client and grading against the real host in preview mode and the
// deterministic test engine: the bots and levels from `describe`, a position,
// a roll and a cube decision evaluated, a whole match graded with its request
// counts, the same grades with 1 and 4 instances, and an engine's failure as
// the user reads it.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startHost } from './host.mjs';
import { probeScript as loadProbe } from './probeScript.mjs';
import { expect, test } from './harness.mjs';
import { testEngine } from './playPage.mjs';

/** The analysis modules bundled into one script for the page. */
const probeScript = () => loadProbe('analysisProbe.ts', 'analysisProbe');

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
    // The setup screen asks no engine anything, so the probe's requests are the only ones.
    page = await openPage(host, '/app/setup', { shell: true, waitFor: null });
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
      const rows = a.toMoveRows(roll.moves.Alternatives, a.rolled(3, 1).points, 'bottom', {
        playedNotation: '6/5 8/5',
      });
      const ids = a.positionIds(a.rolled(0, 0));
      const cube = await a.evaluateCube('test', '2ply', ids.positionId, ids.matchId);
      return { still, rows, cube, lost: a.cubeActionError(cube, 'double') };
    });
    expect.ok(typeof r.still.position.Equity === 'number' && r.still.moves === undefined, 'a position without dice');
    expect.ok(r.rows.length > 3, 'ranked plays of 3-1');
    expect.equal(r.rows[0].rank, 1, 'best first');
    expect.equal(r.rows.filter((row) => row.isPlayed).length, 1, 'the played row is found by its board');
    expect.ok(
      r.rows.every((row) => row.notation !== ''),
      'every row has notation',
    );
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
    expect.deepEqual(
      g1.map((g) => g.cube !== null),
      [false, true, true, true, false, true],
      'game 1 cube analyses',
    );
    expect.ok(
      g2.every((g) => g.cube === null),
      'no cube analysis in the Crawford game',
    );
    expect.ok(
      [...g1, ...g2].every((g) => g.failure === null),
      'no failures',
    );
    expect.ok(
      g1[0].moveRows.length > 0 && g1[0].moveRows.some((row) => row.isPlayed),
      'the opening play is ranked and found',
    );
    expect.ok(r.stats.bottom.totalDecisions > 0 && r.stats.top.totalDecisions > 0, 'both sides have decisions');
  }));

// What makes 4 instances quicker than 1: the page keeps one request per turn
// in flight for each instance, and the host spreads them over its processes.
// Each process here copies what it reads to a file of its own. (The time
// itself is measured by the grading benchmark.)
test('1 and 4 instances give the same grades in the same order, 4 with requests in flight on every process', (binary) => {
  const logs = mkdtempSync(join(tmpdir(), 'br-requests-'));
  const copying = (id, instances) => ({
    id,
    name: 'Test',
    instances,
    command: '/bin/sh',
    args: ['-c', 'tee "$0/$1.$$" | exec "$2" --delay-ms 15', logs, id, testEngine(binary)],
  });
  const evaluationsPerProcess = (id) =>
    readdirSync(logs)
      .filter((f) => f.startsWith(`${id}.`))
      .map((f) => readFileSync(join(logs, f), 'utf8').match(/"method":"evaluate/g)?.length ?? 0)
      .sort();
  return withAnalysisHost(binary, [copying('one', 1), copying('four', 4)], async (p) => {
    const r = await p.page.evaluate(async () => {
      const a = window.__analysis;
      const engines = await a.listEngines();
      const turns = a.sampleMatch().games[0].turns;
      // The most engine requests of one engine waiting for their answers at once.
      const send = window.fetch;
      const grade = async (id) => {
        const graders = await a.gradersForLevel(id, 'Test', '2ply');
        let waiting = 0;
        let most = 0;
        window.fetch = async (url, init) => {
          const mine = String(url).endsWith('/engine_request') && JSON.parse(init.body).engineId === id;
          if (mine) most = Math.max(most, ++waiting);
          try {
            return await send(url, init);
          } finally {
            if (mine) waiting -= 1;
          }
        };
        try {
          return { grades: await a.gradeTurns(turns, engines, undefined, graders), most };
        } finally {
          window.fetch = send;
        }
      };
      const one = await grade('one');
      const four = await grade('four');
      return { one: one.grades, four: four.grades, mostOne: one.most, mostFour: four.most };
    });
    expect.deepEqual(r.four, r.one, 'grades');
    // One turn at a time asks for its play and its cube decision at most.
    expect.ok(r.mostOne <= 2, `requests in flight with 1 instance: ${r.mostOne}`);
    expect.ok(r.mostFour >= 4, `requests in flight with 4 instances: ${r.mostFour}`);
    const one = evaluationsPerProcess('one');
    const four = evaluationsPerProcess('four');
    expect.equal(one.length, 1, 'processes of the engine with 1 instance');
    expect.equal(four.length, 4, 'processes of the engine with 4 instances');
    expect.ok(
      four.every((n) => n > 0),
      `evaluations on each of the 4 processes: ${four.join(', ')}`,
    );
    expect.equal(
      four.reduce((x, y) => x + y, 0),
      one[0],
      'the same evaluations in all',
    );
  }).finally(() => rmSync(logs, { recursive: true, force: true }));
});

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
      'Test 2-ply could not answer: engine error: {"code":-32000,"message":"test engine refuses evaluateMoves"}',
      'failure text',
    );
    expect.deepEqual([r.moveRows.length, r.moveError], [0, null], 'no ranked plays and no error');
    expect.ok(r.cube !== null, 'the cube part still answers');
  }));
