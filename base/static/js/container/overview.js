// The container groups of one Docker server: edit, create, control and delete them, and read
// their containers' status and logs, also live. Names, images and log lines come from operators
// and satellites and are only ever shown as text.
import Alpine from '../../lib/alpine.js';
import { get, put, post, httpDelete, uploadPost } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { confirm } from '../../lib/ui/confirm.js';
import { alert } from '../../lib/ui/alert.js';
import { loadServersAndSelect, rememberServer } from '../api/servers.js';
import { toEditable, toRecord, firstMissing, tabs, toSeconds, toNanoseconds } from './form.js';
import { groupEditing } from './editor.js';
import { groupLogs } from './logs.js';
import { formatTime, failureDetail, notFinished } from './format.js';

const t = (key, values) => localize({ key, values });
const pagePath = '/container/overview';

// The group's state from its status list: every container running (also none), some, or none.
export function groupState(status) {
  const running = status.filter((s) => s.running).length;
  if (running === status.length) return 'running';
  return running > 0 ? 'partial' : 'stopped';
}

Alpine.data('containerOverview', () => ({
  ...groupEditing(),
  ...groupLogs(),
  tabs,
  toSeconds,
  toNanoseconds,
  formatTime,

  loading: true,
  failed: false,
  servers: [],
  selectedServer: null,
  groups: [],
  groupsLoading: false,
  groupsFailed: false,
  selectedGroup: null,
  networks: [],
  containers: [],
  autoUpdate: false,
  newGroupName: '',
  newGroupAutoUpdate: true,
  status: [],
  creating: false,
  configuring: false,
  deleting: false,
  importing: false,
  importError: '',
  timers: [],

  async init() {
    await loadServersAndSelect(this, {
      dockerOnly: true,
      markFailed: true,
      select: (server) => this.selectServer(server),
    });
  },

  destroy() {
    this.stopLog();
    this.timers.forEach(clearTimeout);
  },

  get base() {
    return `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}/container`;
  },

  groupUrl(name = this.selectedGroup) {
    return `${this.base}/${encodeURIComponent(name)}`;
  },

  serverLink: (server) => `${pagePath}?server=${encodeURIComponent(server.machineId)}`,

  async selectServer(server) {
    this.stopLog();
    rememberServer(pagePath, server.machineId);
    this.selectedServer = server;
    this.groups = [];
    this.selectedGroup = null;
    this.status = [];
    await this.loadGroups();
    if (this.selectedServer !== server) return;
    if (this.groups.length > 0) this.selectGroup(this.groups[0]);
    else this.selectNewGroup();
  },

  async loadGroups() {
    const server = this.selectedServer;
    this.groupsLoading = true;
    this.groupsFailed = false;
    try {
      const groups = (await get(this.base)) ?? [];
      if (server === this.selectedServer) this.groups = groups;
    } catch (error) {
      console.error('Failed to load the container groups', error);
      if (server === this.selectedServer) this.groupsFailed = true;
    } finally {
      this.groupsLoading = false;
    }
  },

  get group() {
    return this.groups.find((g) => g.group === this.selectedGroup) ?? null;
  },

  // The stored group's containers, whose logs can be read.
  get logContainers() {
    return Object.keys(this.group?.containers ?? {});
  },

  selectGroup(group) {
    this.selectedGroup = group.group;
    this.importError = '';
    this.fillEditor(group);
    this.autoUpdate = !!group.autoUpdate;
    this.status = [];
    this.loadStatus();
    const first = this.logContainers[0];
    if (first) this.selectLogContainer(first);
    else this.stopLog();
  },

  // The editable form of a group's networks and containers (a stored or an imported group).
  fillEditor(group) {
    this.networks = Object.keys(group.networks ?? {});
    this.containers = Object.entries(group.containers ?? {}).map(([name, record]) => toEditable(name, record));
  },

  selectNewGroup() {
    this.stopLog();
    this.selectedGroup = null;
    this.networks = [];
    this.containers = [];
    this.status = [];
    this.importError = '';
  },

  async loadStatus() {
    const name = this.selectedGroup;
    try {
      const status = (await get(this.groupUrl(name))) ?? [];
      if (name === this.selectedGroup) this.status = status;
    } catch (error) {
      // The status shown before stays.
      console.error('Failed to load the group status', error);
    }
  },

  // Reloads the groups, keeping the selected group and container; the editor keeps what the
  // operator has typed unless `refill` is set.
  async reload({ refill = false } = {}) {
    await this.loadGroups();
    const group = this.group;
    if (!group) {
      if (this.selectedGroup !== null) this.selectNewGroup();
      return;
    }
    if (refill) {
      this.fillEditor(group);
      this.autoUpdate = !!group.autoUpdate;
    }
    // A container renamed or removed by the save takes its log with it.
    if (!this.logContainers.includes(this.logContainer)) {
      if (this.logContainers.length > 0) this.selectLogContainer(this.logContainers[0]);
      else this.stopLog();
    }
    await this.loadStatus();
  },

  reloadLater(milliseconds, options) {
    this.timers.push(setTimeout(() => this.reload(options), milliseconds));
  },

  get state() {
    return groupState(this.status);
  },

  statusOf(name) {
    return this.status.find((s) => s.name === name) ?? null;
  },

  hasFinished: (entry) => !!entry?.finishedAt && entry.finishedAt !== notFinished,

  // Start, stop, restart and pull: confirmed, sent, then the groups reloaded now and later.
  async control(action, laterMs) {
    const group = this.selectedGroup;
    const approved = await confirm({
      title: t(`container-${action}-title`),
      message: t(`container-${action}-message`, { group }),
      declineLabel: t(`container-${action}-decline`),
      approveLabel: t(`container-${action}-approve`),
      warning: true,
    });
    if (!approved) return;
    try {
      await put(`${this.groupUrl(group)}/${action}`);
    } catch (error) {
      console.error(`Failed to ${action} the container group`, error);
      await alert({
        title: t(`container-${action}-failed-title`),
        message: this.failureMessage('container-action-failed-message', error),
        closeLabel: t('close'),
        negative: true,
      });
    }
    await this.reload();
    this.reloadLater(laterMs);
  },

  start() { return this.control('start', 5000); },
  stop() { return this.control('stop', 5000); },
  restart() { return this.control('restart', 5000); },
  pull() { return this.control('pull', 10000); },

  // The local checks before a save: the first missing field is shown and nothing is sent.
  checkForm() {
    const editor = this.$root.querySelector('.container-editor');
    const markFirstInvalid = () => this.$nextTick(() => {
      const field = editor?.querySelector('input:invalid');
      field?.focus();
      field?.reportValidity();
    });
    if (this.selectedGroup === null && !this.newGroupName.trim()) return markFirstInvalid(), false;
    if (this.networks.some((n) => !String(n).trim())) return markFirstInvalid(), false;
    for (const container of this.containers) {
      const missing = firstMissing(container);
      if (!missing) continue;
      // The empty entry's tab is shown so that the browser can mark its field.
      if (this.tabs.includes(missing)) container.selectedTab = missing;
      markFirstInvalid();
      return false;
    }
    return true;
  },

  body() {
    return {
      networks: Object.fromEntries(this.networks.map((name) => [name.trim(), { driver: 'bridge' }])),
      containers: Object.fromEntries(this.containers.map((c) => [c.name.trim(), toRecord(c)])),
    };
  },

  save() {
    if (!this.checkForm()) return undefined;
    return this.selectedGroup === null ? this.create() : this.reconfigure();
  },

  async create() {
    const name = this.newGroupName.trim();
    this.creating = true;
    try {
      await post(this.base, { ...this.body(), group: name, autoUpdate: this.newGroupAutoUpdate });
    } catch (error) {
      console.error('Failed to create the container group', error);
      this.creating = false;
      await this.showFailure('container-create-group-failed', error);
      return;
    }
    this.newGroupName = '';
    this.newGroupAutoUpdate = true;
    await this.loadGroups();
    this.creating = false;
    const created = this.groups.find((g) => g.group === name);
    if (created) this.selectGroup(created);
  },

  async reconfigure() {
    this.configuring = true;
    try {
      await put(this.groupUrl(), { ...this.body(), autoUpdate: this.autoUpdate });
    } catch (error) {
      console.error('Failed to reconfigure the container group', error);
      this.configuring = false;
      await this.showFailure('container-configuring-failed', error);
      return;
    }
    await this.reload({ refill: true });
    this.configuring = false;
    this.reloadLater(500);
  },

  async remove() {
    const group = this.selectedGroup;
    const approved = await confirm({
      title: t('container-delete-group-title'),
      message: t('container-delete-group-message', { group }),
      declineLabel: t('container-delete-group-decline'),
      approveLabel: t('container-delete-group-approve'),
      negative: true,
    });
    if (!approved) return;
    this.deleting = true;
    this.stopLog();
    try {
      await httpDelete(this.groupUrl(group));
    } catch (error) {
      console.error('Failed to delete the container group', error);
      this.deleting = false;
      await alert({
        title: t('container-delete-group-failed-title'),
        message: this.failureMessage('container-delete-group-failed-message', error),
        closeLabel: t('container-delete-group-failed-close'),
      });
      return;
    }
    await this.loadGroups();
    this.deleting = false;
    if (this.groups.length > 0) this.selectGroup(this.groups[0]);
    else this.selectNewGroup();
  },

  // The page's own text, then what the server said, for the operator to act on.
  failureMessage(key, error) {
    const detail = failureDetail(error);
    return detail ? `${t(key)}\n\n${detail}` : t(key);
  },

  showFailure(prefix, error) {
    return alert({
      title: t(`${prefix}-title`),
      message: this.failureMessage(`${prefix}-message`, error),
      closeLabel: t(`${prefix}-close`),
      negative: true,
    });
  },

  // A compose file converted by the server fills the editor; a refused one changes nothing.
  async importCompose(event) {
    const input = event.target;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    this.importing = true;
    this.importError = '';
    try {
      const group = await uploadPost('/api/management/server/docker/compose', file);
      if (!group) return;
      this.fillEditor(group);
    } catch (error) {
      console.error('Failed to import the compose file', error);
      this.importError = failureDetail(error) || t('container-import-failed-message');
    } finally {
      this.importing = false;
    }
  },

  get running() {
    return this.creating || this.configuring || this.deleting;
  },

  get runningTitle() {
    if (this.creating) return t('container-creating-container');
    if (this.configuring) return t('container-configuring');
    return t('container-deleting-container');
  },
}));
