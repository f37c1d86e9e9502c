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
