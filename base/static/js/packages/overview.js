// The packages of one server: installed and available, marks for install, update and removal.
import Alpine from '../../lib/alpine.js';
import '../components/server-side-list.js';
import { get, put } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { alert } from '../../lib/ui/alert.js';
import { confirm } from '../../lib/ui/confirm.js';
import { getServers, rememberServer } from '../api/servers.js';

const t = (key, values) => localize({ key, values });

// The apply dialog's lists, built as text.
function transactionSummary(installs, updates, removals) {
  const box = document.createElement('div');
  box.className = 'packages-transaction';
  const heading = document.createElement('p');
  heading.textContent = t('packages-overview-apply-transaction-header');
  box.append(heading);
  const section = (key, names, emptyNote) => {
    if (!names.length && !emptyNote) return;
    const title = document.createElement('h3');
    title.textContent = t(key);
    box.append(title);
    if (!names.length) {
      const note = document.createElement('p');
      note.textContent = t(emptyNote);
      box.append(note);
      return;
    }
    const list = document.createElement('ul');
    for (const name of names) list.appendChild(document.createElement('li')).textContent = name;
    box.append(list);
  };
  section('packages-overview-apply-transaction-installs', installs);
  section('packages-overview-apply-transaction-updates', updates, 'packages-overview-apply-transaction-updates-none');
  section('packages-overview-apply-transaction-removals', removals);
  return box;
}

Alpine.data('packagesOverviewData', () => ({
  loading: true,
  servers: [],
  selectedServer: null,
  installed: [],
  available: [],
  installedLoading: false,
  availableLoading: false,
  tab: 'installed',
  installedSearch: '',
  availableSearch: '',
  toInstall: [],
  toUpdate: [],
  toRemove: [],
  transactionRunning: false,
  firstSelection: true,
  pollTimer: null,
  searchTimer: null,

  async init() {
    try {
      this.servers = (await getServers()) ?? [];
      const query = new URLSearchParams(window.location.search);
      const first = this.servers.find((s) => s.machineId === query.get('server')) ?? this.servers[0];
      if (first) {
        await this.select(first);
        if (query.get('selected') === 'updates') this.markAllUpdates();
      }
    } catch (error) {
      console.error('Failed to load the servers', error);
    } finally {
      this.loading = false;
    }
  },

  destroy() {
    clearInterval(this.pollTimer);
    clearTimeout(this.searchTimer);
  },

  base() {
    return `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}`;
  },

  async select(server) {
    rememberServer('/packages/overview', server.machineId);
    this.selectedServer = server;
    this.toInstall = [];
    this.toUpdate = [];
    this.toRemove = [];
    const running = server.status === 1;
    if (!this.firstSelection && running !== this.transactionRunning) {
      clearInterval(this.pollTimer);
      this.pollTimer = running ? setInterval(() => this.loadInstalled(), 30000) : null;
    }
    this.firstSelection = false;
    this.transactionRunning = running;
    await Promise.all([this.loadInstalled(), this.loadAvailable()]);
  },

  async loadInstalled() {
    const server = this.selectedServer;
    this.installedLoading = this.installed.length === 0;
    try {
      const list = (await get(`${this.base()}/package/installed`)) ?? [];
      if (server === this.selectedServer) this.installed = list;
    } catch (error) {
      console.error('Failed to load the installed packages', error);
    } finally {
      this.installedLoading = false;
    }
  },

  async loadAvailable() {
    const server = this.selectedServer;
    const keyword = this.availableSearch;
    this.availableLoading = true;
    try {
      const query = keyword ? `?keyword=${encodeURIComponent(keyword)}` : '';
      const list = (await get(`${this.base()}/package/available${query}`)) ?? [];
      if (server === this.selectedServer && keyword === this.availableSearch) this.available = list;
    } catch (error) {
      console.error('Failed to load the available packages', error);
    } finally {
      this.availableLoading = false;
    }
  },

  searchAvailable() {
    clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => this.loadAvailable(), 300);
  },

  get filteredInstalled() {
    const term = this.installedSearch;
    return term ? this.installed.filter((p) => p.name.includes(term)) : this.installed;
  },

  get canApply() {
    return !this.transactionRunning && !!this.selectedServer?.isOnline;
  },

  markAllUpdates() {
    this.toUpdate = this.installed.filter((p) => p.hasUpdate).map((p) => p.name);
    this.toRemove = this.toRemove.filter((name) => !this.toUpdate.includes(name));
  },

  toggle(list, name) {
    this[list] = this[list].includes(name) ? this[list].filter((n) => n !== name) : [...this[list], name];
  },

  async apply() {
    const approved = await confirm({
      title: t('packages-overview-apply-changes'),
      message: '',
      declineLabel: t('close'),
      approveLabel: t('packages-overview-apply-changes'),
      warning: true,
      content: transactionSummary(this.toInstall, this.toUpdate, this.toRemove),
    });
    if (!approved) return;
    try {
      await put(`${this.base()}/package/transaction`, { update: true, install: this.toInstall, uninstall: this.toRemove });
    } catch (error) {
      console.error('Failed to start the transaction', error);
      await alert({ title: t('packages-overview-transaction-failed-title'), message: t('packages-overview-transaction-failed-message'), closeLabel: t('close'), negative: true });
      return;
    }
    await alert({ title: t('packages-overview-transaction-started-title'), message: t('packages-overview-transaction-started-message'), closeLabel: t('close'), positive: true });
    this.toInstall = [];
    this.toUpdate = [];
    this.toRemove = [];
  },
}));
