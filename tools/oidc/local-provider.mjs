// Local OpenID Connect provider for development and browser tests: discovery, authorization code
// with PKCE for the console, RFC 7662 introspection for the server's client credentials, and one
// local operator account. Never for production use.
//
// Settings (environment):
//   OIDC_LOCAL_PORT            port to listen on (default 9080, loopback only)
//   OIDC_ISSUER                issuer URL (default http://localhost:<port>)
//   OIDC_FRONTEND_CLIENT_ID    the console's public client (default skyvane-console)
//   OIDC_SERVER_CLIENT_ID      the server's introspection client (default skyvane-server)
//   OIDC_SERVER_CLIENT_SECRET  its secret (required)
//   SERVER_URL                 the console's address, for redirect URIs (default http://localhost:8090)
//   LOCAL_OPERATOR_USER        the operator's login (default operator)
//   LOCAL_OPERATOR_PASSWORD    the operator's password (required)
import { createServer } from 'node:http';
import { timingSafeEqual, createHash } from 'node:crypto';
import Provider from 'oidc-provider';

const required = (name) => {
  const value = process.env[name];
  if (!value) {
    console.error(`${name} must be set`);
    process.exit(2);
  }
  return value;
};

const port = Number(process.env.OIDC_LOCAL_PORT || 9080);
const issuer = process.env.OIDC_ISSUER || `http://localhost:${port}`;
const serverUrl = (process.env.SERVER_URL || 'http://localhost:8090').replace(/\/$/, '');
const operatorUser = process.env.LOCAL_OPERATOR_USER || 'operator';
const serverClientId = process.env.OIDC_SERVER_CLIENT_ID || 'skyvane-server';
const operatorPassword = required('LOCAL_OPERATOR_PASSWORD');

const operatorClaims = {
  sub: operatorUser,
  name: 'Local Operator',
  preferred_username: operatorUser,
  email: `${operatorUser}@localhost`,
  email_verified: true,
  picture: `${serverUrl}/static/img/favicon.svg`,
};

const sameText = (a, b) => {
  const ha = createHash('sha256').update(String(a)).digest();
  const hb = createHash('sha256').update(String(b)).digest();
  return timingSafeEqual(ha, hb);
};

const provider = new Provider(issuer, {
  clients: [
    {
      client_id: process.env.OIDC_FRONTEND_CLIENT_ID || 'skyvane-console',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      // The console sends its origin, its router base path "/" and "/login/callback": two slashes.
      redirect_uris: [`${serverUrl}//login/callback`],
      post_logout_redirect_uris: [`${serverUrl}/login`, `${serverUrl}/`],
    },
    {
      client_id: serverClientId,
      client_secret: required('OIDC_SERVER_CLIENT_SECRET'),
      token_endpoint_auth_method: 'client_secret_basic',
      grant_types: [],
      response_types: [],
      redirect_uris: [],
    },
  ],
  claims: {
    openid: ['sub'],
    profile: ['name', 'preferred_username', 'picture'],
    email: ['email', 'email_verified'],
  },
  scopes: ['openid', 'profile', 'email', 'offline_access'],
  features: {
    devInteractions: { enabled: false },
    // Only the server's own client may ask whether a token is active.
    introspection: {
      enabled: true,
      allowedPolicy: async (_ctx, client) => client.clientId === serverClientId,
    },
    revocation: { enabled: true },
  },
  pkce: { required: () => true },
  cookies: { keys: [required('OIDC_SERVER_CLIENT_SECRET')] },
  ttl: { AccessToken: 3600, AuthorizationCode: 60, IdToken: 3600, Interaction: 600, Session: 86400, Grant: 86400 },
  async findAccount(_ctx, id) {
    if (id !== operatorUser) return undefined;
    return { accountId: id, claims: async () => operatorClaims };
  },
  // The console is the operators' own application: consent is implied.
  async loadExistingGrant(ctx) {
    const existing = ctx.oidc.result?.consent?.grantId || ctx.oidc.session.grantIdFor(ctx.oidc.client.clientId);
    if (existing) return ctx.oidc.provider.Grant.find(existing);
    const grant = new ctx.oidc.provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId });
    grant.addOIDCScope('openid profile email offline_access');
    await grant.save();
    return grant;
  },
  interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
});
provider.proxy = false;

const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const loginPage = (uid, message) => `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Skyvane local sign-in</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body style="font-family: sans-serif; max-width: 24rem; margin: 4rem auto">
<h1>Local sign-in</h1>
${message ? `<p role="alert">${escapeHtml(message)}</p>` : ''}
<form method="post" action="/interaction/${escapeHtml(uid)}/login">
<p><label>User <input name="login" autocomplete="username" autofocus></label></p>
<p><label>Password <input name="password" type="password" autocomplete="current-password"></label></p>
<p><button type="submit">Sign in</button></p>
</form></body></html>`;

const readForm = (req) => new Promise((resolve, reject) => {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => {
    body += chunk;
    if (body.length > 16384) reject(new Error('form too large'));
  });
  req.on('end', () => resolve(new URLSearchParams(body)));
  req.on('error', reject);
});

async function interaction(req, res, uid, action) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) throw new Error('interaction mismatch');
  if (req.method === 'GET') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(loginPage(uid));
    return;
  }
  if (req.method === 'POST' && action === 'login') {
    const form = await readForm(req);
    if (form.get('login') !== operatorUser || !sameText(form.get('password') || '', operatorPassword)) {
      res.writeHead(401, { 'content-type': 'text/html; charset=utf-8' });
      res.end(loginPage(uid, 'Unknown user or wrong password.'));
      return;
    }
    await provider.interactionFinished(req, res, { login: { accountId: operatorUser } }, { mergeWithLastSubmission: false });
    return;
  }
  res.writeHead(405).end();
}

const callback = provider.callback();
const server = createServer(async (req, res) => {
  const match = /^\/interaction\/([A-Za-z0-9_-]+)(?:\/(login))?$/.exec(new URL(req.url, issuer).pathname);
  if (!match) return callback(req, res);
  try {
    await interaction(req, res, match[1], match[2]);
  } catch (err) {
    res.writeHead(400, { 'content-type': 'text/plain; charset=utf-8' });
    res.end(`sign-in failed: ${err.message}\n`);
  }
});
server.listen(port, '127.0.0.1', () => console.log(`Local OpenID Connect provider at ${issuer}`));
