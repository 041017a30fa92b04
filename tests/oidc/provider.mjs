#!/usr/bin/env node
// A real OpenID provider for the account tests, on 127.0.0.1 at a port the
// system picks: a signing key made here, revocation on, one native public
// client whose loopback redirect may use any port, refresh tokens always.
// It prints one JSON line, {"issuer", "clientId"}, once it listens, and
// answers test-only routes under /test:
//   POST /test/fault?name=N   the next token or userinfo replies carry fault N
//                             (foreign-key, alg-none, expired, wrong-iss,
//                             wrong-aud, wrong-nonce, other-sub, down, or
//                             empty for none); tamper-state alters the state
//                             the redirect carries, down-after goes down once
//                             the redirect to the app is sent
//   POST /test/revoke-grants  destroys every refresh token issued so far
//   GET  /test/seen           what the provider saw: authorization requests'
//                             parameters, token grants, revocations, and
//                             every token, code and verifier it handled
import { createServer } from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend/node_modules');
const { default: Provider } = await import(pathToFileURL(resolve(frontend, 'oidc-provider/lib/index.js')).href);
const jose = await import(pathToFileURL(resolve(frontend, 'jose/dist/webapi/index.js')).href);

const CLIENT_ID = 'brindlemar-test';
const ACCOUNT = { sub: 'player-7', name: 'Ada Lovelace', email: 'ada@example.org' };

const { privateKey } = await jose.generateKeyPair('RS256', { extractable: true });
const signing = { ...(await jose.exportJWK(privateKey)), kid: 'test-key', alg: 'RS256', use: 'sig' };
const foreign = (await jose.generateKeyPair('RS256', { extractable: true })).privateKey;

let fault = '';
const seen = { authorizations: [], grants: [], revocations: [], secrets: [] };
const refreshTokens = new Set();

const server = createServer();
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const issuer = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(issuer, {
  clients: [
    {
      client_id: CLIENT_ID,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: ['http://127.0.0.1/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    },
  ],
  jwks: { keys: [signing] },
  features: { revocation: { enabled: true }, devInteractions: { enabled: true } },
  issueRefreshToken: async () => true,
  scopes: ['openid', 'offline_access', 'profile', 'email'],
  claims: { openid: ['sub'], profile: ['name'], email: ['email'] },
  findAccount: async (_ctx, sub) => ({
    accountId: ACCOUNT.sub,
    claims: async () => ({ ...ACCOUNT, sub }),
  }),
});
provider.on('server_error', (_ctx, err) => console.error('provider error', err));

// The faults the account must refuse: the ID token re-signed or re-written.
async function spoilIdToken(idToken) {
  const claims = jose.decodeJwt(idToken);
  const now = Math.floor(Date.now() / 1000);
  const sign = (c, key = privateKey, kid = signing.kid) =>
    new jose.SignJWT(c).setProtectedHeader({ alg: 'RS256', kid }).sign(key);
  switch (fault) {
    case 'foreign-key':
      return sign(claims, foreign);
    case 'alg-none':
      return `${jose.base64url.encode(JSON.stringify({ alg: 'none' }))}.${jose.base64url.encode(JSON.stringify(claims))}.`;
    case 'expired':
      return sign({ ...claims, iat: now - 7200, exp: now - 3600 });
    case 'wrong-iss':
      return sign({ ...claims, iss: 'https://elsewhere.example' });
    case 'wrong-aud':
      return sign({ ...claims, aud: 'another-client' });
    case 'wrong-nonce':
      return sign({ ...claims, nonce: 'not-the-one-sent' });
    default:
      return idToken;
  }
}

provider.use(async (ctx, next) => {
  if (fault === 'down' && !ctx.path.startsWith('/test')) {
    ctx.socket.destroy();
    return;
  }
  await next();
  const location = ctx.response.get('location');
  if (ctx.path.startsWith('/auth') && location.startsWith('http://127.0.0.1')) {
    if (fault === 'tamper-state') {
      const target = new URL(location);
      target.searchParams.set('state', 'tampered');
      ctx.redirect(target.href);
    }
    if (fault === 'down-after') fault = 'down';
  }
  const params = ctx.oidc?.params ?? {};
  if (ctx.path === '/auth' && params.client_id) {
    seen.authorizations.push({
      code_challenge_method: params.code_challenge_method,
      nonce: params.nonce,
      state: params.state,
      prompt: params.prompt,
      redirect_uri: params.redirect_uri,
    });
  }
  if (ctx.path === '/token' && ctx.method === 'POST') {
    seen.grants.push({ grant_type: params.grant_type, status: ctx.status });
    for (const s of [params.code, params.code_verifier, params.refresh_token]) if (s) seen.secrets.push(s);
    if (ctx.status === 200 && ctx.body) {
      for (const k of ['access_token', 'refresh_token', 'id_token']) if (ctx.body[k]) seen.secrets.push(ctx.body[k]);
      if (ctx.body.refresh_token) refreshTokens.add(ctx.body.refresh_token);
      if (ctx.body.id_token) ctx.body = { ...ctx.body, id_token: await spoilIdToken(ctx.body.id_token) };
    }
  }
  if (ctx.path === '/me' && ctx.status === 200 && fault === 'other-sub') ctx.body = { ...ctx.body, sub: 'someone-else' };
  if (ctx.path === '/token/revocation') {
    seen.revocations.push({ token_type_hint: params.token_type_hint, status: ctx.status });
    if (params.token) seen.secrets.push(params.token);
  }
});

const callback = provider.callback();
server.on('request', async (req, res) => {
  const url = new URL(req.url, issuer);
  if (!url.pathname.startsWith('/test/')) return callback(req, res);
  res.setHeader('content-type', 'application/json');
  if (url.pathname === '/test/fault') {
    fault = url.searchParams.get('name') ?? '';
    res.end('{}');
  } else if (url.pathname === '/test/revoke-grants') {
    for (const value of refreshTokens) (await provider.RefreshToken.find(value))?.destroy();
    res.end('{}');
  } else if (url.pathname === '/test/seen') {
    res.end(JSON.stringify(seen));
  } else {
    res.statusCode = 404;
    res.end('{}');
  }
});

process.stdout.write(`${JSON.stringify({ issuer, clientId: CLIENT_ID, account: ACCOUNT })}\n`);
process.on('SIGTERM', () => server.close(() => process.exit(0)));
