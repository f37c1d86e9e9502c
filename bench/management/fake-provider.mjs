// A minimal OpenID Connect provider for the management benchmark: the discovery document and
// RFC 7662 introspection that answers one operator token as active. Introspection costs one
// loopback HTTP exchange, as with a real provider on the same host, without its token store.
//
// Settings (environment): BENCH_OIDC_PORT, OIDC_SERVER_CLIENT_ID, OIDC_SERVER_CLIENT_SECRET,
// BENCH_OPERATOR_TOKEN.
import { createServer } from 'node:http';
import { timingSafeEqual, createHash } from 'node:crypto';

const port = Number(process.env.BENCH_OIDC_PORT || 19180);
const issuer = `http://127.0.0.1:${port}`;
const clientId = process.env.OIDC_SERVER_CLIENT_ID;
const clientSecret = process.env.OIDC_SERVER_CLIENT_SECRET;
const operatorToken = process.env.BENCH_OPERATOR_TOKEN;
if (!clientId || !clientSecret || !operatorToken) {
  console.error('OIDC_SERVER_CLIENT_ID, OIDC_SERVER_CLIENT_SECRET and BENCH_OPERATOR_TOKEN must be set');
  process.exit(2);
}

const digest = (s) => createHash('sha256').update(String(s)).digest();
const sameText = (a, b) => timingSafeEqual(digest(a), digest(b));
const formDecode = (s) => decodeURIComponent(s.replace(/\+/g, ' '));

const clientMatches = (header) => {
  if (!header || !header.startsWith('Basic ')) return false;
  const pair = Buffer.from(header.slice(6), 'base64').toString('utf8');
  const colon = pair.indexOf(':');
  if (colon < 0) return false;
  return sameText(formDecode(pair.slice(0, colon)), clientId) &&
         sameText(formDecode(pair.slice(colon + 1)), clientSecret);
};

const discovery = JSON.stringify({
  issuer,
  authorization_endpoint: `${issuer}/authorize`,
  token_endpoint: `${issuer}/token`,
  introspection_endpoint: `${issuer}/introspect`,
  jwks_uri: `${issuer}/jwks`,
});

const send = (res, status, body) => {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(body);
};

createServer((req, res) => {
  if (req.method === 'GET' && req.url === '/.well-known/openid-configuration') {
    return send(res, 200, discovery);
  }
  if (req.method !== 'POST' || req.url !== '/introspect') return send(res, 404, '{"error":"not_found"}');
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    if (!clientMatches(req.headers.authorization)) return send(res, 401, '{"error":"invalid_client"}');
    const token = new URLSearchParams(body).get('token') || '';
    const active = sameText(token, operatorToken);
    send(res, 200, JSON.stringify(active ? { active: true, sub: 'operator', client_id: 'skyvane-console' } : { active: false }));
  });
}).listen(port, '127.0.0.1', () => console.log(`benchmark provider at ${issuer}`));
