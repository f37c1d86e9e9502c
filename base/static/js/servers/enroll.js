// The enrolment page: the commands that install the satellite agent and enrol it here.
import Alpine from '../../lib/alpine.js';
import { get } from '../../lib/brisel-http.js';

// The APT repository that publishes the satellite agent (a deployment setting).
const repository = 'https://git.skyvane.dev';

export const releases = [
  { id: 'noble', label: 'Ubuntu 24.04 Noble Numbat' },
  { id: 'resolute', label: 'Ubuntu 26.04 Resolute Raccoon' },
];

// Quotes a value for a POSIX shell when it holds anything beyond plain word characters, so that
// a pasted command keeps it one word whatever the operator typed.
export const shellQuote = (value) =>
  /^[A-Za-z0-9._:\/@%+=,-]+$/.test(String(value)) ? String(value) : `'${String(value).replaceAll("'", "'\\''")}'`;

Alpine.data('enrollmentData', () => ({
  hoster: 'Local',
  origin: window.location.origin,
  registrationKey: '',
  version: 'noble',
  keyFailed: false,
  releases,

  async init() {
    try {
      this.registrationKey = (await get('/api/settings/registrationkey')) ?? '';
    } catch (error) {
      console.error('Failed to load the registration key', error);
      this.keyFailed = true;
    }
  },

  get installScript() {
    return [
      'sudo install -d -m 0755 /usr/local/share/keyrings /etc/apt/keyrings',
      `curl -fsSL ${repository}/api/packages/server/debian/repository.key | sudo tee /etc/apt/keyrings/forgejo-server.asc > /dev/null`,
      `echo "deb [signed-by=/etc/apt/keyrings/forgejo-server.asc] ${repository}/api/packages/server/debian ${this.version} main" | sudo tee /etc/apt/sources.list.d/forgejo.list`,
      'sudo apt update',
      'sudo apt install satellite-agent',
    ].join('\n');
  },

  get enrollScript() {
    return `sudo satellite-agent enroll --hoster ${shellQuote(this.hoster)} --skyvane-server ${shellQuote(this.origin)} --registration-key ${shellQuote(this.registrationKey)}`;
  },
}));
