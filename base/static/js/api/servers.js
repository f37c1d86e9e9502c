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
// first; a failure leaves the list empty.
export async function loadServersAndSelect(page) {
  try {
    page.servers = (await getServers()) ?? [];
    const wanted = new URLSearchParams(window.location.search).get('server');
    const first = page.servers.find((s) => s.machineId === wanted) ?? page.servers[0];
    if (first) page.select(first);
  } catch (error) {
    console.error('Failed to load the servers', error);
  } finally {
    page.loading = false;
  }
}
