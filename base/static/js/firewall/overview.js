// The firewall of one server: on and off, following the global rules, and its own rules.
import Alpine from '../../lib/alpine.js';
import '../components/server-side-list.js';
import { get, put, httpDelete } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { confirm } from '../../lib/ui/confirm.js';
import { alert } from '../../lib/ui/alert.js';
import { getServers, rememberServer } from '../api/servers.js';
import { withRuleEditing, changesTable, applyFailedMessage } from './rules.js';
import './rule-table.js';

const t = (key, values) => localize({ key, values });

Alpine.data('firewallOverviewData', () => withRuleEditing({
  loading: true,
  failed: false,
  servers: [],
  selectedServer: null,
  rules: [],

  async init() {
    try {
      this.servers = (await getServers()) ?? [];
      const wanted = new URLSearchParams(window.location.search).get('server');
      const first = this.servers.find((s) => s.machineId === wanted) ?? this.servers[0];
      if (first) await this.select(first);
    } catch (error) {
      console.error('Failed to load the servers', error);
      this.failed = true;
    } finally {
      this.loading = false;
    }
  },

  get url() {
    return `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}`;
  },

  async select(server) {
    this.revert();
    rememberServer('/firewall/overview', server.machineId);
    this.selectedServer = (await get(`/api/management/server/${encodeURIComponent(server.machineId)}`)) ?? null;
    await this.loadRules();
  },

  async reload() {
    if (!this.selectedServer) return;
    this.selectedServer = (await get(this.url)) ?? this.selectedServer;
    await this.loadRules();
  },

  async loadRules() {
    if (!this.selectedServer) return;
    try {
      this.rules = (await get(`${this.url}/firewall`)) ?? [];
    } catch (error) {
      console.error('Failed to load the firewall rules', error);
      this.rules = [];
    }
  },

  // One confirmed switch: confirm, send, a negative alert on failure, reload either way.
  async change(kind, { negative = false, send }) {
    const hostname = this.selectedServer.hostname;
    const approved = await confirm({
      title: t(`firewall-overview-${kind}-title`),
      message: t(`firewall-overview-${kind}-message`, { hostname }),
      declineLabel: t(`firewall-overview-${kind}-decline`),
      approveLabel: t(`firewall-overview-${kind}-approve`),
      negative,
      warning: !negative,
    });
    if (!approved) return;
    try {
      await send();
    } catch (error) {
      console.error(`Failed: ${kind}`, error);
      const failed = kind.replace('-firewall', '');
      await alert({ title: t(`firewall-overview-${failed}-failed-title`), message: t(`firewall-overview-${failed}-failed-message`), closeLabel: t('close'), negative: true });
    }
    await this.reload();
  },

  enableFirewall() {
    return this.change('enable-firewall', { send: () => put(`${this.url}/firewall`) });
  },
  disableFirewall() {
    return this.change('disable-firewall', { negative: true, send: () => httpDelete(`${this.url}/firewall`) });
  },
  enableSync() {
    return this.change('enable-sync', { send: () => put(`${this.url}/firewall/sync`) });
  },
  disableSync() {
    return this.change('disable-sync', { negative: true, send: () => httpDelete(`${this.url}/firewall/sync`) });
  },

  async apply() {
    const approved = await confirm({
      title: t('firewall-apply-changes'),
      message: t('firewall-overview-apply-content'),
      declineLabel: t('close'),
      approveLabel: t('firewall-apply-changes'),
      warning: true,
      content: changesTable(this.removedRules, this.addedRules),
    });
    if (!approved) return;
    try {
      await put(`${this.url}/firewall/rules`, { addRules: this.addedRules, removeRules: this.removedRules.map((r) => r.id) });
      this.revert();
    } catch (error) {
      console.error('Failed to apply the firewall rules', error);
      await alert({ title: t('firewall-overview-apply-failed-title'), message: applyFailedMessage(error), closeLabel: t('close'), negative: true });
    }
    await this.reload();
  },
}, {
  editable() {
    return !!this.selectedServer?.isOnline;
  },
  // Global rules are changed on the global page only.
  locked: (rule) => !!rule.isGlobalRule,
}));
