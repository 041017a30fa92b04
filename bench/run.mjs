#!/usr/bin/env node
// Runs the project's benchmarks, or the named ones, and gathers their
// figures: every bench prints one JSON line per figure ({name, value, unit,
// anchor, ratio, target}); Google Benchmark and Vitest benches are read from
// their own JSON reports and turned into the same lines. The run ends with
// one table of every figure beside its anchor, target and the checked-in
// baseline, naming each figure more than 25% worse than the baseline.
//   node bench/run.mjs BUILD_DIR [--baseline] [NAME ...]
// A measurement, never a test: it fails only when a bench cannot run.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const frontend = join(root, 'frontend');
const baselineFile = join(root, 'bench', 'baseline.json');
const args = process.argv.slice(2);
const build = resolve(args.shift() ?? join(root, 'build'));
const refresh = args.includes('--baseline');
const wanted = args.filter((a) => !a.startsWith('--'));
const host = join(build, 'src', 'app', 'brindlemar-desktop');
const namespace = ['unshare', '--net', join(root, 'tests', 'peer', 'in_namespace.sh')];
const scratch = mkdtempSync(join(tmpdir(), 'br-bench-'));
// What 25% worse means for a figure: most are times and sizes, where more is worse.
const WORSE_BY = 1.25;
const higherIsBetter = (unit) => /\/s$|^x$/.test(unit);

// A browser or host script of ours: it prints its own JSON lines.
const script = (cmd, cwd = frontend) => ({ kind: 'script', cmd, cwd });
// A Google Benchmark binary; `anchors` pairs a figure (by name) with the
// anchor run beside it in the same binary, `targets` a figure with its target.
const gbench = (binary, anchors = {}, prefix = [], targets = {}) => ({
  kind: 'gbench',
  binary: join(build, binary),
  anchors,
  prefix,
  targets,
});

const BENCHES = {
  start: script(['node', 'e2e/startup.bench.mjs', host, '7']),
  'start-window': script(['node', 'tests/host/window_start.bench.mjs', host, '7'], root),
  preview: script(['node', 'e2e/transport.bench.mjs', host, '200']),
  memory: script([join(root, 'tests', 'host', 'memory_bench.sh'), host], root),
  board: script(['node', 'e2e/board.bench.mjs', host]),
  home: script(['node', 'e2e/home.bench.mjs', host]),
  settings: script(['node', 'e2e/settings.bench.mjs', host]),
  library: script(['node', 'e2e/library.bench.mjs', host]),
  archive: script(['node', 'e2e/archive.bench.mjs', host]),
  panels: script(['node', 'e2e/analysis-panels.bench.mjs', host]),
  review: script(['node', 'e2e/review.bench.mjs', host]),
  analyze: script(['node', 'e2e/analyze.bench.mjs', host]),
  transcribe: script(['node', 'e2e/transcribe.bench.mjs', host]),
  'peer-roll': script([...namespace, 'node', 'e2e/peer.bench.mjs', host, '15']),
  'peer-rolls': script([...namespace, 'node', 'e2e/peer.rolls.bench.mjs', host, '40']),
  'peer-dice': script(['node', 'e2e/peer.dice.bench.mjs', host, '9']),
  'dice-check': script(
    ['node', 'tools/dice-check/bench.mjs', join(build, 'tools', 'dice-check', 'dice-check'), '11'],
    root,
  ),
  movegen: { kind: 'movegen' },
  unit: { kind: 'vitest' },
  store: gbench(
    'src/store/store_bench',
    {
      BM_SaveLongMatch: 'BM_ReadLongMatchAsJsonb',
      BM_SaveLongMatchWhoseLastGameChanged: 'BM_ReadLongMatchAsJsonb',
      BM_SaveLongMatchAsOneDocument: 'BM_ReadLongMatchAsJsonb',
    },
    [],
    {
      'BM_SaveNewLongMatch/iterations:20': 50,
      'BM_SaveNewLongMatchFromText/iterations:20': 50,
      BM_SaveLongMatchFromText: 50,
    },
  ),
  engines: gbench('src/engines/engines_bench', {
    'BM_PoolThroughput/instances:4/engine_ms:2/real_time': 'BM_PipeAnchor/engine_ms:2/real_time',
    'BM_ExtractArchive/method:0': 'BM_CopyFileAnchor',
    'BM_ExtractArchive/method:8': 'BM_DecodeAnchor/method:8',
    'BM_ExtractArchive/method:93': 'BM_DecodeAnchor/method:93',
    'BM_DownloadWithSha256/real_time': 'BM_DownloadAnchor/real_time',
    'BM_MoveSameVolume/real_time': 'BM_RenameAnchor/real_time',
  }),
  account: gbench('libs/account/account_bench', {
    VerifyRs256IdToken: 'BareRs256Verify',
    StateWhileSignOutWaits: 'StateWithNothingPending',
    'RedirectToSignedIn/manual_time': 'SameRequestsOneAfterAnother/real_time',
  }),
  'peer-link': gbench(
    'src/peer/peer_bench',
    {
      'LineBetweenTwoStates/100/real_time': 'BareLoopbackWrite/100/real_time',
      'LineBetweenTwoStates/65535/real_time': 'BareLoopbackWrite/65535/real_time',
    },
    namespace,
  ),
};

if (args.includes('--list')) {
  console.log(Object.keys(BENCHES).join('\n'));
  process.exit(0);
}
const unknown = wanted.filter((w) => !(w in BENCHES));
if (unknown.length) {
  console.error(`unknown bench: ${unknown.join(', ')}; known: ${Object.keys(BENCHES).join(' ')}`);
  process.exit(2);
}
const chosen = wanted.length ? wanted : Object.keys(BENCHES);

// Runs a command with its output shown as it comes; resolves to the output.
function run(cmd, cwd, env = {}) {
  return new Promise((done, fail) => {
    const child = spawn(cmd[0], cmd.slice(1), {
      cwd,
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      process.stdout.write(d);
    });
    child.on('error', fail);
    child.on('close', (code, signal) =>
      code === 0 ? done(out) : fail(new Error(`${cmd.join(' ')} ended with ${signal ?? `exit ${code}`}`)),
    );
  });
}

const figureLines = (text) =>
  text
    .split('\n')
    .filter((l) => l.startsWith('{"name"'))
    .map((l) => JSON.parse(l));

const line = (name, value, unit, anchor = null, target = null) => ({
  name,
  value,
  unit,
  anchor,
  ratio: anchor ? value / anchor : null,
  target,
});

async function runGbench(key, { binary, anchors, prefix, targets }) {
  const out = join(scratch, `${key}.json`);
  await run(
    [
      ...prefix,
      binary,
      '--benchmark_repetitions=5',
      '--benchmark_report_aggregates_only=true',
      `--benchmark_out=${out}`,
      '--benchmark_out_format=json',
    ],
    root,
  );
  const medians = new Map();
  for (const b of JSON.parse(readFileSync(out, 'utf8')).benchmarks)
    if (b.aggregate_name === 'median') medians.set(b.run_name, b);
  const anchorNames = new Set(Object.values(anchors));
  const figures = [];
  for (const [name, b] of medians) {
    if (anchorNames.has(name)) continue;
    const a = anchors[name] && medians.get(anchors[name]);
    figures.push(line(`${key}.${name}`, b.real_time, b.time_unit, a ? a.real_time : null, targets[name] ?? null));
  }
  return figures;
}

// Vitest benches: a bench named "anchor: …" is the anchor of the others in its group.
async function runVitest() {
  const out = join(scratch, 'vitest.json');
  await run(['npx', 'vitest', 'bench', '--run', `--outputJson=${out}`], frontend, { NO_COLOR: '1' });
  const figures = [];
  for (const file of JSON.parse(readFileSync(out, 'utf8')).files)
    for (const group of file.groups) {
      const anchor = group.benchmarks.find((b) => b.name.startsWith('anchor'));
      for (const b of group.benchmarks)
        if (b !== anchor)
          figures.push(line(`unit.${group.fullName} > ${b.name}`, b.median, 'ms', anchor?.median ?? null));
    }
  return figures;
}

// The page's legal-play generator beside a plain native one, when that
// measuring stick is at hand beside the checkout.
async function runMovegen() {
  const source = resolve(root, '..', 'shared', 'bench', 'native-movegen', 'bench.cpp');
  if (!existsSync(source)) {
    console.log(`movegen: no native generator at ${source}; skipped`);
    return [];
  }
  const driver = join(scratch, 'movegen_bench');
  execFileSync('g++', ['-std=c++20', '-O2', '-o', driver, source], {
    stdio: 'inherit',
  });
  return figureLines(
    await run(['node', 'model/movegen-compare.mjs', driver, 'model/fixtures/movegen-corpus.json.gz', '3'], frontend),
  );
}

const figures = [];
const failed = [];
try {
  for (const key of chosen) {
    const b = BENCHES[key];
    console.log(`\n=== ${key}`);
    try {
      if (b.kind === 'script') figures.push(...figureLines(await run(b.cmd, b.cwd)));
      else if (b.kind === 'gbench') figures.push(...(await runGbench(key, b)));
      else if (b.kind === 'vitest') figures.push(...(await runVitest()));
      else figures.push(...(await runMovegen()));
    } catch (e) {
      console.error(`${key}: ${e.message}`);
      failed.push(key);
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const baseline = existsSync(baselineFile) ? JSON.parse(readFileSync(baselineFile, 'utf8')) : {};
const worse = (f) => {
  const base = baseline[f.name]?.value;
  if (!base || f.value == null) return false;
  return higherIsBetter(f.unit) ? f.value * WORSE_BY < base : f.value > base * WORSE_BY;
};
const num = (v) =>
  v == null ? '' : Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 1 ? v.toFixed(2) : v.toPrecision(3);
const rows = figures.map((f) => [
  f.name,
  `${num(f.value)} ${f.unit}`,
  num(f.anchor),
  f.ratio == null ? '' : `${num(f.ratio)}x`,
  num(f.target),
  num(baseline[f.name]?.value),
  worse(f) ? 'WORSE' : '',
]);
const head = ['figure', 'value', 'anchor', 'ratio', 'target', 'baseline', ''];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const show = (r) =>
  r
    .map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i])))
    .join('  ')
    .trimEnd();
console.log(`\n${show(head)}\n${show(widths.map((w) => '-'.repeat(w)))}`);
for (const r of rows) console.log(show(r));
const regressions = figures.filter(worse);
if (regressions.length)
  console.log(`\nmore than 25% worse than the baseline: ${regressions.map((f) => f.name).join(', ')}`);
if (refresh) {
  const next = { ...baseline };
  for (const f of figures) next[f.name] = { value: f.value, unit: f.unit };
  writeFileSync(baselineFile, `${JSON.stringify(next, null, 2)}\n`);
  console.log(`baseline written: ${baselineFile}`);
}
if (failed.length) {
  console.error(`benches that did not run: ${failed.join(', ')}`);
  process.exit(1);
}
