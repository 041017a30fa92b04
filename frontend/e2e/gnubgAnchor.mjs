// The start-up benches' anchor: `gnubg -t` from its spawn to its first prompt.
import { spawn } from 'node:child_process';

export const GNUBG = '/usr/games/gnubg';

// gnubg's text mode prints its prompt only to a terminal: `script` gives it one.
export function gnubgToPrompt() {
  return new Promise((resolvePrompt, reject) => {
    const t0 = performance.now();
    const child = spawn('script', ['-qc', `${GNUBG} -t -q`, '/dev/null'], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('(No game)')) {
        const ms = performance.now() - t0;
        child.kill('SIGKILL');
        resolvePrompt(ms);
      }
    });
    child.on('exit', () => reject(new Error(`gnubg ended before its prompt:\n${out}`)));
  });
}
