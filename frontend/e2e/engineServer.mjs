// What the engines suite serves on 127.0.0.1: the catalogue, the release
// list and release archives, each route able to answer by length, chunked,
// in held parts or with a status; and a small zip writer for the damaged
// archives a server might hand out.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { deflateRawSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * A zip of `entries` ({ name, data, method = 0 | 8 | other, size? }): data is
 * stored as given for method 0 and other methods, deflated for 8; `size`
 * overrides the uncompressed size written in the headers, as a lying archive
 * would. `comment` pads the end record.
 */
export function zip(entries, comment = Buffer.alloc(0)) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = Buffer.from(e.data);
    const method = e.method ?? 0;
    const body = method === 8 ? deflateRawSync(data) : data;
    const size = e.size ?? data.length;
    const crc = crc32(data);
    // From the version needed on, the local and central records share one layout.
    const record = (signature, length, at) => {
      const b = Buffer.alloc(length);
      b.writeUInt32LE(signature, 0);
      b.writeUInt16LE(20, at);
      b.writeUInt16LE(method, at + 4);
      b.writeUInt32LE(crc, at + 10);
      b.writeUInt32LE(body.length, at + 14);
      b.writeUInt32LE(size, at + 18);
      b.writeUInt16LE(name.length, at + 22);
      return b;
    };
    const local = record(0x04034b50, 30, 4);
    const central = record(0x02014b50, 46, 6);
    central.writeUInt16LE(0x0314, 4);
    central.writeUInt32LE(((e.mode ?? 0o100644) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, body);
    centrals.push(central, name);
    offset += local.length + name.length + body.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(comment.length, 20);
  return Buffer.concat([...locals, directory, end, comment]);
}

/** The zip's size with an end-record comment of `n` bytes is its size plus n. */
export const zipOfSize = (entries, bytes) => {
  const bare = zip(entries);
  if (bare.length > bytes || bytes - bare.length > 0xffff) throw new Error(`no comment makes ${bytes} bytes`);
  return zip(entries, Buffer.alloc(bytes - bare.length, 0x20));
};

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** One deferred: `promise` settles when `resolve` is called. */
export function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

/**
 * Starts the server. `routes` maps a path to `{ body, status?, chunk?,
 * chunked?, holdAfter?, hold? }`: the body is sent in writes of `chunk`
 * bytes (all at once without), chunked without a Content-Length when
 * `chunked`, and after `holdAfter` bytes it waits for `hold` (a promise).
 */
export async function startEngineServer() {
  const routes = new Map();
  const seen = [];
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    seen.push(path);
    const route = routes.get(path);
    if (!route) {
      res.writeHead(404).end('not here');
      return;
    }
    const body = Buffer.from(route.body ?? '');
    const headers = { 'content-type': 'application/octet-stream' };
    if (!route.chunked) headers['content-length'] = body.length;
    res.writeHead(route.status ?? 200, headers);
    const step = route.chunk ?? body.length;
    for (let at = 0; at < body.length; at += step) {
      if (route.holdAfter !== undefined && at >= route.holdAfter && at - step < route.holdAfter) await route.hold;
      if (!res.write(body.subarray(at, at + step))) await new Promise((r) => res.once('drain', r));
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    routes,
    seen,
    url: (path) => base + path,
    /** Serves `catalogue` (an object) as the catalogue. */
    catalogue(catalogue) {
      routes.set('/catalogue.json', { body: JSON.stringify(catalogue) });
    },
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(r);
      }),
  };
}

/** A catalogue of one engine `bep` with the given releases ({ version, bytes, path, command? }). */
export function catalogueOf(server, releases, extra = {}) {
  return {
    schemaVersion: 1,
    engines: [
      {
        id: 'bep',
        name: 'Test engine',
        description: 'The engine the tests play against.',
        licence: 'GPL-3.0-or-later',
        sourceUrl: server.url('/source'),
        releases: releases.map((r) => ({
          version: r.version,
          platform: 'linux-x86_64',
          url: r.url ?? server.url(r.path),
          sha256: r.sha256 ?? sha256(r.bytes),
          sizeBytes: r.sizeBytes ?? r.bytes.length,
          command: r.command ?? 'bin/engine',
          ...extra,
        })),
      },
    ],
  };
}
