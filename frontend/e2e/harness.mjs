// A small test registry for the browser suites: `test(name, fn)` in a suite
// file, run in order by run.mjs. `fn` gets the host binary's path.
const registered = [];

export function test(name, fn) {
  registered.push({ name, fn });
}

export function takeTests() {
  return registered.splice(0, registered.length);
}

export class AssertionError extends Error {}

const show = (v) => (typeof v === 'string' ? JSON.stringify(v) : (JSON.stringify(v, null, 0) ?? String(v)));

export const expect = {
  equal(actual, expected, what = 'value') {
    if (actual !== expected) throw new AssertionError(`${what}: expected ${show(expected)}, got ${show(actual)}`);
  },
  deepEqual(actual, expected, what = 'value') {
    if (JSON.stringify(actual) !== JSON.stringify(expected))
      throw new AssertionError(`${what}: expected ${show(expected)}, got ${show(actual)}`);
  },
  ok(value, what = 'condition') {
    if (!value) throw new AssertionError(`${what} does not hold`);
  },
  match(text, pattern, what = 'text') {
    if (!pattern.test(text)) throw new AssertionError(`${what}: ${show(text)} does not match ${pattern}`);
  },
};
