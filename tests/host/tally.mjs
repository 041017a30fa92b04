// The tally of the host checks written in Node: each check compares what it
// expected with what it got, and the run ends with the count of both.
let passed = 0;
let failed = 0;

export function check(name, expected, actual) {
  if (JSON.stringify(expected) === JSON.stringify(actual)) passed++;
  else {
    failed++;
    console.log(`FAILED ${name}\n  expected: ${JSON.stringify(expected)}\n  actual:   ${JSON.stringify(actual)}`);
  }
}

/** A check that threw before it could compare: the rest of the run is lost. */
export function broke(e) {
  failed++;
  console.log(`FAILED ${e.stack ?? e}`);
}

export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
