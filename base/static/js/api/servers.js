import { get } from '../../lib/brisel-http.js';

// The server list of the management API, optionally with package counters or Docker servers only.
export function getServers(withStats = false, dockerOnly = false) {
  const flags = [];
  if (dockerOnly) flags.push('docker-only');
  if (withStats) flags.push('with-stats');
  return get(`/api/management/server${flags.length ? `?${flags.join('&')}` : ''}`);
}

// Puts the selected server into the address (no new history entry), unless the operator has
// already left the page while its data was loading.
export function rememberServer(pagePath, machineId) {
  if (window.location.pathname !== pagePath) return;
  history.replaceState(history.state, '', `${pagePath}?server=${encodeURIComponent(machineId)}`);
}

// Fills a page's side list and selects the server the address names (`?server=`), else the
// first; a failure leaves the list empty, and with `markFailed` sets the page's `failed` flag.
export async function loadServersAndSelect(
  page,
  { dockerOnly = false, markFailed = false, select = (server) => page.select(server) } = {},
) {
  let first;
  try {
    page.servers = (await getServers(false, dockerOnly)) ?? [];
    const wanted = new URLSearchParams(window.location.search).get('server');
    first = page.servers.find((s) => s.machineId === wanted) ?? page.servers[0];
  } catch (error) {
    console.error('Failed to load the servers', error);
    if (markFailed) page.failed = true;
  } finally {
    page.loading = false;
  }
  if (first) await select(first);
}
