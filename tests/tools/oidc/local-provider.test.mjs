// The local sign-in provider of the run command, end to end: the console's authorization code
// flow with PKCE, then introspection of the access token with the server's client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';

const providerScript = fileURLToPath(new URL('../../../tools/oidc/local-provider.mjs', import.meta.url));
const b64url = (b) => b.toString('base64url');

const freePort = () => new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

async function startProvider(env) {
  const child = spawn(process.execPath, [providerScript], { env: { ...process.env, ...env }, stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    try {
      const res = await fetch(`${env.OIDC_ISSUER}/.well-known/openid-configuration`);
      if (res.ok) return child;
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error('provider did not start');
}

// A provider with fresh secrets on a free port, stopped when the test ends; answers its settings.
async function providerFor(t) {
  const port = await freePort();
  const env = {
    OIDC_LOCAL_PORT: String(port),
    OIDC_ISSUER: `http://localhost:${port}`,
    OIDC_SERVER_CLIENT_SECRET: b64url(randomBytes(18)),
    LOCAL_OPERATOR_PASSWORD: b64url(randomBytes(9)),
    SERVER_URL: 'http://localhost:8090',
  };
  const provider = await startProvider(env);
  t.after(() => provider.kill());
  return env;
}

// A browser's view: follows redirects by hand and keeps cookies.
function browser(issuer) {
  const jar = new Map();
  return async (url, opts = {}) => {
    const cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    const res = await fetch(new URL(url, issuer), { redirect: 'manual', ...opts, headers: { cookie, ...(opts.headers || {}) } });
    for (const c of res.headers.getSetCookie()) {
      const [pair] = c.split(';');
      const at = pair.indexOf('=');
      jar.set(pair.slice(0, at), pair.slice(at + 1));
    }
    return res;
  };
}

const form = (values) => ({ method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(values) });

test('the operator signs in with PKCE and the server client introspects the token', async (t) => {
  const env = await providerFor(t);
  const go = browser(env.OIDC_ISSUER);
  // The console's redirect URI: its origin, the router base path "/" and "/login/callback".
  const redirect = 'http://localhost:8090//login/callback';
  const verifier = b64url(randomBytes(32));
  const challenge = b64url(createHash('sha256').update(verifier).digest());

  let res = await go(`/auth?${new URLSearchParams({ client_id: 'skyvane-console', response_type: 'code', scope: 'openid profile', redirect_uri: redirect, code_challenge: challenge, code_challenge_method: 'S256', state: 's1' })}`);
  const interaction = res.headers.get('location');
  assert.match(interaction, /^\/interaction\//);
  const uid = interaction.split('/').pop();

  res = await go(`/interaction/${uid}/login`, form({ login: 'operator', password: 'wrong' }));
  assert.equal(res.status, 401);

  res = await go(`/interaction/${uid}/login`, form({ login: 'operator', password: env.LOCAL_OPERATOR_PASSWORD }));
  let location = res.headers.get('location');
  while (location && !location.startsWith(redirect)) {
    res = await go(location);
    location = res.headers.get('location');
  }
  const code = new URL(location).searchParams.get('code');
  assert.ok(code);

  res = await go('/token', form({ grant_type: 'authorization_code', code, redirect_uri: redirect, client_id: 'skyvane-console', code_verifier: verifier }));
  assert.equal(res.status, 200);
  const { access_token: accessToken } = await res.json();

  const introspect = (id, secret) => fetch(`${env.OIDC_ISSUER}/token/introspection`, {
    ...form({ token: accessToken }),
    headers: { 'content-type': 'application/x-www-form-urlencoded', authorization: `Basic ${Buffer.from(`${id}:${secret}`).toString('base64')}` },
  });
  res = await introspect('skyvane-server', env.OIDC_SERVER_CLIENT_SECRET);
  assert.equal(res.status, 200);
  const answer = await res.json();
  assert.equal(answer.active, true);
  assert.equal(answer.sub, 'operator');

  res = await introspect('skyvane-server', 'not-the-secret');
  assert.equal(res.status, 401);
});

// The run command pairs its simulated phone with the token this script prints.
test('the operator sign-in script prints an active token and fails on a wrong password', async (t) => {
  const env = await providerFor(t);
  const tokenScript = fileURLToPath(new URL('../../../tools/oidc/operator-token.mjs', import.meta.url));
  const run = (password) => new Promise((resolve) => {
    const child = spawn(process.execPath, [tokenScript], {
      env: { ...process.env, ...env, LOCAL_OPERATOR_PASSWORD: password },
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code) => resolve({ code, out: out.trim(), err }));
  });

  const signedIn = await run(env.LOCAL_OPERATOR_PASSWORD);
  assert.equal(signedIn.code, 0, signedIn.err);
  const res = await fetch(`${env.OIDC_ISSUER}/token/introspection`, {
    ...form({ token: signedIn.out }),
    headers: {
      'content-type': 'application/x-www-form-urlencoded',
      authorization: `Basic ${Buffer.from(`skyvane-server:${env.OIDC_SERVER_CLIENT_SECRET}`).toString('base64')}`,
    },
  });
  assert.equal((await res.json()).active, true);

  const refused = await run('wrong');
  assert.equal(refused.code, 1);
  assert.equal(refused.out, '');
  assert.match(refused.err, /refused the operator password/);
});
