#!/usr/bin/env node
// The frontend's folders form layers: the model at the bottom, the board over
// it, the shared layer and the host API over those, the screens (each its own
// folder) over them and the app at the top. This check reads every import of
// every TypeScript and Svelte module, prints the folder graph, and fails on an
// edge that goes the wrong way.
//
//   node import_boundaries_check.mjs <frontend dir> [--graph-only]
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";

const root = resolve(process.argv[2] ?? ".");
const graphOnly = process.argv.includes("--graph-only");

const SCREENS = ["analysis", "archive", "peer", "play"];
// What each folder may import besides itself. A screen reaches another screen
// only through that screen's index.ts (checked below).
const ALLOWED = {
  model: [],
  // The board plays the page's sounds.
  board: ["model", "assets"],
  assets: [],
  host: ["model"],
  shared: ["model", "board", "host", "assets"],
  ...Object.fromEntries(
    SCREENS.map((s) => [
      s,
      ["model", "board", "host", "shared", "assets", "app", ...SCREENS],
    ]),
  ),
  app: ["model", "board", "host", "shared", "assets", ...SCREENS],
};
// Folders left out: browser suites and their probes drive the page from outside.
const SKIP = new Set(["node_modules", "dist", "e2e", "public"]);
// The page's log is a leaf every layer but the model and the board may write to.
const LOG = join("app", "logger.ts");

const sourceFiles = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory())
      return SKIP.has(name) ? [] : sourceFiles(path);
    return /\.(ts|svelte)$/.test(name) ? [path] : [];
  });

const IMPORT =
  /(?:\bimport\s+(?:type\s+)?(?:[^'"`;]*?\sfrom\s+)?|\bexport\s+(?:type\s+)?[^'"`;]*?\sfrom\s+|\bimport\s*\(\s*|\bvi\.(?:mock|doMock|importActual)\s*\(\s*)['"]([^'"]+)['"]/g;

const resolveImport = (from, spec) => {
  if (!spec.startsWith(".")) return undefined;
  const base = resolve(dirname(from), spec);
  for (const candidate of [
    base,
    `${base}.ts`,
    `${base}.svelte`,
    join(base, "index.ts"),
  ]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // not this form of the name
    }
  }
  return base;
};

const folderOf = (path) => relative(root, path).split(sep)[0];
// Tests, benches and the board's test page are left out of the rules: they
// may reach any module to set up what they check.
const isTest = (path) =>
  /\.(test|bench)\.ts$/.test(path) ||
  relative(root, path)
    .split(sep)
    .some((part) => part === "testing" || part === "testpage");
// An app service is a module of the app's logic, not a component and not the
// entry that mounts the shell.
const isAppService = (path) =>
  folderOf(path) === "app" &&
  path.endsWith(".ts") &&
  !isTest(path) &&
  !path.endsWith(`${sep}main.ts`);

const edges = new Map();
const faults = [];
for (const file of sourceFiles(root)) {
  const text = readFileSync(file, "utf8");
  const from = folderOf(file);
  if (!(from in ALLOWED)) continue;
  for (const match of text.matchAll(IMPORT)) {
    const target = resolveImport(file, match[1]);
    if (target === undefined) continue;
    const to = folderOf(target);
    if (to === from || to.startsWith("..")) continue;
    const key = `${from} -> ${to}`;
    edges.set(key, (edges.get(key) ?? 0) + 1);
    const where = `${relative(root, file)} imports ${match[1]}`;
    if (isTest(file) || to === "public") continue;
    if (relative(root, target) === LOG && from !== "model" && from !== "board")
      continue;
    if (!ALLOWED[from].includes(to))
      faults.push(`${where}: ${from} may not import ${to}`);
    else if (
      SCREENS.includes(from) &&
      SCREENS.includes(to) &&
      relative(root, target) !== join(to, "index.ts")
    )
      faults.push(`${where}: another screen is reached through ${to}/index.ts`);
    else if (isAppService(file) && SCREENS.includes(to))
      faults.push(`${where}: an app service imports no screen`);
  }
}

console.log("Folder import graph (imports counted):");
for (const [key, count] of [...edges].sort(([a], [b]) => a.localeCompare(b)))
  console.log(`  ${key} (${count})`);
if (faults.length > 0) {
  console.log(`\n${faults.length} import(s) against the layers:`);
  for (const fault of faults) console.log(`  ${fault}`);
  if (!graphOnly) process.exit(1);
} else {
  console.log("\nEvery import keeps to the layers.");
}
