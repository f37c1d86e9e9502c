import { get } from '../../lib/brisel-http.js';

// The server list of the management API, optionally with package counters or Docker servers only.
export function getServers(withStats = false, dockerOnly = false) {
  const flags = [];
  if (dockerOnly) flags.push('docker-only');
  if (withStats) flags.push('with-stats');
  return get(`/api/management/server${flags.length ? `?${flags.join('&')}` : ''}`);
}
