// The operation log of one server, newest first, reloaded twice a second.
import Alpine from '../../lib/alpine.js';
import '../components/server-side-list.js';
import { get } from '../../lib/brisel-http.js';
import { loadServersAndSelect, rememberServer } from '../api/servers.js';

Alpine.data('logsData', () => ({
  loading: true,
  servers: [],
  selectedServer: null,
  lines: null,
  pollTimer: null,

  async init() {
    await loadServersAndSelect(this);
  },

  destroy() {
    clearInterval(this.pollTimer);
  },

  select(server) {
    clearInterval(this.pollTimer);
    if (window.location.pathname !== '/packages/logs') return;
    rememberServer('/packages/logs', server.machineId);
    this.selectedServer = server;
    this.lines = null;
    this.load();
    this.pollTimer = setInterval(() => this.load(), 500);
  },

  async load() {
    const server = this.selectedServer;
    try {
      const lines = (await get(`/api/management/server/${encodeURIComponent(server.machineId)}/log`)) ?? [];
      if (server === this.selectedServer) this.lines = lines;
    } catch (error) {
      console.error('Failed to load the log', error);
    }
  },

  localTime: (timestamp) => new Date(timestamp).toLocaleString(),
}));
