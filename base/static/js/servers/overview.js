// The server overview: the list with costs and totals, and the selected server's details.
import Alpine from '../../lib/alpine.js';
import { get, put, post, httpDelete } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { alert } from '../../lib/ui/alert.js';
import { confirm } from '../../lib/ui/confirm.js';
import { keepTabInside } from '../../lib/ui/focus.js';
import { getServers } from '../api/servers.js';
import { activityTrail } from '../activity/trail.js';
import { costs, money, totals, uptimeText, size, poweredOn, localTime, nearestCategory } from './format.js';

const t = (key, values) => localize({ key, values });

// `scale` undoes a stored form: CPU alerts keep their percentage times 100.
const alertLabel = (suffix, scale = 1) => (alert) =>
  t(`servers-overview-alert-${alert.severity === 'critical' ? 'critical' : 'warning'}`, {
    value: `${(Number(alert.value) / scale).toFixed(1)}${suffix.trim() === '%' ? ' %' : suffix}`,
  });

// Failures of the analytics reads leave their chart empty rather than the whole tab.
async function optional(request, fallback) {
  try {
    const answer = await request;
    return answer ?? fallback;
  } catch (error) {
    console.error(error);
    return fallback;
  }
}

const listOf = (value) => (Array.isArray(value) ? value : []);
const relayKey = (client) => `${client.relayServerId}/${client.id}`;

// The list is replaced as a whole, never changed in place: a frozen array keeps thousands of
// servers out of the reactive bookkeeping, so filtering stays a plain pass over plain objects.
const serverList = async () => Object.freeze(listOf(await getServers()));

// Entries rendered at first and added per step as the list is scrolled (or tabbed) to its end.
const listStep = 100;

// The details' activity tab: the trail of the selected server, loaded when the tab opens (the
// tab's markup is made anew for every server).
Alpine.data('serverActivityData', (machineId) => ({
  ...activityTrail(machineId),

  async init() {
    await this.loadActivity();
  },
}));

Alpine.data('serversOverviewData', () => ({
  loading: true,
  failed: false,
  servers: [],
  shownServers: listStep,
  selectedServer: null,
  relayClients: [],
  selectedRelayClientConfig: '',
  searchTerm: '',
  selectedTab: 0,
  hasBlockDeviceData: false,
  hasCpuTemperatureData: false,
  hasMeasurements: true,
  chartsLoading: false,
  globalRules: [],
  editBillingDetailsOpen: false,
  editBillingDetails: { serverName: '', cost: 0, billingPeriod: 1 },
  billingOpener: null,
  keepTabInside,
  money,
  size,
  poweredOn,

  async init() {
    this.$watch('searchTerm', () => {
      this.shownServers = listStep;
    });
    await this.start();
  },

  async start() {
    this.loading = true;
    this.failed = false;
    this.selectedServer = null;
    try {
      const [servers] = await Promise.all([serverList(), this.loadGlobalRules()]);
      this.servers = servers;
      // The list is usable while the first server's details load.
      this.loading = false;
      if (this.servers.length) await this.select(this.servers[0]);
    } catch (error) {
      console.error('Failed to load the servers', error);
      this.failed = true;
      this.loading = false;
    }
  },

  get filteredServers() {
    const term = this.searchTerm;
    if (!term) return this.servers;
    return this.servers.filter((s) => [s.hoster, s.hostname, s.serverName].some((v) => (v ?? '').includes(term)));
  },

  get visibleServers() {
    return this.filteredServers.slice(0, this.shownServers);
  },

  showMoreServers(list) {
    const nearEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 400;
    if (nearEnd && this.shownServers < this.filteredServers.length) this.shownServers += listStep;
  },

  get totals() {
    return totals(this.filteredServers);
  },

  costs,

  get uptime() {
    return `${t('servers-overview-up-for')}${uptimeText(this.selectedServer?.uptime)}`;
  },

  get operatingSystem() {
    const os = this.selectedServer?.operatingSystem;
    return [os?.name, os?.version].filter(Boolean).join(' ') || '—';
  },

  isSelected(server) {
    return this.selectedServer?.machineId === server.machineId;
  },

  async loadGlobalRules() {
    this.globalRules = listOf(await get('/api/management/global-firewall').catch((error) => {
      console.error('Failed to load the global firewall rules', error);
      return [];
    }));
  },

  async select(server) {
    const id = encodeURIComponent(server.machineId);
    const full = await get(`/api/management/server/${id}`);
    if (!full) return;
    this.selectedServer = full;
    this.loadRelayClients();
    await this.$nextTick();
    if (!this.loading && this.selectedTab === 0) await this.drawCharts();
  },

  async selectTab(tab) {
    this.selectedTab = tab;
    if (tab === 0) {
      await this.$nextTick();
      await this.drawCharts();
    }
  },

  // Relay clients are told apart by relay server and client id together: each relay server
  // numbers its own clients.
  async loadRelayClients() {
    const current = this.selectedServer?.relayClient;
    this.selectedRelayClientConfig = current ? relayKey(current) : '';
    try {
      const clients = listOf(await get('/api/relay/client'));
      const available = new Set(listOf(await get('/api/relay/client/available')).map(relayKey));
      this.relayClients = clients.map((c) => ({
        ...c, key: relayKey(c), available: available.has(relayKey(c)) || relayKey(c) === this.selectedRelayClientConfig,
      }));
    } catch {
      this.relayClients = [];
    }
  },

  // Only an available client is sent: no endpoint clears an assignment.
  async saveRelay() {
    const client = this.relayClients.find((c) => c.key === this.selectedRelayClientConfig);
    if (!client?.available) return;
    const server = this.selectedServer;
    try {
      await put(`/api/management/server/${encodeURIComponent(server.machineId)}/relay`, {
        relayClientId: client.id,
        relayServerId: client.relayServerId,
      });
    } catch (error) {
      console.error('Failed to save the relay client', error);
      await alert({
        title: t('servers-overview-relay-failed-title'),
        message: t('servers-overview-relay-failed-message'),
        closeLabel: t('close'),
        negative: true,
      });
      return;
    }
    // The details then carry the new client, and the list its new availability.
    if (this.selectedServer === server) await this.select(server);
  },

  // The five charts of the monitoring tab, from the analytics reads made together.
  async drawCharts() {
    const server = this.selectedServer;
    if (!server) return;
    const base = `/api/analytics/${encodeURIComponent(server.machineId)}`;
    this.chartsLoading = true;
    // The chart library is the console's largest file: it loads beside the readings, so the
    // list does not wait for it.
    const [{ alertMarkers }, cpu, cpuAlerts, memory, memoryAlerts, disk, diskAlerts, blockDevices, blockDeviceAlerts] =
      await Promise.all([
        import('../components/line-diagram.js'),
        optional(get(`${base}/cpu`), []).then(listOf),
        optional(get(`${base}/cpu/alerts`), []).then(listOf),
        optional(get(`${base}/memory`), []).then(listOf),
        optional(get(`${base}/memory/alerts`), {}),
        optional(get(`${base}/disk`), []).then(listOf),
        optional(get(`${base}/disk/alerts`), {}),
        optional(get(`${base}/block-device`), []).then(listOf),
        optional(get(`${base}/block-device/alerts`), {}),
      ]);
    if (this.selectedServer !== server) return;
    this.chartsLoading = false;
    this.hasMeasurements = cpu.length + memory.length + disk.length > 0;
    this.hasCpuTemperatureData = cpu.some((p) => p.temperature > 0);
    this.hasBlockDeviceData = blockDevices.length > 0;
    await this.$nextTick();

    const axis = (points) => {
      const times = points.map((p) => new Date(p.timestamp).getTime());
      const categories = points.map((p) => localTime(p.timestamp));
      const place = (alerts) => listOf(alerts)
        .map((a) => ({ ...a, x: nearestCategory(times, categories, a.timestamp) }))
        .filter((a) => a.x !== null);
      return { categories, place };
    };
    const chart = (ref, categories, series, options = {}) => {
      const element = this.$refs[ref];
      if (!element) return;
      element.xCategories = categories;
      element.labelSuffix = options.suffix ?? ' %';
      if (options.yMin !== undefined) {
        element.yMax = Math.max(options.yMax, element.yMin);
        element.yMin = options.yMin;
        element.yMax = options.yMax;
      }
      element.series = series;
    };

    const cpuAxis = axis(cpu);
    const cores = [...new Set(cpu.flatMap((p) => Object.keys(p.individualCores ?? {})))]
      .sort((a, b) => a.localeCompare(b, undefined, { numeric: true }));
    // The average leads; the cores stay readable behind it on machines with many of them.
    chart('cpuChart', cpuAxis.categories, [
      { name: t('servers-overview-diagrams-average'), data: cpu.map((p) => p.avgAllCores), z: 3, lineStyle: { width: 3 },
        markLine: alertMarkers(cpuAxis.place(cpuAlerts), alertLabel(' %', 100)) },
      ...cores.map((core) => ({
        name: core, data: cpu.map((p) => p.individualCores?.[core] ?? null), lineStyle: { width: 1, opacity: cores.length > 4 ? 0.45 : 0.8 },
      })),
    ]);
    if (this.hasCpuTemperatureData) {
      const top = Math.max(100, ...cpu.map((p) => p.temperature));
      chart('cpuTemperatureChart', cpuAxis.categories, [
        { name: t('servers-overview-diagrams-cpu'), data: cpu.map((p) => p.temperature) },
      ], { suffix: ' °C', yMin: 0, yMax: Math.ceil(top) });
    }

    const memoryAxis = axis(memory);
    chart('memoryChart', memoryAxis.categories, [
      { name: t('servers-overview-diagrams-ram'), data: memory.map((p) => p.ram),
        markLine: alertMarkers(memoryAxis.place(memoryAlerts?.ram), alertLabel(' %')) },
      { name: t('servers-overview-diagrams-swap'), data: memory.map((p) => p.swap),
        markLine: alertMarkers(memoryAxis.place(memoryAlerts?.swap), alertLabel(' %')) },
    ]);

    const diskAxis = axis(disk);
    const partitions = [...new Set(disk.flatMap((p) => Object.keys(p.individualDisks ?? {})))];
    chart('diskChart', diskAxis.categories, partitions.map((name) => ({
      name,
      data: disk.map((p) => p.individualDisks?.[name] ?? null),
      markLine: alertMarkers(diskAxis.place(diskAlerts?.[name]), alertLabel(' %')),
    })));

    if (this.hasBlockDeviceData) {
      const blockAxis = axis(blockDevices);
      const devices = [...new Set(blockDevices.flatMap((p) => Object.keys(p.individualDevices ?? {})))];
      const readings = blockDevices.flatMap((p) => Object.values(p.individualDevices ?? {}));
      const values = readings.flatMap((r) => [r.critical, r.warning, r.current]).filter((v) => typeof v === 'number');
      chart('blockDeviceChart', blockAxis.categories, devices.map((device) => ({
        name: device,
        data: blockDevices.map((p) => p.individualDevices?.[device]?.current ?? null),
        markLine: alertMarkers(blockAxis.place(blockDeviceAlerts?.[device]), alertLabel(' °C')),
      })), { suffix: ' °C', yMin: Math.min(0, ...values), yMax: Math.ceil(Math.max(1, ...values)) });
    }
  },

  openBillingDetails() {
    this.billingOpener = document.activeElement;
    const s = this.selectedServer;
    this.editBillingDetails = { serverName: s.serverName ?? '', cost: s.cost ?? 0, billingPeriod: s.billingPeriod || 1 };
    this.editBillingDetailsOpen = true;
    this.$nextTick(() => this.$refs.billingName?.focus());
  },

  // Closed by Escape, the discard button or saving: the focus goes back to what opened it.
  closeBillingDetails() {
    this.editBillingDetailsOpen = false;
    this.billingOpener?.focus?.();
    this.billingOpener = null;
  },

  async saveBillingDetails() {
    const id = this.selectedServer.machineId;
    try {
      await put(`/api/management/server/${encodeURIComponent(id)}`, {
        serverName: this.editBillingDetails.serverName,
        cost: Number(this.editBillingDetails.cost),
        billingPeriod: Number(this.editBillingDetails.billingPeriod),
      });
    } catch (error) {
      console.error('Failed to save the billing details', error);
      await alert({ title: t('servers-overview-billing-details-failed-title'), message: t('servers-overview-billing-details-failed-message'), closeLabel: t('close'), negative: true });
      return;
    }
    this.closeBillingDetails();
    this.servers = await serverList();
    const again = this.servers.find((s) => s.machineId === id);
    if (again) await this.select(again);
  },

  async execute(command) {
    const hostname = this.selectedServer.hostname;
    const approved = await confirm({
      title: t(`servers-overview-${command}-title`),
      message: t(`servers-overview-${command}-message`, { hostname }),
      declineLabel: t('close'),
      approveLabel: t(`servers-overview-${command}-${command}`),
      negative: true,
    });
    if (!approved) return;
    try {
      await post(`/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}/execute`, command);
    } catch (error) {
      console.error(`Failed to send ${command}`, error);
      await alert({ title: t(`servers-overview-${command}-failed-title`), message: t(`servers-overview-${command}-failed-message`), closeLabel: t('close'), negative: true });
      return;
    }
    await alert({ title: t(`servers-overview-${command}-sent-title`), message: t(`servers-overview-${command}-sent-message`), closeLabel: t('close'), positive: true });
  },

  async remove() {
    const approved = await confirm({
      title: t('servers-overview-remove-title'),
      message: t('servers-overview-remove-message', { hostname: this.selectedServer.hostname }),
      declineLabel: t('servers-overview-remove-decline'),
      approveLabel: t('servers-overview-remove-approve'),
      negative: true,
    });
    if (!approved) return;
    try {
      await httpDelete(`/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}`);
    } catch (error) {
      console.error('Failed to remove the server', error);
      await alert({ title: t('servers-overview-remove-removed-title'), message: t('servers-overview-remove-removed-message'), closeLabel: t('close'), negative: true });
      return;
    }
    await this.start();
  },

  async toggleAutoUpdate() {
    const enable = !this.selectedServer.autoUpdate;
    const kind = enable ? 'enable' : 'disable';
    const approved = await confirm({
      title: t(`servers-overview-auto-update-${kind}-title`),
      message: t(`servers-overview-auto-update-${kind}-message`, { hostname: this.selectedServer.hostname }),
      declineLabel: t(`servers-overview-auto-update-${kind}-decline`),
      approveLabel: t(`servers-overview-auto-update-${kind}-approve`),
      warning: true,
    });
    if (!approved) return;
    const url = `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}/auto-update`;
    try {
      await (enable ? put(url) : httpDelete(url));
    } catch (error) {
      console.error(`Failed to ${kind} auto updates`, error);
      await alert({ title: t(`servers-overview-auto-update-${kind}-failed-title`), message: t(`servers-overview-auto-update-${kind}-failed-message`), closeLabel: t('close'), negative: true });
      return;
    }
    await this.select(this.selectedServer);
  },

  rulesFrom(address) {
    return this.globalRules.filter((rule) => rule.from === address);
  },

  async toggleGlobalFirewall(address) {
    const existing = this.rulesFrom(address);
    const body = existing.length
      ? { removeRules: existing.map((rule) => rule.id) }
      : { addRules: ['tcp', 'udp'].map((protocol) => ({ from: address, to: 'Anywhere', action: 'allow', protocol })) };
    try {
      await put('/api/management/global-firewall', body);
    } catch (error) {
      console.error('Failed to change the global firewall', error);
    }
    await this.loadGlobalRules();
    await this.select(this.selectedServer);
  },

  link(path) {
    return `${path}?server=${encodeURIComponent(this.selectedServer?.machineId ?? '')}`;
  },

  // Addresses are reported with their prefix length ("10.0.0.5/24"); rules name the address.
  plainAddress(address) {
    return String(address).split('/')[0];
  },
}));
