// Signs the local operator in at the local OpenID Connect provider the way the console does
// (authorization code with PKCE, through the provider's sign-in form) and prints the access
// token, so scripts can call the operators' API. Development only.
//
// Settings (environment): OIDC_ISSUER, OIDC_FRONTEND_CLIENT_ID (default skyvane-console),
// SERVER_URL (default http://localhost:8090), LOCAL_OPERATOR_USER (default operator),
// LOCAL_OPERATOR_PASSWORD (required).
import { createHash, randomBytes } from 'node:crypto';

const issuer = (process.env.OIDC_ISSUER || 'http://localhost:9080').replace(/\/$/, '');
const clientId = process.env.OIDC_FRONTEND_CLIENT_ID || 'skyvane-console';
const serverUrl = (process.env.SERVER_URL || 'http://localhost:8090').replace(/\/$/, '');
const redirectUri = `${serverUrl}//login/callback`;
const user = process.env.LOCAL_OPERATOR_USER || 'operator';
const password = process.env.LOCAL_OPERATOR_PASSWORD;
const timeout = () => AbortSignal.timeout(10_000);

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

// The provider keeps the sign-in in cookies; a browser's jar, reduced to names and values.
const jar = new Map();
const cookieHeader = () => [...jar].map(([name, value]) => `${name}=${value}`).join('; ');
const keepCookies = (response) => {
  for (const line of response.headers.getSetCookie()) {
    const [pair] = line.split(';');
    const eq = pair.indexOf('=');
    jar.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
  }
};

async function step(url, init = {}) {
  const response = await fetch(new URL(url, issuer), {
    ...init,
    redirect: 'manual',
    signal: timeout(),
    headers: { ...init.headers, cookie: cookieHeader() },
  });
  keepCookies(response);
  return response;
}

// Follows the provider's redirects until one leaves it for the console's callback.
async function followToCallback(response) {
  for (let hops = 0; hops < 10; hops++) {
    const location = response.headers.get('location');
    if (!location) throw new Error(`the provider answered ${response.status} without a redirect`);
    if (location.startsWith(redirectUri)) return new URL(location);
    response = await step(location);
  }
  throw new Error('too many redirects');
}

async function main() {
  if (!password) throw new Error('LOCAL_OPERATOR_PASSWORD must be set');
  const discovery = await (await fetch(`${issuer}/.well-known/openid-configuration`, { signal: timeout() })).json();
  const verifier = base64url(randomBytes(32));
  const state = base64url(randomBytes(16));
  const authorize = new URL(discovery.authorization_endpoint);
  authorize.search = new URLSearchParams({
    client_id: clientId,
    response_type: 'code',
    redirect_uri: redirectUri,
    scope: 'openid profile email',
    state,
    code_challenge: base64url(createHash('sha256').update(verifier).digest()),
    code_challenge_method: 'S256',
  }).toString();

  const toForm = await step(authorize);
  const form = toForm.headers.get('location');
  if (!form || !form.includes('/interaction/')) throw new Error(`no sign-in form (${toForm.status})`);
  const signedIn = await step(`${form}/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ login: user, password }).toString(),
  });
  if (signedIn.status === 401) throw new Error('the provider refused the operator password');
  const callback = await followToCallback(signedIn);
  if (callback.searchParams.get('state') !== state) throw new Error('state mismatch');
  const code = callback.searchParams.get('code');
  if (!code) throw new Error(`sign-in failed: ${callback.searchParams.get('error') || 'no code'}`);

  const token = await fetch(discovery.token_endpoint, {
    method: 'POST',
    signal: timeout(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      grant_type: 'authorization_code',
      code,
      redirect_uri: redirectUri,
      client_id: clientId,
      code_verifier: verifier,
    }).toString(),
  });
  const answer = await token.json();
  if (!token.ok || !answer.access_token) throw new Error(`token request failed: ${answer.error || token.status}`);
  process.stdout.write(`${answer.access_token}\n`);
}

main().catch((err) => {
  console.error(`operator-token: ${err.message}`);
  process.exit(1);
});
