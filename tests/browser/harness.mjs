// The browser tests' world: the real server binary on a database of its own, the local sign-in
// provider, simulated satellites, and Debian's Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { randomBytes, generateKeyPairSync } from 'node:crypto';

const require = createRequire(resolve('tools/package.json'));
const { chromium } = require('playwright-core');
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const root = resolve('.');
export const artefacts = resolve(process.env.BROWSER_ARTEFACTS ?? 'tests/browser/artefacts');
const buildDir = process.env.BROWSER_BUILD_DIR ?? 'build-test';
const serverPort = Number(process.env.BROWSER_SERVER_PORT ?? 8190);
const oidcPort = Number(process.env.BROWSER_OIDC_PORT ?? 9190);
export const simPort = Number(process.env.BROWSER_SIM_PORT ?? 7190);
const relayPort = Number(process.env.BROWSER_RELAY_PORT ?? 9290);
export const origin = `http://localhost:${serverPort}`;
export const operator = { user: 'operator', password: randomBytes(12).toString('hex') };
export const registrationKey = randomBytes(16).toString('hex');

const children = [];
const state = mkdtempSync(join(tmpdir(), 'skyvane-browser-'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(name, command, args, env) {
  const log = join(state, `${name}.log`);
  const child = spawn(command, args, { cwd: root, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  child.stderr.on('data', (c) => chunks.push(c));
  child.on('exit', () => writeFileSync(log, Buffer.concat(chunks)));
  child.logText = () => Buffer.concat(chunks).toString();
  children.push(child);
  return child;
}

async function waitFor(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

// One statement against the tests' database, through psql.
export function sql(statement) {
  return execFileSync('psql', ['-X', '-q', '-tA', '-v', 'ON_ERROR_STOP=1', process.env.BROWSER_DATABASE_URL, '-c', statement], { encoding: 'utf8' }).trim();
}

function createDatabase() {
  const adminUrl = process.env.SKYVANE_TEST_DATABASE_URL;
  if (!adminUrl) throw new Error('SKYVANE_TEST_DATABASE_URL must name a PostgreSQL database');
  const name = 'skyvane_browser';
  execFileSync('psql', ['-X', '-q', adminUrl, '-c', `drop database if exists ${name} with (force)`]);
  execFileSync('psql', ['-X', '-q', adminUrl, '-c', `create database ${name}`]);
  const url = new URL(adminUrl);
  url.pathname = `/${name}`;
  process.env.BROWSER_DATABASE_URL = url.toString();
}

function serviceAccount() {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const file = join(state, 'service-account.json');
  writeFileSync(file, JSON.stringify({
    type: 'service_account', project_id: 'skyvane-browser', private_key_id: 'local',
    private_key: privateKey.export({ type: 'pkcs8', format: 'pem' }),
    client_email: 'push@skyvane-browser.invalid', token_uri: 'http://127.0.0.1:9/token',
  }));
  return file;
}

// The stand-in relay service: two relay servers that number their four clients each from 1.
async function startRelay(env) {
  Object.assign(env, { RELAY_VPN_SERVER: `http://127.0.0.1:${relayPort}`, RELAY_VPN_SERVER_ACCESS_TOKEN: randomBytes(24).toString('hex') });
  start('relay-sim', join(buildDir, 'tools/relay-sim/relay-sim'), ['--listen', `127.0.0.1:${relayPort}`, '--servers', '2', '--clients', '4'], env);
  const token = { headers: { Authorization: `Bearer ${env.RELAY_VPN_SERVER_ACCESS_TOKEN}` } };
  await waitFor('the relay service', async () => (await fetch(`${env.RELAY_VPN_SERVER}/api/management/server`, token)).ok);
}

// `relay` starts the stand-in relay service (tools/relay-sim) and points the server at it.
export async function startWorld({ satellites = 3, relay = true } = {}) {
  mkdirSync(artefacts, { recursive: true });
  createDatabase();
  const secret = randomBytes(24).toString('hex');
  const env = {
    DATABASE_URL: process.env.BROWSER_DATABASE_URL,
    LISTEN_ADDRESS: `127.0.0.1:${serverPort}`,
    // BROWSER_SERVER_ENV=production runs the tests against the console built into the program
    // (compressed forms, cache headers) instead of the files on disk.
    ENV: process.env.BROWSER_SERVER_ENV ?? 'dev',
    LOG_LEVEL: 'warn',
    OIDC_LOCAL_PORT: String(oidcPort),
    OIDC_ISSUER: `http://localhost:${oidcPort}`,
    OIDC_DOMAIN: `localhost:${oidcPort}`,
    OIDC_FRONTEND_CLIENT_ID: 'skyvane-console',
    OIDC_SERVER_CLIENT_ID: 'skyvane-server',
    OIDC_SERVER_CLIENT_SECRET: secret,
    SERVER_URL: origin,
    LOCAL_OPERATOR_USER: operator.user,
    LOCAL_OPERATOR_PASSWORD: operator.password,
    REGISTRATION_KEY: registrationKey,
    GOOGLE_APPLICATION_CREDENTIALS: serviceAccount(),
    FCM_API_URL: 'http://127.0.0.1:9',
  };
  if (relay) await startRelay(env);
  start('oidc', 'node', ['tools/oidc/local-provider.mjs'], env);
  await waitFor('the sign-in provider', async () => (await fetch(`${env.OIDC_ISSUER}/.well-known/openid-configuration`)).ok);
  const server = start('server', `${buildDir}/skyvane-server`, [], env);
  await waitFor('the server', async () => (await fetch(`${origin}/`)).ok, 90000).catch((e) => {
    throw new Error(`${e.message}\n${server.logText()}`);
  });
  if (satellites > 0) {
    const sim = join(buildDir, 'tools/satellite-sim/satellite-sim');
    start('satellite-sim', sim, ['--count', String(satellites), '--server', `http://127.0.0.1:${serverPort}`,
      '--port', String(simPort), '--base-address', '127.0.0.2', '--seed', 'browser-tests'], env);
    await waitFor('the satellites to enrol', () => Number(sql('select count(*) from servers')) >= satellites, 120000);
    await waitFor('the first measurements', () => Number(sql('select count(distinct server_id) from data_point')) >= satellites, 120000);
  }
  return env;
}

export async function stopWorld() {
  for (const child of children.reverse()) {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
  await sleep(300);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

export const sizes = [
  { name: '1280x800', width: 1280, height: 800 },
  { name: '1920x1080', width: 1920, height: 1080 },
];

// A signed-in page: the console's own sign-in button, the provider's form, back to `path`.
export async function signIn(browser, { path = '/servers/overview', locale = 'en-GB', size = sizes[0] } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: size.width, height: size.height } });
  const page = await context.newPage();
  lastPage = page;
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(`${origin}${path}`);
  await page.waitForURL(/\/login$/);
  await page.locator('.login__button').click();
  await page.waitForURL(new RegExp(`^http://localhost:${oidcPort}/`));
  await page.fill('input[name=login]', operator.user);
  await page.fill('input[name=password]', operator.password);
  await page.click('button[type=submit]');
  await page.waitForURL((url) => url.origin === origin && !url.pathname.includes('login'));
  return page;
}

// axe-core on the current page: the violations of impact serious or critical.
export async function seriousViolations(page) {
  const hasAxe = await page.evaluate(() => typeof window.axe !== 'undefined');
  if (!hasAxe) await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
}

let lastPage = null;

// The newest signed-in page as it was when a test ended, for the artefacts.
export async function screenshotLast(name) {
  if (!lastPage || lastPage.isClosed()) return;
  await lastPage.screenshot({ path: join(artefacts, `ended-${name}.png`) }).catch(() => {});
}

export async function screenshot(page, name) {
  await page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: false });
}

export const logs = () => children.map((c) => c.logText()).join('\n');
export { existsSync };
