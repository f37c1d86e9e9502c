// The systemd units of one server with their journal, live.
import Alpine from '../../lib/alpine.js';
import '../components/server-side-list.js';
import { get, put, stream } from '../../lib/brisel-http.js';
import { loadServersAndSelect, rememberServer } from '../api/servers.js';

const priorities = ['Emergency', 'Alert', 'Critical', 'Error', 'Warning', 'Notice', 'Info', 'Debug'];

export function priorityTone(priority) {
  if (priority >= 0 && priority <= 3) return 'negative';
  if (priority === 4) return 'warning';
  if (priority === 5 || priority === 6) return 'positive';
  if (priority === 7) return 'information';
  return '';
}

// "[<local time> - <priority padded to 10>] <message>"
export function journalLine(entry) {
  const name = priorities[entry.priority] ?? '';
  return `[${new Date(entry.timestamp).toLocaleString()} - ${name.padEnd(10, ' ')}] ${entry.message ?? ''}`;
}

Alpine.data('servicesOverviewData', () => ({
  loading: true,
  servers: [],
  selectedServer: null,
  units: null,
  unitsLoading: false,
  offline: false,
  searchTerm: '',
  selectedUnit: null,
  journal: [],
  journalLoading: false,
  journalAbort: null,
  refreshTimer: null,
  priorityTone,

  async init() {
    await loadServersAndSelect(this);
  },

  destroy() {
    this.stopJournal();
    clearTimeout(this.refreshTimer);
  },

  base() {
    return `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}/systemctl`;
  },

  async select(server) {
    this.stopJournal();
    rememberServer('/services/overview', server.machineId);
    this.selectedServer = server;
    this.selectedUnit = null;
    this.journal = [];
    await this.loadUnits();
    const first = this.groups[0]?.units[0];
    if (first) this.selectUnit(first);
  },

  async loadUnits() {
    this.unitsLoading = this.units === null;
    this.offline = false;
    const server = this.selectedServer;
    try {
      const units = (await get(this.base())) ?? [];
      if (server === this.selectedServer) this.units = units;
    } catch (error) {
      console.error('Failed to load the units', error);
      if (server === this.selectedServer) {
        this.units = [];
        this.offline = true;
      }
    } finally {
      this.unitsLoading = false;
    }
  },

  get groups() {
    const term = this.searchTerm;
    const units = (this.units ?? []).filter((u) => !term || (u.name ?? '').includes(term) || (u.description ?? '').includes(term));
    const byType = new Map();
    for (const unit of units) {
      if (!byType.has(unit.type)) byType.set(unit.type, []);
      byType.get(unit.type).push(unit);
    }
    return [...byType.entries()]
      .sort(([a], [b]) => String(a).localeCompare(String(b)))
      .map(([type, list]) => ({ type, title: `${type}s`, units: list }));
  },

  stopJournal() {
    this.journalAbort?.abort();
    this.journalAbort = null;
  },

  async selectUnit(unit) {
    this.stopJournal();
    // Units load after the page has opened; a journal is only opened while the page is shown.
    if (window.location.pathname !== '/services/overview') return;
    this.selectedUnit = unit;
    this.journal = [];
    this.journalLoading = true;
    const abort = new AbortController();
    this.journalAbort = abort;
    const name = encodeURIComponent(unit.name);
    try {
      const snapshot = (await get(`${this.base()}/${name}/logs`)) ?? [];
      if (abort.signal.aborted) return;
      this.journal = snapshot.map((entry, i) => ({ key: `s${i}`, entry }));
    } catch (error) {
      console.error('Failed to load the journal', error);
    } finally {
      if (!abort.signal.aborted) this.journalLoading = false;
    }
    this.scrollJournal();
    try {
      const events = await stream(`/api/streaming/server/${encodeURIComponent(this.selectedServer.machineId)}/systemctl/${name}/logs`, abort.signal);
      let n = 0;
      for await (const event of events) {
        if (!event.data) continue;
        try {
          this.journal.push({ key: `l${n++}`, entry: JSON.parse(event.data) });
        } catch {
          continue;
        }
        this.scrollJournal();
      }
    } catch (error) {
      if (!abort.signal.aborted) console.error('The live journal ended', error);
    }
  },

  scrollJournal() {
    this.$nextTick(() => {
      const view = this.$refs.journal;
      view?.scrollTo({ top: view.scrollHeight, behavior: 'smooth' });
    });
  },

  journalLine,

  async act(action) {
    const unit = this.selectedUnit;
    try {
      await put(`${this.base()}/${encodeURIComponent(unit.name)}/${action}`);
    } catch (error) {
      console.error(`Failed to ${action} ${unit.name}`, error);
    }
    await this.refreshUnits();
    clearTimeout(this.refreshTimer);
    this.refreshTimer = setTimeout(() => this.refreshUnits(), 10000);
  },

  async refreshUnits() {
    const name = this.selectedUnit?.name;
    await this.loadUnits();
    this.selectedUnit = (this.units ?? []).find((u) => u.name === name) ?? this.selectedUnit;
  },
}));
