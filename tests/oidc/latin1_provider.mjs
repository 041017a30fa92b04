#!/usr/bin/env node
// A sign-in server that answers in ISO-8859-1, on 127.0.0.1 at a port the
// system picks, for the checks that the host lives through text that is not
// UTF-8. Each fetch of its discovery document is the next case, in order:
//   1. a discovery document with a string holding the byte 0xFF
//   2. a 500 page in ISO-8859-1
//   3. a good document; the authorization endpoint sends the browser straight
//      back to the app with a code, and the token endpoint refuses the code
//      with a 400 whose `error_description` is ISO-8859-1
// after which it starts again at 1. It prints one JSON line, {"issuer"},
// once it listens.
import { createServer } from 'node:http';

const latin1 = (text) => Buffer.from(text, 'latin1');
let served = 0;

const server = createServer((req, res) => {
  const url = new URL(req.url, issuer);
  if (url.pathname === '/.well-known/openid-configuration') {
    const step = served++ % 3;
    if (step === 1) {
      res.writeHead(500, { 'content-type': 'text/html; charset=iso-8859-1' });
      res.end(latin1('<html><body>Erreur interne du serveur : échec</body></html>'));
      return;
    }
    const document = JSON.stringify({
      issuer,
      authorization_endpoint: `${issuer}/authorize`,
      token_endpoint: `${issuer}/token`,
      userinfo_endpoint: `${issuer}/me`,
      jwks_uri: `${issuer}/jwks`,
      service_documentation: step === 0 ? '@' : 'none',
    });
    res.writeHead(200, { 'content-type': 'application/json' });
    // The one '@' becomes the byte 0xFF: the document is no longer UTF-8.
    const bytes = Buffer.from(document, 'utf8');
    if (step === 0) bytes[bytes.indexOf('@')] = 0xff;
    res.end(bytes);
  } else if (url.pathname === '/authorize') {
    const back = new URL(url.searchParams.get('redirect_uri'));
    back.searchParams.set('code', 'refused-code');
    back.searchParams.set('state', url.searchParams.get('state') ?? '');
    res.writeHead(302, { location: back.href });
    res.end();
  } else if (url.pathname === '/token') {
    res.writeHead(400, { 'content-type': 'application/json; charset=iso-8859-1' });
    res.end(latin1('{"error":"invalid_grant","error_description":"code expiré"}'));
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const issuer = `http://127.0.0.1:${server.address().port}`;
process.stdout.write(`${JSON.stringify({ issuer })}\n`);
process.on('SIGTERM', () => server.close(() => process.exit(0)));
