// Updates for every server that is on standby.
import Alpine from '../../lib/alpine.js';
import { put } from '../../lib/brisel-http.js';
import { alert } from '../../lib/ui/alert.js';
import { confirm } from '../../lib/ui/confirm.js';
import { getServers } from '../api/servers.js';

const statusKeys = { 0: 'packages-updates-status-standby', 1: 'packages-updates-status-installing-updates', 2: 'packages-updates-status-applying-firewall', 3: 'packages-updates-status-standby' };

Alpine.data('updatesData', () => ({
  loading: true,
  failed: false,
  servers: [],
  pollTimer: null,

  async init() {
    await this.load();
    this.loading = false;
  },

  destroy() {
    clearInterval(this.pollTimer);
  },

  async load() {
    try {
      this.servers = (await getServers(true)) ?? [];
      this.failed = false;
    } catch (error) {
      console.error('Failed to load the servers', error);
      this.failed = true;
    }
  },

  statusKey: (server) => statusKeys[server.status] ?? 'packages-updates-status-standby',

  get canUpdate() {
    return this.servers.some((s) => s.status === 0);
  },

  async updateAll() {
    const approved = await confirm({
      title: 'Install updates',
      message: 'Are you sure you want to install the updates on all standby servers?',
      approveLabel: 'Install updates',
      declineLabel: "Don't update",
      warning: true,
    });
    if (!approved) return;
    try {
      await put('/api/management/server/all/package/update');
      clearInterval(this.pollTimer);
      this.pollTimer = setInterval(async () => {
        await this.load();
        if (this.servers.every((s) => s.status === 0)) clearInterval(this.pollTimer);
      }, 500);
    } catch (error) {
      console.error('Failed to start the updates', error);
      await alert({ title: 'Failed to update', message: 'Triggering the updates failed for some servers, please check the logs', closeLabel: 'Close', negative: true });
    }
    await this.load();
  },
}));
