#!/usr/bin/env node
// Measures the preview transport of the real host: (a) a command on a
// kept-alive connection, beside the same command on a fresh connection each
// time (the anchor); (b) the time to the first byte of the page's script with
// Brotli accepted (the stored bytes as they are), beside the same script
// uncompressed (the anchor). Rounds of both kinds are interleaved; it prints
// medians and never fails on a number.
//   node e2e/transport.bench.mjs <host-binary> [rounds]
import http from 'node:http';
import { benchFigure } from './figures.mjs';
import { resolve } from 'node:path';
import { startHost } from './host.mjs';

const [binaryArg, roundsArg] = process.argv.slice(2);
if (!binaryArg) {
  console.error('usage: node e2e/transport.bench.mjs <host-binary> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 200);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const ms = (x) => `${x.toFixed(3)} ms`;

/** One request; resolves with the time to the response's head and to its end, and the body. */
function request(host, agent, { method = 'GET', path, headers = {}, body }) {
  return new Promise((done, fail) => {
    const t0 = performance.now();
    let head = 0;
    const req = http.request({ host: '127.0.0.1', port: host.port, method, path, agent, headers }, (res) => {
      head = performance.now() - t0;
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () =>
        done({
          head,
          total: performance.now() - t0,
          status: res.statusCode,
          headers: res.headers,
          body: Buffer.concat(chunks),
        }),
      );
    });
    req.on('error', fail);
    req.end(body);
  });
}

const host = await startHost(resolve(binaryArg));
try {
  const command = {
    method: 'POST',
    path: '/build_info',
    headers: { 'content-type': 'application/json', ...host.auth },
    body: '{}',
  };
  const kept = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const fresh = new http.Agent({ keepAlive: false });
  const check = await request(host, kept, command);
  if (check.status !== 200) throw new Error(`build_info: HTTP ${check.status}`);

  const page = (await request(host, fresh, { path: '/' })).body.toString('utf8');
  const script = /<script[^>]*src="([^"]+\.js)"/.exec(page)?.[1];
  if (!script) throw new Error('the page names no script');
  const br = { path: script, headers: { 'accept-encoding': 'br' } };
  const plain = { path: script, headers: { 'accept-encoding': 'identity' } };
  const sample = await request(host, fresh, br);
  const size = (await request(host, fresh, plain)).body.length;

  const keptTimes = [];
  const freshTimes = [];
  const brTimes = [];
  const plainTimes = [];
  // A few rounds first, so that both paths are warm.
  for (let i = 0; i < 10; i++) {
    await request(host, kept, command);
    await request(host, fresh, command);
  }
  for (let i = 0; i < rounds; i++) {
    keptTimes.push((await request(host, kept, command)).total);
    freshTimes.push((await request(host, fresh, command)).total);
    if (i % 4 === 0) {
      brTimes.push((await request(host, fresh, br)).head);
      plainTimes.push((await request(host, fresh, plain)).head);
    }
  }
  kept.destroy();

  console.log(`preview transport, ${rounds} interleaved rounds (medians)`);
  console.log(`  build_info, kept-alive connection   ${ms(median(keptTimes))}   (target <= 1 ms)`);
  console.log(`  build_info, fresh connection        ${ms(median(freshTimes))}   (anchor)`);
  console.log(
    `  ${script} (${size} bytes; ${sample.body.length} as ${sample.headers['content-encoding'] ?? 'sent'}), time to first byte:`,
  );
  console.log(`    Brotli accepted                   ${ms(median(brTimes))}   (target <= 10 ms)`);
  console.log(`    uncompressed                      ${ms(median(plainTimes))}   (anchor)`);
  benchFigure('preview.command_kept_alive', median(keptTimes), 'ms', { anchor: median(freshTimes), target: 1 });
  benchFigure('preview.script_first_byte_brotli', median(brTimes), 'ms', { anchor: median(plainTimes), target: 10 });
} finally {
  await host.dispose();
}
