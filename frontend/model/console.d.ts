// The model's own type check leaves out the browser's library, so that no
// DOM name creeps in; the console, which every runtime the model runs in
// provides, is the one global it logs to.
declare var console: { error(...data: unknown[]): void };
