// Console speed in Debian's Chromium over loopback: a cold load of the server list with 1,000
// servers, and with 10,000 servers the list's first render and one keystroke in its search field.
// Run through bench/console/run.sh, which builds the server and starts PostgreSQL.
import { startWorld, stopWorld, launchBrowser, signIn, sql } from '../../tests/browser/harness.mjs';

const runs = Number(process.env.CONSOLE_BENCH_RUNS ?? 7);

// Servers whose satellites refuse connections, inserted in batches.
function fleet(count) {
  console.error(`${new Date().toISOString()} enrolling ${count} servers`);
  sql('delete from servers');
  for (let from = 1; from <= count; from += 500) {
    const to = Math.min(count, from + 499);
    sql(`insert into servers (machine_id, hoster, communication_host, communication_port,
           communication_token, hostname, ram, uptime, status, last_reported, firewall_enabled, sync_firewall,
           cost, billing_period, server_name, is_online, auto_update, docker_available)
         select 'bench-' || n, case when n % 3 = 0 then 'hetzner' else 'ovh' end, '127.1.' || (n / 250) || '.' || (n % 250 + 1),
                22000 + n, md5('token' || n), 'host-' || lpad(n::text, 5, '0'), 8589934592, 86400, 0, 0, false, false,
                9.5, 1, 'server ' || n, true, false, n % 3 = 0
         from generate_series(${from}, ${to}) as n;
         insert into operating_systems (version, name, server_id)
         select '12', 'Debian', 'bench-' || n from generate_series(${from}, ${to}) as n;`);
  }
  sql('analyze');
  console.error(`${new Date().toISOString()} enrolled`);
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const summary = (values) => `median ${percentile(values, 50).toFixed(0)} ms, worst ${Math.max(...values).toFixed(0)} ms ` +
  `(${values.map((v) => v.toFixed(0)).join(', ')})`;

// From the start of navigation to a usable list (its first screenful of entries rendered, the
// search field over every server), and to the first server's details being shown; the HTTP cache
// is emptied before every load. The list renders 100 entries and adds more as it is scrolled.
async function coldLoads(page, count) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const listed = [];
  const detailed = [];
  for (let i = 0; i < runs; i++) {
    await cdp.send('Network.clearBrowserCache');
    await page.goto('about:blank');
    await page.goto(`${process.env.BENCH_ORIGIN}/servers/overview`);
    await page.waitForFunction((n) => document.querySelectorAll('.serverlist__entry').length === Math.min(n, 100) &&
      !document.querySelector('#server-search')?.disabled, count, { polling: 'raf', timeout: 30000 })
      .catch(async (error) => {
        const seen = await page.evaluate(() => `${location.href}: ${document.querySelectorAll('.serverlist__entry').length} entries`);
        throw new Error(`the list never showed ${count} servers (${seen})`, { cause: error });
      });
    listed.push(await page.evaluate(() => performance.now()));
    await page.waitForFunction(() => document.querySelector('.serverlist__entry.is--active'), null, { polling: 'raf', timeout: 30000 });
    detailed.push(await page.evaluate(() => performance.now()));
  }
  if (process.env.CONSOLE_BENCH_TRACE) {
    // Where the last load's time went: each request's start and end, in the order they ended.
    const entries = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => [Math.round(e.startTime), Math.round(e.responseEnd), e.name.replace(location.origin, '')]));
    for (const [start, end, name] of entries.sort((a, b) => a[1] - b[1])) console.error(`${start}\t${end}\t${name}`);
  }
  return { listed, detailed };
}

// One keystroke: from the input event to the frame after the list has been filtered.
async function keystrokes(page, terms) {
  const times = [];
  for (const term of terms) {
    await page.fill('#server-search', '');
    await page.waitForTimeout(200);
    times.push(await page.evaluate(async (text) => {
      const input = document.querySelector('#server-search');
      const start = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    }, term));
  }
  return times;
}

let browser;
try {
  const env = await startWorld({ satellites: 0, relay: false });
  process.env.BENCH_ORIGIN = env.SERVER_URL;
  browser = await launchBrowser();
  fleet(1000);
  const page = await signIn(browser, { path: '/servers/overview' });
  const small = await coldLoads(page, 1000);
  console.log(`1,000 servers, cold load to a usable list: ${summary(small.listed)}`);
  console.log(`1,000 servers, cold load to the first server's details: ${summary(small.detailed)}`);

  if (process.env.CONSOLE_BENCH_LARGE !== '0') {
    fleet(10000);
    const large = await coldLoads(page, 10000);
    console.log(`10,000 servers, cold load to a usable list: ${summary(large.listed)}`);
    console.log(`10,000 servers, cold load to the first server's details: ${summary(large.detailed)}`);
    const typed = await keystrokes(page, ['h', '7', 'host-0', 'x', 'server 99', 'ovh']);
    console.log(`10,000 servers, one keystroke filtering the list: ${summary(typed)}`);
  }
} finally {
  await browser?.close();
  await stopWorld();
}
