// The console in Debian's Chromium against the real server, the local sign-in provider and
// simulated satellites. Screenshots of every page at both sizes land in tests/browser/artefacts.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  startWorld, stopWorld, launchBrowser, signIn, seriousViolations, screenshot, screenshotLast, sizes, origin, sql, registrationKey, logs, simPort,
} from './harness.mjs';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { seedHistory } from './history.mjs';
import { splitWords, toEditable, toRecord, newContainer } from '../../base/static/js/container/form.js';
import { newRecurring, recurringToEditable, recurringRecord, recurringMissing, isRunning, runDuration } from '../../base/static/js/container/recurring-form.js';

let browser;
const markup = '<img src=x onerror="window.__injected=1">';

before(async () => {
  await startWorld({ satellites: 3 });
  seedHistory();
  browser = await launchBrowser();
}, { timeout: 240000 });

afterEach(async (t) => {
  await screenshotLast(t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40));
});

after(async () => {
  await browser?.close();
  await stopWorld();
});

async function noSeriousViolations(page, where) {
  const violations = await seriousViolations(page);
  assert.deepEqual(violations, [], `axe on ${where}`);
}

async function serversReady(page) {
  await page.locator('.serverlist__entry').first().waitFor();
  await page.locator('skv-line-diagram').first().waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.serverlist__tab skv-line-diagram').length >= 3);
  await page.waitForTimeout(300);
}

test('sign-in returns to the page asked for, and the servers page works with its dialogs', async () => {
  const page = await signIn(browser, { path: '/servers/enroll' });
  assert.equal(new URL(page.url()).pathname, '/servers/enroll');
  // The access token is the only secret the console keeps, under its own key.
  const stored = await page.evaluate(() => Object.keys(localStorage));
  assert.ok(stored.includes('/skyvane/api/access-token'));

  // Enrolment: the command carries this console's origin and the registration key.
  const enroll = page.locator('.enrollment pre code').nth(1);
  await page.waitForFunction((key) => document.querySelectorAll('.enrollment pre code')[1]?.textContent.includes(key), registrationKey);
  assert.equal(await enroll.textContent(), `sudo satellite-agent enroll --hoster Local --skyvane-server ${origin} --registration-key ${registrationKey}`);
  await page.fill('#enroll-hoster', 'Hetzner Cloud');
  assert.match(await enroll.textContent(), /--hoster 'Hetzner Cloud' /);
  await page.selectOption('#enroll-version', 'resolute');
  assert.match(await page.locator('.enrollment pre code').first().textContent(), / resolute main"/);
  await noSeriousViolations(page, 'the enrolment page');

  await page.locator('a[href="/servers/overview"].daxo-menu__item').first().click();
  await serversReady(page);
  const entries = page.locator('.serverlist__entry');
  assert.equal(await entries.count(), 3);
  await noSeriousViolations(page, 'the server overview');

  // Billing dialog: 30 € every 3 months is 10 € a month, 120 € a year, and the totals follow.
  await page.getByRole('button', { name: 'Edit billing details' }).click();
  await page.fill('#billing-name', 'Web 1');
  await page.fill('#billing-cost', '30');
  await page.fill('#billing-period', '3');
  await page.getByRole('button', { name: 'Save details' }).click();
  await page.locator('.serverlist__entry.is--active .serverlist__costs').waitFor();
  assert.match(await page.locator('.serverlist__entry.is--active .serverlist__costs').textContent(), /Costs per month: 10\.00 €.*Costs per year: 120\.00 €/s);
  assert.match(await page.locator('.serverlist__totals').textContent(), /Total costs per month: 10\.00 €\s*Total costs per year: 120\.00 €/);

  // Search filters at once; no match shows its message.
  await page.fill('#server-search', 'sim-0002');
  assert.equal(await entries.count(), 1);
  await page.fill('#server-search', 'nothing like this');
  assert.equal(await entries.count(), 0);
  await page.getByText('No servers found').waitFor();
  await page.fill('#server-search', '');

  // Reboot behind a confirmation, then the positive alert; declining sends nothing.
  await page.getByRole('button', { name: 'Reboot', exact: true }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Close' }).click();
  await page.getByRole('button', { name: 'Reboot', exact: true }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Reboot' }).click();
  await page.getByRole('dialog').getByText(/Reboot sent|Failed to reboot/).waitFor();
  const rebootTitle = await page.locator('.daxo-modal__dialog .daxo-modal__title').last().textContent();
  assert.equal(rebootTitle, 'Reboot sent');
  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();

  // Auto updates: switched after confirmation, then the button offers the other way.
  const [from, to] = (await page.getByRole('button', { name: 'Enable auto updates' }).isVisible())
    ? ['Enable auto updates', 'Disable auto updates'] : ['Disable auto updates', 'Enable auto updates'];
  await page.getByRole('button', { name: from }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: from }).click();
  await page.getByRole('button', { name: to }).waitFor();

  // Tabs, with a screenshot of each at both sizes.
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.getByRole('tab', { name: 'Monitoring' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.serverlist__tab skv-line-diagram').length >= 3);
    await page.waitForFunction(() => [...document.querySelectorAll('.serverlist__tab skv-line-diagram')].every((el) => el.series));
    await screenshot(page, `servers-overview-monitoring-${size.name}`);
    for (const [tab, name] of [['CPU and RAM', 'cpu-and-ram'], ['Storage', 'storage'], ['Network', 'network']]) {
      await page.getByRole('tab', { name: tab }).click();
      await page.waitForTimeout(150);
      await screenshot(page, `servers-overview-${name}-${size.name}`);
      await noSeriousViolations(page, `the ${name} tab`);
    }
  }

  // An address goes into the global firewall and out again.
  const address = page.locator('.serverlist__address').first();
  await address.getByRole('button', { name: 'Add to global firewall' }).click();
  await address.getByRole('button', { name: 'Remove from global firewall' }).waitFor();
  assert.equal(Number(sql(`select count(*) from global_ufw_rules where "from" = '${(await address.locator('code').textContent()).split('/')[0]}'`)), 2);
  await address.getByRole('button', { name: 'Remove from global firewall' }).click();
  await address.getByRole('button', { name: 'Add to global firewall' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the charts carry the alerts as markers, and empty charts are left out', async () => {
  const page = await signIn(browser);
  await serversReady(page);
  const charts = page.locator('.serverlist__tab skv-line-diagram');
  await page.waitForFunction(() => [...document.querySelectorAll('.serverlist__tab skv-line-diagram')].every((el) => el.series));
  const titles = await charts.evaluateAll((els) => els.map((el) => el.getAttribute('title')));
  assert.deepEqual(titles, ['CPU usage', 'CPU temperature', 'Memory usage', 'Disk usage', 'Block device temperature']);
  const markers = await charts.evaluateAll((els) => els.map((el) => el.series?.reduce((n, s) => n + (s.markLine?.data.length ?? 0), 0)));
  assert.ok(markers[0] > 0 && markers[2] > 0, `markers per chart: ${markers}`);
  // CPU alerts are stored as the percentage times 100; their label reads as a percentage.
  const labels = await charts.evaluateAll((els) => els.map((el) => el.series?.flatMap((s) => s.markLine?.data.map((d) => d.label.formatter) ?? [])));
  assert.ok(labels[0].includes('Critical 97.5 %'), `CPU labels: ${labels[0]}`);
  assert.ok(labels[2].includes('Warning 91.2 %'), `memory labels: ${labels[2]}`);
  await page.context().close();
});

test('markup from satellites and devices is shown as text, never run', async () => {
  const machine = sql("select machine_id from servers order by hostname limit 1 offset 1");
  sql(`update servers set hostname = '${markup.replaceAll("'", "''")}', hoster = '<b>bold</b>' where machine_id = '${machine}'`);
  const page = await signIn(browser);
  await serversReady(page);
  await page.locator('.serverlist__entry', { hasText: markup }).click();
  await page.locator('#server-title', { hasText: markup }).waitFor();
  assert.match(await page.locator('.serverlist__entry', { hasText: markup }).textContent(), /Hosted at <b>bold<\/b>/);
  // The reboot question repeats the host name: as text too.
  await page.getByRole('button', { name: 'Reboot', exact: true }).click();
  assert.match(await page.getByRole('alertdialog').textContent(), /reboot the server <img src=x/);
  await page.getByRole('alertdialog').getByRole('button', { name: 'Close' }).click();
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.locator('img[src=x]').count(), 0);
  await page.context().close();
});

test('pairing shows a QR code, the activated device and the device list', async () => {
  const page = await signIn(browser);
  await serversReady(page);
  await page.getByRole('button', { name: 'Navari Login' }).click();
  const code = page.locator('.navari-login__code');
  await code.locator('svg').waitFor();
  const address = await code.getAttribute('data-address');
  assert.match(address, /^https:\/\/localhost:\d+\/api\/navari\/login\?token=/);
  // The device list loads from the server: no device paired yet, and no error.
  await page.locator('.navari-devices .daxo-empty').waitFor();
  assert.equal(await page.locator('.navari-devices .daxo-message').count(), 0);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `navari-pairing-${size.name}`);
  }
  await noSeriousViolations(page, 'the pairing dialog');
  const token = new URL(address).searchParams.get('token');
  // Push registration tokens are long; the server refuses shorter ones.
  const deviceTokenSent = `device-${randomBytes(80).toString('hex')}`;
  const answer = await fetch(`${origin}/api/navari/login?token=${encodeURIComponent(token)}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: deviceTokenSent, deviceName: `Pixel <i>${markup}</i>` }),
  });
  assert.ok(answer.ok, `activation answered ${answer.status}`);
  const message = page.getByRole('status').filter({ hasText: 'Device registered' });
  await message.waitFor();
  assert.match(await message.textContent(), /A new device with the name Pixel <i><img src=x/);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `navari-registered-${size.name}`);
  }

  // The activated device is listed; revoking it takes it off the list and its token is refused.
  const machineId = sql('select machine_id from servers order by machine_id limit 1');
  const asDevice = () => fetch(`${origin}/api/navari/server/${machineId}/statistics`, {
    headers: { Authorization: `Bearer ${deviceTokenSent}` },
  });
  assert.equal((await asDevice()).status, 200);
  const item = page.locator('.navari-devices__item').filter({ hasText: 'Pixel <i><img src=x' });
  await item.waitFor();
  assert.match(await item.textContent(), /Paired \d/);
  assert.match(await item.textContent(), /Last used: never/);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `navari-devices-${size.name}`);
  }
  await item.getByRole('button', { name: 'Revoke' }).click();
  const confirmation = page.getByRole('alertdialog', { name: 'Revoke device' });
  assert.match(await confirmation.textContent(), /revoke the device Pixel <i><img src=x/);
  await confirmation.getByRole('button', { name: 'Revoke' }).click();
  await item.waitFor({ state: 'detached' });
  await page.locator('.navari-devices .daxo-empty').waitFor();
  assert.equal((await asDevice()).status, 401);
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  await page.context().close();
});

// Presses Tab until `matches` holds for the focused element; fails after `limit` presses.
async function tabTo(page, description, matches, arg, limit = 80) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(matches, arg)) return;
  }
  assert.fail(`Tab never reached ${description}`);
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent.trim());

test('the server list and its dialogs work from the keyboard alone', async () => {
  const page = await signIn(browser);
  await serversReady(page);
  const entries = page.locator('.serverlist__entry');
  const byText = (text) => document.activeElement?.textContent.trim() === text;

  // The search field is in the tab order and filters as one types. (Earlier tests may have
  // renamed servers: the target is one that keeps its simulated name.)
  const target = sql("select hostname from servers where hostname like 'sim-%' order by hostname desc limit 1");
  const all = await entries.count();
  await tabTo(page, 'the search field', () => document.activeElement?.id === 'server-search');
  await page.keyboard.type(target);
  await page.waitForFunction(() => document.querySelectorAll('.serverlist__entry').length === 1);
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.waitForFunction((n) => document.querySelectorAll('.serverlist__entry').length === n, all);

  // Enter on an entry selects that server.
  await tabTo(page, `the entry of ${target}`, (name) => document.activeElement?.classList.contains('serverlist__entry')
    && document.activeElement.textContent.includes(name), target);
  await page.keyboard.press('Enter');
  await page.locator('.serverlist__entry.is--active', { hasText: target }).waitFor();

  // The billing dialog: Enter opens it with the focus on its first field, Escape closes it
  // without saving and gives the focus back to the button that opened it.
  await tabTo(page, 'Edit billing details', byText, 'Edit billing details');
  await page.keyboard.press('Enter');
  const billing = page.getByRole('dialog', { name: 'Edit billing details' });
  await billing.waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'billing-name');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Discarded');
  await page.keyboard.press('Escape');
  await billing.waitFor({ state: 'hidden' });
  assert.equal(await focusedText(page), 'Edit billing details');
  // Tab stays inside the open dialog, and Enter in a field saves.
  await page.keyboard.press('Enter');
  await billing.waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'billing-name');
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[role=dialog]')), `Tab ${i + 1} left the dialog`);
  }
  await page.focus('#billing-name');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Keyboard 2');
  await page.keyboard.press('Enter');
  await billing.waitFor({ state: 'hidden' });
  await page.locator('.serverlist__entry.is--active', { hasText: 'Keyboard 2' }).waitFor();
  assert.equal(sql("select count(*) from servers where server_name = 'Discarded'"), '0');
  assert.equal(await focusedText(page), 'Edit billing details');

  // A confirmation: Escape declines, and the focus is back on the action.
  await tabTo(page, 'Reboot', byText, 'Reboot');
  await page.keyboard.press('Enter');
  const confirmation = page.getByRole('alertdialog');
  await confirmation.waitFor();
  assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[role=alertdialog]')));
  await page.keyboard.press('Escape');
  await confirmation.waitFor({ state: 'detached' });
  assert.equal(await focusedText(page), 'Reboot');

  // The tabs of the details are reached by Tab and switched by Enter.
  await tabTo(page, 'the Storage tab', byText, 'Storage');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByRole('tab', { name: 'Storage' }).getAttribute('aria-selected'), 'true');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('German browsers get German texts; a 401 signs out', async () => {
  const page = await signIn(browser, { locale: 'de-DE' });
  await serversReady(page);
  assert.equal(await page.getByRole('button', { name: 'Abmelden' }).count(), 1);
  await page.getByRole('tab', { name: 'Speicher' }).waitFor();
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `servers-overview-de-${size.name}`);
  }
  await page.evaluate(() => localStorage.setItem('/skyvane/api/access-token', 'not-a-token'));
  await page.locator('.serverlist__entry').nth(1).click();
  await page.waitForURL(/\/login$/);
  await page.locator('.login__button').waitFor();
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `login-de-${size.name}`);
  }
  await noSeriousViolations(page, 'the sign-in page');
  await page.context().close();
});

test('activity: the server tab and the fleet page show what was done, as text, in both languages', async () => {
  const machine = sql("select machine_id from servers order by hostname limit 1");
  const host = sql(`select hostname from servers where machine_id = '${machine}'`);
  // An entry whose actor and parameters carry markup, as a phone's name or a body could.
  sql(`insert into activity (actor_kind, actor_id, actor_name, action, server_id, params, outcome, error, request_id)
       values ('device', '7', '${markup.replaceAll("'", "''")}', 'package.install', '${machine}',
               '{"packages": ["<b>htop</b>"]}', 'error', 'Failed to install packages', 'req-browser-1')`);
  const page = await signIn(browser);
  await serversReady(page);
  await page.locator('.serverlist__entry', { hasText: host }).click();
  await page.locator('#server-title', { hasText: host }).waitFor();
  // An action from the console lands in the tab, named after the signed-in operator.
  const enabling = await page.getByRole('button', { name: 'Enable auto updates' }).isVisible();
  const [from, to] = enabling
    ? ['Enable auto updates', 'Disable auto updates'] : ['Disable auto updates', 'Enable auto updates'];
  const expected = enabling ? 'Auto-updates enabled' : 'Auto-updates disabled';
  await page.getByRole('button', { name: from }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: from }).click();
  await page.getByRole('button', { name: to }).waitFor();
  await page.getByRole('tab', { name: 'Activity' }).click();
  const rows = page.locator('.serverlist__activity .activity__table tbody tr');
  await rows.filter({ hasText: expected }).first().waitFor();
  assert.match(await rows.filter({ hasText: expected }).first().textContent(), /Operator/);
  const hostile = rows.filter({ hasText: 'Packages installed' }).first();
  assert.match(await hostile.textContent(), /<img src=x onerror=/);
  assert.match(await hostile.textContent(), /packages: \["<b>htop<\/b>"\]/);
  assert.match(await hostile.textContent(), /Failed to install packages/);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.waitForTimeout(200);
    await screenshot(page, `servers-overview-activity-${size.name}`);
  }
  await noSeriousViolations(page, 'the activity tab');

  // The fleet page: every server, filtered by action.
  await page.locator('a[href="/activity/overview"].daxo-menu__item').first().click();
  await page.waitForURL((url) => url.pathname === '/activity/overview');
  await page.locator('.activity__table tbody tr').first().waitFor();
  await page.selectOption('#activity-action', 'package.install');
  await page.getByRole('button', { name: 'Apply filter' }).click();
  await page.waitForFunction(() => [...document.querySelectorAll('.activity__table tbody tr')].every((r) => r.textContent.includes('Packages installed')));
  assert.equal(await page.locator('.activity__table tbody tr').count(), 1);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.waitForTimeout(200);
    await screenshot(page, `activity-overview-${size.name}`);
  }
  await noSeriousViolations(page, 'the activity page');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.locator('img[src=x]').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.context().close();

  const german = await signIn(browser, { locale: 'de-DE', path: '/activity/overview' });
  await german.getByRole('heading', { name: 'Aktivität' }).waitFor();
  await german.locator('.activity__table tbody tr').first().waitFor();
  assert.match(await german.locator('.activity__table').textContent(), /Pakete installiert/);
  for (const size of sizes) {
    await german.setViewportSize({ width: size.width, height: size.height });
    await german.waitForTimeout(200);
    await screenshot(german, `activity-overview-de-${size.name}`);
  }
  await noSeriousViolations(german, 'the German activity page');
  await german.context().close();
});

// Connections the satellites still hold open on their shared protocol port (read from /proc):
// established, or closed for writing by the server (which half-closes after its request).
function satelliteConnections() {
  const port = simPort.toString(16).toUpperCase().padStart(4, '0');
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 3 && f[1].endsWith(`:${port}`) && (f[3] === '01' || f[3] === '08')).length;
}

test('services: units, the live journal as text, and leaving closes the stream', async () => {
  const page = await signIn(browser, { path: '/services/overview' });
  // The SSH journal carries the user names that strangers try, markup included.
  await page.locator('.services__unit', { hasText: 'ssh.service' }).click();
  await page.locator('.services__journal .services__line').first().waitFor();
  const before = await page.locator('.services__line').count();
  // The live journal appends lines as the satellite writes them (one every few seconds).
  await page.waitForFunction((n) => document.querySelectorAll('.services__line').length > n, before, { timeout: 30000 });
  assert.match(await page.locator('.services__line').first().textContent(), /^\[.+ - (Emergency|Alert|Critical|Error|Warning|Notice|Info|Debug)\s*\] /);
  await page.waitForFunction(() => [...document.querySelectorAll('.services__line')].some((l) => l.textContent.includes('Invalid user <img src=x')), null, { timeout: 30000 });
  assert.equal(await page.locator('.services__journal img').count(), 0);
  const open = satelliteConnections();
  assert.ok(open >= 1, 'a live journal holds a satellite connection');
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.waitForTimeout(300);
    await screenshot(page, `services-overview-${size.name}`);
  }
  await noSeriousViolations(page, 'the services page');
  await page.fill('.services__search input', 'no unit is called this');
  assert.equal(await page.locator('.services__unit').count(), 0);
  await page.locator('a[href="/servers/overview"].daxo-menu__item').first().click();
  await page.waitForURL(/\/servers\/overview/);
  // Leaving the page ends the stream on the server, which closes its satellite connection.
  const end = Date.now() + 20000;
  while (satelliteConnections() >= open && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
  assert.ok(satelliteConnections() < open, 'the satellite connection of the live journal was closed');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// One call of the management API with the signed-in operator's token, from inside the page.
function api(page, method, path, body) {
  return page.evaluate(async ({ method, path, body }) => {
    const response = await fetch(path, {
      method,
      headers: { Authorization: `Bearer ${localStorage.getItem('/skyvane/api/access-token')}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : null };
  }, { method, path, body });
}

// The stored containers of a group, decoded from their byte column.
function storedContainers(machineId, group) {
  const text = sql(`select convert_from(containers, 'UTF8') from container_group where server_id = '${machineId}' and "group" = '${group}'`);
  return text ? JSON.parse(text) : null;
}

function dockerServer() {
  const row = sql('select machine_id, hostname from servers where docker_available order by hostname limit 1');
  assert.ok(row, 'the simulated fleet has a server with Docker');
  const [machineId, hostname] = row.split('|');
  return { machineId, hostname };
}

// Answers a confirmation dialog by its approve button (or declines it with Escape).
async function answer(page, approveLabel) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  if (approveLabel) await dialog.getByRole('button', { name: approveLabel, exact: true }).click();
  else await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

test('containers: groups listed, one built in the editor, controlled, its live log, and deleted', async () => {
  const docker = dockerServer();
  const page = await signIn(browser, { path: `/container/overview?server=${docker.machineId}` });
  // A group stored beforehand, with markup where operators type free text.
  const created = await api(page, 'POST', `/api/management/server/${docker.machineId}/container`, {
    group: 'blog', autoUpdate: false, networks: { backend: { driver: 'bridge' } },
    containers: {
      app: {
        image: 'nginx:1.27', restartPolicy: 'always', command: ['sh', '-c', 'exec nginx -g "daemon off;"'],
        environment: { GREETING: markup, EMPTY: null }, networks: ['backend'],
        volumes: [{ hostPath: '/srv/www', containerPath: '/usr/share/nginx/html', readOnly: true }],
        healthcheck: { test: ['CMD-SHELL', 'curl -f http://localhost/ || exit 1'], interval: 30000000000, retries: 3 },
      },
      cache: { image: 'redis:7' },
    },
  });
  assert.equal(created.status, 201, JSON.stringify(created.body));
  await page.goto(`${origin}/container/overview?server=${docker.machineId}`);

  // Only Docker servers are listed; the one asked for is selected with its groups as tabs.
  const servers = page.locator('.containers__server');
  await servers.first().waitFor();
  assert.equal(await servers.count(), Number(sql('select count(*) from servers where docker_available')));
  assert.equal(await page.locator('#containers-server').textContent(), docker.hostname);
  const groupTabs = page.locator('.containers__groups [role=tab]');
  await page.getByRole('tab', { name: 'blog', exact: true }).waitFor();
  assert.deepEqual((await groupTabs.allTextContents()).map((t) => t.trim()), ['blog', '+ New container group']);
  assert.equal(await page.locator('#container-0-name').inputValue(), 'app');
  assert.equal(await page.locator('#container-0-command').inputValue(), 'sh -c exec nginx -g "daemon off;"');

  // The read-only volume shows ticked, and the health check is there; saving it unchanged with
  // auto update ticked keeps the definition word for word.
  const app = page.locator('.container-card').first();
  await app.getByRole('tab', { name: /Volumes/ }).click();
  assert.equal(await app.locator('tbody tr').first().locator('input[type=checkbox]').isChecked(), true);
  await app.getByRole('tab', { name: /Health check/ }).click();
  assert.equal(await page.locator('#container-0-test').inputValue(), 'CMD-SHELL curl -f http://localhost/ || exit 1');
  const before = storedContainers(docker.machineId, 'blog');
  await page.locator('.containers__editor .daxo-switch input').first().check();
  await page.getByRole('button', { name: 'Save container group' }).click();
  await page.waitForFunction(() => !document.querySelector('.containers__running'));
  const end = Date.now() + 10000;
  while (sql(`select auto_update from container_group where server_id = '${docker.machineId}' and "group" = 'blog'`) !== 't' && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 200));
  }
  assert.equal(sql(`select auto_update from container_group where server_id = '${docker.machineId}' and "group" = 'blog'`), 't');
  assert.deepEqual(storedContainers(docker.machineId, 'blog'), before);
  assert.equal(await page.locator('.containers__editor .daxo-switch input').first().isChecked(), true);

  // The live log of the first container: the snapshot, then lines as the satellite writes them.
  await page.getByRole('tab', { name: 'app', exact: true }).waitFor();
  await page.locator('.containers__line').first().waitFor({ timeout: 30000 });
  const snapshotLines = await page.locator('.containers__line').count();
  await page.waitForFunction((n) => document.querySelectorAll('.containers__line').length > n, snapshotLines, { timeout: 30000 });
  const open = satelliteConnections();
  assert.ok(open >= 1, 'a live container log holds a satellite connection');
  // Switching to the other container ends the first live log.
  await page.getByRole('tab', { name: 'cache', exact: true }).click();
  await page.locator('.containers__line').first().waitFor({ timeout: 30000 });
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await page.waitForTimeout(300);
    await screenshot(page, `container-overview-live-log-${size.name}`);
  }
  await noSeriousViolations(page, 'the container page');

  // Stop and start behind warning confirmations; the buttons follow the group's state.
  const startButton = page.getByRole('button', { name: 'Start container group', exact: true });
  const stopButton = page.getByRole('button', { name: 'Stop container group' });
  const badge = (text) => page.waitForFunction((t) => document.querySelector('.containers__title .daxo-badge')?.textContent === t, text, { timeout: 15000 });
  await badge('Running');
  assert.equal(await startButton.isDisabled(), true);
  await stopButton.click();
  assert.match(await page.getByRole('alertdialog').textContent(), /stop the container group blog\?/);
  await answer(page, 'Stop group');
  await badge('Stopped');
  assert.equal(await stopButton.isDisabled(), true);
  await startButton.click();
  await answer(page, 'Start group');
  await badge('Running');
  assert.equal(await startButton.isDisabled(), true);

  // A new group through the editor, with a repeated port refused and the other protocol taken.
  await page.getByRole('tab', { name: 'New container group', exact: true }).click();
  await page.fill('#containers-group-name', 'shop');
  await page.getByRole('button', { name: 'Add container' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'container-0-name');
  await page.keyboard.type('web');
  await page.fill('#container-0-image', 'nginx:1.27');
  await page.fill('#container-0-command', 'nginx -g "daemon off;"');
  const card = page.locator('.container-card').first();
  await card.getByRole('tab', { name: /Ports/ }).click();
  const addRow = card.locator('.container-rows__add');
  for (const [host, target, protocol] of [['8080', '80', 'tcp'], ['8080', '81', 'tcp'], ['8080', '80', 'udp']]) {
    await addRow.locator('[data-draft=hostPort]').fill(host);
    await addRow.locator('[data-draft=containerPort]').fill(target);
    await addRow.locator('select').selectOption(protocol);
    await addRow.getByRole('button', { name: 'Add' }).click();
  }
  assert.equal(await card.locator('tbody tr:not(.container-rows__add)').count(), 2);
  await card.getByRole('tab', { name: /Volumes/ }).click();
  await addRow.locator('[data-draft=hostPath]').fill('/srv/shop');
  await addRow.locator('[data-draft=containerPath]').fill('/usr/share/nginx/html');
  await addRow.locator('[data-draft=containerPath]').press('Enter');
  await card.getByRole('tab', { name: /Extra hosts/ }).click();
  await addRow.locator('[data-draft=host]').fill('db.internal');
  await addRow.locator('[data-draft=container]').fill('10.0.0.5');
  await addRow.getByRole('button', { name: 'Add' }).click();
  // Saving without an image is stopped in the page and shows the field.
  await page.fill('#container-0-image', '');
  await page.getByRole('button', { name: 'Save container group' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'container-0-image');
  assert.equal(sql(`select count(*) from container_group where "group" = 'shop'`), '0');
  await page.fill('#container-0-image', 'nginx:1.27');
  await page.getByRole('button', { name: 'Save container group' }).click();
  await page.getByRole('tab', { name: 'shop', exact: true }).and(page.locator('.is--active')).waitFor();
  assert.deepEqual(storedContainers(docker.machineId, 'shop'), {
    web: {
      image: 'nginx:1.27', restartPolicy: 'unless-stopped', command: ['nginx', '-g', '"daemon off;"'],
      ports: [{ hostPort: '8080', containerPort: '80', protocol: 'tcp' }, { hostPort: '8080', containerPort: '80', protocol: 'udp' }],
      volumes: [{ hostPath: '/srv/shop', containerPath: '/usr/share/nginx/html', readOnly: false }],
      extraHosts: [{ host: 'db.internal', container: '10.0.0.5' }],
    },
  });

  // Delete: declined first, then confirmed; the tab goes and the row with it.
  await page.getByRole('button', { name: 'Delete container group' }).click();
  assert.match(await page.getByRole('alertdialog').textContent(), /delete the container group shop\?/);
  await answer(page, null);
  assert.equal(sql(`select count(*) from container_group where "group" = 'shop'`), '1');
  await page.getByRole('button', { name: 'Delete container group' }).click();
  await answer(page, 'Delete container group');
  await page.getByRole('tab', { name: 'shop', exact: true }).waitFor({ state: 'detached' });
  assert.equal(sql(`select count(*) from container_group where "group" = 'shop'`), '0');

  // Leaving the page ends the live log on the server, which closes its satellite connection.
  await page.getByRole('tab', { name: 'blog', exact: true }).click();
  await page.locator('.containers__line').first().waitFor({ timeout: 30000 });
  const live = satelliteConnections();
  await page.locator('a[href="/servers/overview"].daxo-menu__item').first().click();
  await page.waitForURL(/\/servers\/overview/);
  const deadline = Date.now() + 20000;
  while (satelliteConnections() >= live && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.ok(satelliteConnections() < live, 'the satellite connection of the live container log was closed');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('container forms: command lines split into words, stored definitions round-trip unchanged', () => {
  for (const [line, words] of [
    ['nginx -g "daemon off;"', ['nginx', '-g', '"daemon off;"']],
    ["  sh  -c 'echo a  b' ", ['sh', '-c', "'echo a  b'"]],
    ['--opt="a b" tail', ['--opt="a b"', 'tail']],
    ['say "unclosed quote', ['say', '"unclosed', 'quote']],
    ['', []],
  ]) assert.deepEqual(splitWords(line), words, line);

  const stored = {
    image: 'nginx:1.27', restartPolicy: 'on-failure', command: ['sh', '-c', 'exec nginx -g "daemon off;"'],
    ports: [{ hostPort: '8080', containerPort: '80', protocol: 'TCP' }], environment: { A: 'b', BARE: null },
    networks: ['front'], volumes: [{ hostPath: '/srv', containerPath: '/data', readOnly: true }],
    extraHosts: [{ host: 'db', container: '10.0.0.5' }], labels: { tier: 'web' },
    healthcheck: { test: ['CMD-SHELL', 'curl -f http://localhost/ || exit 1'], interval: 30000000000, retries: 3 },
    graphicsCard: { type: 'nvidia' },
  };
  assert.deepEqual(toRecord(toEditable('web', stored)), stored);
  // An edited command is split anew; a new container sends only what was filled in.
  const edited = toEditable('web', stored);
  edited.command.line = 'nginx -g "daemon off;"';
  assert.deepEqual(toRecord(edited).command, ['nginx', '-g', '"daemon off;"']);
  const fresh = { ...newContainer(), name: 'x', image: 'busybox' };
  assert.deepEqual(toRecord(fresh), { image: 'busybox', restartPolicy: 'unless-stopped' });
});

const compose = `
x-common: &common
  restart: always
services:
  web:
    <<: *common
    image: nginx:1.27
    ports: ["8080:80"]
    networks: [front]
  db:
    image: postgres:16
    environment:
      POSTGRES_PASSWORD: \${DB_PASSWORD:-secret}
networks:
  front: {}
`;

test('containers: a compose file fills the editor, a broken one is refused with its reason as text', async () => {
  const docker = dockerServer();
  const page = await signIn(browser, { path: `/container/overview?server=${docker.machineId}` });
  await page.getByRole('tab', { name: 'New container group', exact: true }).click();
  const chooser = page.locator('#containers-compose-file');
  await chooser.setInputFiles({ name: 'docker-compose.yml', mimeType: 'application/yaml', buffer: Buffer.from(compose) });
  await page.locator('.container-card').nth(1).waitFor();
  const names = await page.locator('.container-card input[id$="-name"]').evaluateAll((els) => els.map((el) => el.value).sort());
  assert.deepEqual(names, ['db', 'web']);
  assert.deepEqual(await page.locator('.containers__networks input:not([data-draft])').evaluateAll((els) => els.map((el) => el.value)), ['front']);

  // A document that is not a compose file: the server's reason is shown as text, the editor stays.
  const broken = `services:\n  web:\n    image: nginx\n    ports: ['${markup}']\n`;
  const refused = await api(page, 'POST', '/api/management/server/docker/compose', broken);
  assert.equal(refused.status, 422);
  await chooser.setInputFiles({ name: 'broken.yaml', mimeType: 'application/yaml', buffer: Buffer.from(broken) });
  const reason = page.locator('.containers__import-error');
  await reason.waitFor();
  // The reason names line, key and the refused value, markup and all, as text.
  assert.match(refused.body.innerError.error, /line 4.*services\.web\.ports\[0\].*<img src=x/);
  assert.equal(await reason.locator('p').textContent(), `${refused.body.message}\n${refused.body.innerError.error}`);
  assert.equal(await page.locator('.container-card').count(), 2);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `container-compose-refused-${size.name}`);
  }
  await noSeriousViolations(page, 'the new group with an import error');

  // Completed and saved, the imported group is created.
  await page.fill('#containers-group-name', 'imported');
  await page.getByRole('button', { name: 'Save container group' }).click();
  await page.getByRole('tab', { name: 'imported', exact: true }).waitFor();
  assert.equal(storedContainers(docker.machineId, 'imported').web.restartPolicy, 'always');
  assert.equal(await api(page, 'DELETE', `/api/management/server/${docker.machineId}/container/imported`).then((r) => r.status), 204);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('containers: German texts, and a group built from the keyboard alone', async () => {
  const docker = dockerServer();
  const page = await signIn(browser, { path: `/container/overview?server=${docker.machineId}`, locale: 'de-DE' });
  const newTab = page.getByRole('tab', { name: 'Neue Containergruppe', exact: true });
  await newTab.waitFor();
  const is = (id) => document.activeElement?.id === id;
  await tabTo(page, 'the new-group tab', () => document.activeElement?.classList.contains('containers__new-tab'));
  await page.keyboard.press('Enter');
  await tabTo(page, 'the group name', is, 'containers-group-name');
  await page.keyboard.type('keys');
  await tabTo(page, 'the add-container button', () => document.activeElement?.getAttribute('aria-label') === 'Container hinzufügen');
  await page.keyboard.press('Enter');
  await page.waitForFunction(is, 'container-0-name');
  await page.keyboard.type('app');
  await page.keyboard.press('Tab');
  await page.keyboard.type('busybox:1.36');
  // Environment is the first tab: its add form takes Enter and puts the cursor back.
  await tabTo(page, 'the environment key field', () => document.activeElement?.dataset.draft === 'key');
  await page.keyboard.type('MODE');
  await page.keyboard.press('Tab');
  await page.keyboard.type('<b>live</b>');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.draft), 'key');
  await page.getByText('Umgebung').first().waitFor();
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `container-overview-de-${size.name}`);
  }
  await noSeriousViolations(page, 'the German container page');
  await tabTo(page, 'the save button', () => document.activeElement?.textContent.trim() === 'Gruppe speichern');
  await page.keyboard.press('Enter');
  await page.getByRole('tab', { name: 'keys', exact: true }).waitFor();
  assert.deepEqual(storedContainers(docker.machineId, 'keys'), { app: { image: 'busybox:1.36', restartPolicy: 'unless-stopped', environment: { MODE: '<b>live</b>' } } });
  // The deletion from the keyboard: the question in German starts on its safe answer, so Enter
  // and Escape decline; Tab then Enter approves.
  await tabTo(page, 'the delete button', () => document.activeElement?.textContent.trim() === 'Gruppe löschen');
  await page.keyboard.press('Enter');
  assert.match(await page.getByRole('alertdialog').textContent(), /Containergruppe keys wirklich löschen/);
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), 'Gruppe löschen');
  await page.keyboard.press('Enter');
  await page.getByRole('alertdialog').waitFor();
  await page.keyboard.press('Enter');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.notEqual(storedContainers(docker.machineId, 'keys'), null);
  await page.keyboard.press('Enter');
  await page.getByRole('alertdialog').waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.getByRole('tab', { name: 'keys', exact: true }).waitFor({ state: 'detached' });
  assert.equal(storedContainers(docker.machineId, 'keys'), null);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The stored recurring container of a server by name, its definition decoded from its byte column.
function storedRecurring(machineId, name) {
  const row = sql(`select id, schedule, suspended, convert_from(container, 'UTF8') from recurring_container
                   where server_id = '${machineId}' and name = '${name}'`);
  if (!row) return null;
  const [id, schedule, suspended, ...definition] = row.split('|');
  return { id, schedule, suspended: suspended === 't', container: JSON.parse(definition.join('|')) };
}

test('recurring forms: what the page does not edit is sent back as loaded; run state and duration', () => {
  // A definition stored through the API, with ports and a health check the page has no editor for.
  const stored = {
    id: 'c1', name: 'report', schedule: '5 4 * * 1', suspended: true,
    container: {
      image: 'busybox', restartPolicy: 'no', command: ['sh', '-c', 'echo "a b"'], ports: [{ hostPort: '', containerPort: '80', protocol: 'tcp' }],
      healthcheck: { test: ['NONE'] }, environment: { A: '1' },
    },
  };
  const form = recurringToEditable(stored);
  assert.deepEqual(recurringRecord(form), { name: 'report', schedule: '5 4 * * 1', suspended: true, container: stored.container });
  // An empty port field the page cannot show does not block a save; an empty image does.
  assert.equal(recurringMissing(form), null);
  form.container.image = ' ';
  assert.equal(recurringMissing(form), 'image');
  // A new one: no restart policy is sent, and the name is checked first.
  const fresh = newRecurring();
  assert.equal(recurringMissing(fresh), 'name');
  Object.assign(fresh, { name: ' job ' });
  fresh.container.image = 'alpine';
  assert.deepEqual(recurringRecord(fresh), { name: 'job', schedule: '0 * * * *', suspended: false, container: { image: 'alpine' } });

  const start = '2026-01-01T10:00:00Z';
  assert.equal(isRunning({ startTime: start, endTime: start }), true);
  for (const [end, text] of [['2026-01-01T10:00:07.4Z', '7 s'], ['2026-01-01T10:03:07Z', '3 min 07 s'], ['2026-01-01T11:02:59Z', '1 h 02 min']]) {
    assert.equal(isRunning({ startTime: start, endTime: end }), false);
    assert.equal(runDuration({ startTime: start, endTime: end }), text);
  }
});

test('recurring containers: copied from a group, saved, their runs and output as text, suspended, rescheduled, deleted', async () => {
  const docker = dockerServer();
  const page = await signIn(browser, { path: `/container/recurring?server=${docker.machineId}` });
  const group = await api(page, 'POST', `/api/management/server/${docker.machineId}/container`, {
    group: 'tools', autoUpdate: false, networks: { backend: { driver: 'bridge' } },
    containers: {
      backup: {
        image: 'restic/restic:0.16', restartPolicy: 'always', command: ['sh', '-c', markup],
        environment: { TARGET: 's3:backup' }, networks: ['backend'], volumes: [{ hostPath: '/srv', containerPath: '/data', readOnly: true }],
      },
    },
  });
  assert.equal(group.status, 201, JSON.stringify(group.body));
  await page.goto(`${origin}/container/recurring?server=${docker.machineId}`);

  // Only Docker servers are listed; a server without recurring containers starts on a new one.
  const servers = page.locator('.server-side-list .daxo-side-list__item');
  await servers.first().waitFor();
  assert.equal(await servers.count(), Number(sql('select count(*) from servers where docker_available')));
  assert.equal(await page.locator('#recurring-server').textContent(), docker.hostname);
  await page.getByRole('tab', { name: 'New container', exact: true }).waitFor();
  assert.equal(await page.locator('#recurring-schedule').inputValue(), '0 * * * *');
  await page.getByText('The runs appear here once the recurring container has been saved.').waitFor();

  // The copy fills the editor and creates nothing.
  await page.getByRole('button', { name: 'Copy from container group' }).click();
  const copyDialog = page.getByRole('dialog', { name: 'Copy from container group' });
  // The first group is preset; choosing another presets its first container.
  assert.equal(await copyDialog.locator('#recurring-copy-group').evaluate((select) => select.selectedIndex), 0);
  await copyDialog.locator('#recurring-copy-group').selectOption({ label: 'tools' });
  assert.equal(await copyDialog.locator('#recurring-copy-container').inputValue(), 'backup');
  await copyDialog.getByRole('button', { name: 'Copy', exact: true }).click();
  await copyDialog.waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#recurring-image').inputValue(), 'restic/restic:0.16');
  assert.equal(await page.locator('#recurring-command').inputValue(), `sh -c ${markup}`);
  assert.equal(sql(`select count(*) from recurring_container where server_id = '${docker.machineId}'`), '0');

  // Schedules: letters are refused by the browser, six fields by the server with its reason.
  await page.fill('#recurring-name', 'nightly');
  const save = page.getByRole('button', { name: 'Save container', exact: true });
  await page.fill('#recurring-schedule', 'every day');
  await save.click();
  await page.waitForFunction(() => document.activeElement?.id === 'recurring-schedule');
  await page.fill('#recurring-schedule', '0 0 1 1 1 1');
  await save.click();
  const refused = page.getByRole('alertdialog').filter({ hasText: 'Create failed' });
  await refused.waitFor();
  assert.match(await refused.textContent(), /Failed to parse recurring schedule/);
  await refused.getByRole('button', { name: 'Close' }).click();
  assert.equal(sql(`select count(*) from recurring_container where server_id = '${docker.machineId}'`), '0');

  // Every minute, with a network added and the graphics card: stored as edited, without a restart policy.
  await page.fill('#recurring-schedule', '* * * * *');
  await page.getByRole('tab', { name: /^Networks/ }).click();
  const addRow = page.locator('.container-rows__add');
  await addRow.locator('[data-draft=name]').fill('monitoring');
  await addRow.getByRole('button', { name: 'Add' }).click();
  await page.locator('.recurring .daxo-switch', { hasText: 'Use graphics card' }).locator('input').check();
  await save.click();
  await page.getByRole('tab', { name: 'nightly', exact: true }).waitFor();
  await page.waitForFunction(() => !document.querySelector('.containers__running'));
  const stored = storedRecurring(docker.machineId, 'nightly');
  assert.deepEqual(stored.container, {
    image: 'restic/restic:0.16', command: ['sh', '-c', markup], environment: { TARGET: 's3:backup' }, networks: ['backend', 'monitoring'],
    volumes: [{ hostPath: '/srv', containerPath: '/data', readOnly: true }], graphicsCard: { type: 'nvidia' },
  });
  assert.equal(stored.schedule, '* * * * *');
  assert.equal(await page.locator('#recurring-name').count(), 0, 'a stored name cannot be edited');
  await page.getByText('This recurring container has not run yet.').waitFor();
  assert.equal(await page.locator('.recurring__run-facts').count(), 0);

  // A run from yesterday with markup in its output, beside the run the schedule brings.
  sql(`with run as (insert into recurring_container_run (id, recurring_container_id, start_time, end_time)
         values (gen_random_uuid()::text, '${stored.id}', now() - interval '1 day', now() - interval '1 day' + interval '75 seconds') returning id)
       insert into recurring_container_log_entry (id, recurring_container_run_id, message, position)
         select gen_random_uuid()::text, run.id, line.message, line.position
         from run, (values ('yesterday: starting', 0), ('${markup.replaceAll("'", "''")}', 1)) as line(message, position)`);
  const refresh = page.getByRole('button', { name: 'Refresh' });
  const runs = page.locator('.recurring__run');
  const end = Date.now() + 90000;
  while ((await runs.count()) < 2 && Date.now() < end) {
    await refresh.click();
    await page.waitForTimeout(2000);
  }
  assert.equal(await runs.count(), 2, 'the schedule ran the container within a minute and a half');
  // The newest run is shown, read again while it goes on, until its last line.
  assert.equal(await runs.first().getAttribute('aria-pressed'), 'true');
  const output = page.locator('.recurring__output');
  await page.waitForFunction(() => /Removed nightly$/.test(document.querySelector('.recurring__output')?.textContent ?? ''), null, { timeout: 30000 });
  assert.match(await output.textContent(), /^Pulling restic\/restic:0\.16\nStarting nightly: sh -c <img src=x onerror="window.__injected=1">\n/);
  assert.match(await runs.first().textContent(), /\d+ s/);
  await runs.nth(1).click();
  await page.waitForFunction(() => document.querySelector('.recurring__output')?.textContent.startsWith('yesterday'));
  assert.equal(await output.textContent(), `yesterday: starting\n${markup}`);
  assert.match(await runs.nth(1).textContent(), /1 min 15 s/);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.locator('img[src=x]').count(), 0);
  await page.locator('.containers__editor').evaluate((editor) => { editor.scrollTop = 0; });
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `container-recurring-runs-${size.name}`);
  }
  await noSeriousViolations(page, 'the recurring container page');

  // Suspended and resumed by the box, then rescheduled; each change stored.
  const suspended = page.locator('.recurring__fields .daxo-switch input');
  await suspended.check();
  await save.click();
  await page.locator('.recurring__tab', { hasText: 'Suspended' }).waitFor();
  assert.equal(storedRecurring(docker.machineId, 'nightly').suspended, true);
  assert.equal(await page.locator('.containers__title .daxo-badge').textContent(), 'Suspended');
  await suspended.uncheck();
  await page.fill('#recurring-schedule', '30 2 * * *');
  await save.click();
  await page.locator('.containers__title .daxo-badge', { hasText: 'Scheduled' }).waitFor();
  assert.deepEqual(
    (({ schedule, suspended: paused }) => ({ schedule, paused }))(storedRecurring(docker.machineId, 'nightly')),
    { schedule: '30 2 * * *', paused: false },
  );
  assert.equal(await page.locator('#recurring-schedule').inputValue(), '30 2 * * *');

  // Deleted behind a negative question; declining keeps it, approving takes its runs with it.
  await page.getByRole('button', { name: 'Delete container', exact: true }).click();
  assert.match(await page.getByRole('alertdialog').textContent(), /delete the recurring container nightly\?/);
  await answer(page, null);
  assert.notEqual(storedRecurring(docker.machineId, 'nightly'), null);
  await page.getByRole('button', { name: 'Delete container', exact: true }).click();
  await answer(page, 'Delete container');
  await page.getByRole('tab', { name: 'nightly', exact: true }).waitFor({ state: 'detached' });
  assert.equal(storedRecurring(docker.machineId, 'nightly'), null);
  assert.equal(sql(`select count(*) from recurring_container_run where recurring_container_id = '${stored.id}'`), '0');
  assert.equal(await page.getByRole('tab', { name: 'New container', exact: true }).getAttribute('aria-selected'), 'true');
  assert.equal(await api(page, 'DELETE', `/api/management/server/${docker.machineId}/container/tools`).then((r) => r.status), 204);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('recurring containers: German texts, and only the no-servers message without Docker servers', async () => {
  const docker = dockerServer();
  const page = await signIn(browser, { path: `/container/recurring?server=${docker.machineId}`, locale: 'de-DE' });
  await page.getByRole('tab', { name: 'Neuer Container', exact: true }).click();
  await page.getByText('Zeitplan', { exact: true }).waitFor();
  await page.getByText('Die Läufe erscheinen hier, sobald der wiederkehrende Container gespeichert ist.').waitFor();
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `container-recurring-de-${size.name}`);
  }
  await noSeriousViolations(page, 'the German recurring container page');

  const flagged = sql('select string_agg(machine_id, \',\') from servers where docker_available');
  sql('update servers set docker_available = false');
  try {
    await page.reload();
    await page.getByText('Keine Server mit Docker').waitFor();
    assert.equal(await page.locator('.server-side-list').count(), 0);
    assert.equal(await page.locator('#recurring-schedule').count(), 0);
    await screenshot(page, `container-recurring-no-servers-de-${sizes.at(-1).name}`);
  } finally {
    sql(`update servers set docker_available = true where machine_id = any(string_to_array('${flagged}', ','))`);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('relay: a client of the second relay server assigned, shown in the details, reassigned', async () => {
  const page = await signIn(browser);
  await serversReady(page);
  await page.getByRole('tab', { name: 'Network' }).click();
  const choice = page.locator('#relay-client');
  await choice.waitFor();
  // Both relay servers number their clients 1 to 4: every one is listed, told apart by its relay server.
  assert.deepEqual(await choice.locator('option').allTextContents(), ['None',
    ...['eu-central-1', 'us-east-1'].flatMap((region, s) => [1, 2, 3, 4].map((c) => `${region}-client-${c} (10.80.${s + 1}.${c + 1})`))]);
  const save = page.getByRole('button', { name: 'Save relay config' });
  assert.equal(await save.isDisabled(), true, 'nothing to save while the choice is None');

  await choice.selectOption({ label: 'us-east-1-client-2 (10.80.2.3)' });
  await save.click();
  const assigned = () => sql(`select relay_server_id || '/' || relay_client_id from servers where relay_client_id is not null`);
  await page.waitForFunction(() => document.querySelector('#relay-client')?.value === '2/2');
  assert.equal(assigned(), '2/2');
  const details = await api(page, 'GET', `/api/management/server/${encodeURIComponent(sql("select machine_id from servers where relay_client_id is not null"))}`);
  assert.equal(details.body.relayClient.name, 'us-east-1-client-2');
  assert.equal('privateKey' in details.body.relayClient || 'presharedKey' in details.body.relayClient, false);

  // After a reload the server's client is preselected; the first relay server's client 2 stays free.
  await page.reload();
  await serversReady(page);
  await page.getByRole('tab', { name: 'Network' }).click();
  await page.waitForFunction(() => document.querySelector('#relay-client')?.value === '2/2');
  assert.equal(await choice.locator('option', { hasText: 'eu-central-1-client-2' }).isDisabled(), false);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `servers-overview-relay-${size.name}`);
  }
  await noSeriousViolations(page, 'the network tab with the relay form');

  // Another server sees the client as taken.
  await page.locator('.serverlist__entry:not(.is--active)').first().click();
  const taken = (label) => [...document.querySelectorAll('#relay-client option')].find((o) => o.textContent.startsWith(label))?.disabled;
  await page.waitForFunction(taken, 'us-east-1-client-2');
  assert.equal(await choice.inputValue(), '');
  await page.locator('.serverlist__entry').first().click();
  await page.waitForFunction(() => document.querySelector('#relay-client')?.value === '2/2');

  // Reassigned, the former client is free again.
  await choice.selectOption({ label: 'eu-central-1-client-1 (10.80.1.2)' });
  await save.click();
  await page.waitForFunction(() => document.querySelector('#relay-client')?.value === '1/1');
  assert.equal(assigned(), '1/1');
  await page.waitForFunction((label) => document.querySelector('#relay-client option:not([disabled])')
    && [...document.querySelectorAll('#relay-client option')].some((o) => o.textContent.startsWith(label) && !o.disabled), 'us-east-1-client-2');

  // A server removed meanwhile (by another operator) refuses the assignment: the page says so.
  sql(`insert into servers (machine_id, hoster, communication_host, communication_port, communication_token, hostname,
         ram, uptime, status, last_reported, firewall_enabled, sync_firewall, cost, billing_period, server_name, is_online,
         auto_update, docker_available)
       values ('relay-gone', 'Gone', '127.3.1.1', 22999, md5('gone'), 'aaa-gone', 0, 0, 0, 0, false, false, 0, 1, '', false, false, false);
       insert into operating_systems (version, name, server_id) values ('12', 'Debian', 'relay-gone')`);
  try {
    await page.reload();
    await page.locator('.serverlist__entry', { hasText: 'aaa-gone' }).click();
    await page.locator('#server-title', { hasText: 'aaa-gone' }).waitFor();
    await page.getByRole('tab', { name: 'Network' }).click();
    await choice.selectOption({ label: 'us-east-1-client-3 (10.80.2.4)' });
    sql("delete from servers where machine_id = 'relay-gone'");
    await save.click();
    const failed = page.getByRole('alertdialog').filter({ hasText: 'Relay not saved' });
    await failed.waitFor();
    await failed.getByRole('button', { name: 'Close' }).click();
  } finally {
    sql("delete from servers where machine_id = 'relay-gone'");
  }
  assert.equal(assigned(), '1/1');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('firewall: rules collected, confirmed as text and applied; global rules too', async () => {
  const page = await signIn(browser, { path: '/firewall/global' });
  await page.locator('.firewall__table tbody tr').first().waitFor();
  const apply = page.getByRole('button', { name: 'Apply changes' });
  assert.equal(await apply.isDisabled(), true);
  await page.locator('.firewall__form input').nth(1).fill('8443');
  await page.getByRole('button', { name: 'Add rule' }).click();
  assert.match(await page.locator('tr.is--added').textContent(), /Anywhere.*allow.*8443.*TCP/s);
  await page.locator('.firewall__form input').first().fill(markup);
  await page.locator('.firewall__form input').nth(1).fill('22');
  await page.getByRole('button', { name: 'Add rule' }).click();
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `firewall-global-pending-${size.name}`);
  }
  await apply.click();
  const dialog = page.getByRole('alertdialog');
  assert.match(await dialog.textContent(), /<img src=x onerror/);
  await screenshot(page, `firewall-global-confirm-${sizes.at(-1).name}`);
  await dialog.getByRole('button', { name: 'Apply changes' }).click();
  // The server refuses an address that is markup; the reason is shown as text and the pending
  // rules stay, so the refused one can be discarded and the rest applied.
  const refusal = page.getByRole('alertdialog').filter({ hasText: 'The rules were not applied' });
  await refusal.waitFor();
  assert.match(await refusal.textContent(), /<img src=x onerror/);
  await screenshot(page, `firewall-global-refused-${sizes.at(-1).name}`);
  await refusal.getByRole('button', { name: 'Close' }).click();
  await refusal.waitFor({ state: 'detached' });
  assert.equal(Number(sql(`select count(*) from global_ufw_rules where "to" = '8443'`)), 0);
  await page.locator('tr.is--added', { hasText: 'onerror' }).getByRole('button', { name: 'Discard' }).click();
  await apply.click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Apply changes' }).click();
  await page.locator('.firewall__table tbody tr', { hasText: '8443' }).first().waitFor();
  assert.equal(Number(sql(`select count(*) from global_ufw_rules where "to" = '8443'`)), 1);
  assert.equal(await page.evaluate(() => window.__injected), undefined);

  // One server's firewall: switched on, a rule marked for removal and unmarked leaves nothing pending.
  await page.goto(`${origin}/firewall/overview`);
  await page.locator('.server-side-list .daxo-side-list__item').first().waitFor();
  const enable = page.getByRole('button', { name: 'Enable firewall' });
  if (await enable.count()) {
    await enable.click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Enable firewall' }).click();
  }
  await page.locator('.firewall__form').waitFor();
  await page.locator('.firewall__form input').nth(1).fill('9000:9100');
  await page.getByRole('button', { name: 'Add rule' }).click();
  await page.getByRole('button', { name: 'Apply changes' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Apply changes' }).click();
  await page.locator('.firewall__table tbody tr:not(.is--added)', { hasText: '9000:9100' }).waitFor();
  const own = page.locator('.firewall__table tbody tr:not(.is--added):not(.firewall__form)', { hasText: '9000:9100' });
  await own.getByRole('button', { name: 'Remove' }).click();
  assert.equal(await page.getByRole('button', { name: 'Apply changes' }).isDisabled(), false);
  await own.getByRole('button', { name: 'Keep' }).click();
  assert.equal(await page.getByRole('button', { name: 'Apply changes' }).isDisabled(), true);
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `firewall-overview-${size.name}`);
  }
  await noSeriousViolations(page, 'the server firewall page');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('packages: updates marked from the link, summaries as text, the update page and the log', async () => {
  // Simulated servers apply their first updates unattended at once; a few pending ones for the page.
  const machine = sql('select machine_id from servers order by hostname limit 1');
  sql(`update packages set has_update = true, most_recent_version = installed_version || '+1'
       where server_id = '${machine}' and name in ('bash', 'curl', 'git', 'openssl', 'apt')`);
  const page = await signIn(browser, { path: `/packages/overview?server=${machine}&selected=updates` });
  await page.locator('.packages__table tbody tr').first().waitFor();
  const marked = Number(await page.locator('.packages__counters strong').nth(1).textContent());
  assert.equal(marked, Number(sql(`select count(*) from packages where server_id = '${machine}' and has_update`)));
  assert.ok(marked > 0);
  await page.fill('#installed-search', 'curl');
  assert.match(await page.locator('.packages__table tbody tr', { hasText: 'curl' }).first().textContent(), /<https:\/\/curl\.se>/);
  await page.fill('#installed-search', '');
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await screenshot(page, `packages-overview-${size.name}`);
  }
  await noSeriousViolations(page, 'the package overview');
  await page.getByRole('button', { name: 'Apply changes' }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.getByText('You are about to perform the following operations').waitFor();
  await screenshot(page, 'packages-apply-1280x800');
  await dialog.getByRole('button', { name: 'Close' }).click();

  await page.locator('a[href="/packages/updates"].daxo-menu__item').click();
  await page.locator('.packages-page tbody tr').first().waitFor();
  assert.equal(await page.locator('.packages-page tbody tr').count(), 3);
  await noSeriousViolations(page, 'the update page');
  await page.locator('a[href="/packages/logs"].daxo-menu__item').click();
  await page.locator('#logs-title').waitFor();
  await noSeriousViolations(page, 'the transaction logs');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the request helpers: event streams, empty answers, localisation fallbacks', async () => {
  const page = await signIn(browser);
  const result = await page.evaluate(async () => {
    const { readEvents } = await import('/static/lib/brisel-http.js');
    const { localize } = await import('/static/lib/brisel-alpine-tools.js');
    const chunks = ['data: a\r', '\ndata:   b\r\n', 'id: 7\n', '\nevent: x\rdata: c\r\r', 'data: tail'];
    const body = new ReadableStream({ start(c) { for (const t of chunks) c.enqueue(new TextEncoder().encode(t)); c.close(); } });
    const events = [];
    for await (const event of readEvents(body)) events.push(event);
    return { events, missing: localize({ key: 'no-such-key' }), filled: localize({ key: 'servers-overview-list-subtitle', values: { hoster: '<b>' } }) };
  });
  assert.deepEqual(result.events, [{ data: 'a\nb', id: 7 }, { event: 'x', data: 'c' }]);
  assert.equal(result.missing, '');
  assert.equal(result.filled, 'Hosted at <b>');
  await page.context().close();
});

test('every page at both sizes, signed-out routes and unknown paths', async () => {
  const page = await signIn(browser, { path: '/no/such/page' });
  assert.equal(new URL(page.url()).pathname, '/servers/overview');
  for (const size of sizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    for (const path of ['/servers/enroll', '/packages/updates', '/packages/logs', '/container/overview', '/container/recurring',
      '/firewall/global']) {
      await page.locator(`a[href="${path.replace(/\/[^/]+$/, '/overview')}"].daxo-menu__item`).first().click();
      if (!path.endsWith('/overview')) await page.locator(`a[href="${path}"].daxo-menu__item`).click();
      // Pages with a server list add the selected server to the address (`?server=`).
      await page.waitForURL((url) => url.origin === origin && url.pathname === path);
      await page.waitForTimeout(250);
      await screenshot(page, `${path.slice(1).replace('/', '-')}-${size.name}`);
      if (size === sizes[0]) await noSeriousViolations(page, path);
    }
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a long server list grows as it is scrolled, and search reaches every server', async () => {
  // Servers without satellites, removed again so the other tests keep their fleet.
  sql(`insert into servers (machine_id, hoster, communication_host, communication_port, communication_token, hostname,
         ram, uptime, status, last_reported, firewall_enabled, sync_firewall, cost, billing_period, server_name, is_online,
         auto_update, docker_available)
       select 'long-' || n, 'Long', '127.3.0.' || n, 22000 + n, md5('long' || n), 'long-' || lpad(n::text, 3, '0'),
              0, 0, 0, 0, false, false, 0, 1, '', false, false, false
       from generate_series(1, 240) as n;
       insert into operating_systems (version, name, server_id) select '12', 'Debian', 'long-' || n from generate_series(1, 240) as n`);
  try {
    const page = await signIn(browser);
    const entries = page.locator('.serverlist__entry');
    await entries.first().waitFor();
    const total = Number(sql('select count(*) from servers'));
    const first = await entries.count();
    assert.ok(first < total, `${first} of ${total} entries rendered at first`);
    for (let i = 0; i < 10 && (await entries.count()) < total; i += 1) {
      await page.locator('.serverlist__entries').evaluate((list) => { list.scrollTop = list.scrollHeight; });
      await page.waitForTimeout(100);
    }
    assert.equal(await entries.count(), total);
    await page.locator('.serverlist__entries').evaluate((list) => { list.scrollTop = 0; });
    await page.fill('#server-search', 'long-240');
    await page.waitForFunction(() => document.querySelectorAll('.serverlist__entry').length === 1);
    assert.match(await entries.first().textContent(), /long-240/);
    // The side list of the per-server pages grows the same way, and always holds the server chosen.
    await page.goto(`${origin}/packages/overview?server=long-200`);
    const side = page.locator('.server-side-list .daxo-side-list__item');
    await page.locator('.server-side-list .daxo-side-list__item.is--active', { hasText: 'long-200' }).waitFor();
    assert.ok((await side.count()) < total);
    for (let i = 0; i < 10 && (await side.count()) < total; i += 1) {
      await page.locator('.server-side-list').evaluate((list) => { list.scrollTop = list.scrollHeight; });
      await page.waitForTimeout(100);
    }
    assert.equal(await side.count(), total);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    sql("delete from servers where machine_id like 'long-%'");
  }
});

process.on('exit', (code) => {
  if (code !== 0) console.error(logs().slice(-4000));
});
