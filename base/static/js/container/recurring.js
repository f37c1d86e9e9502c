// The recurring containers of one Docker server: edit, create, suspend and delete them, and read
// their runs with each run's output. Names, commands and output lines come from operators and
// satellites and are only ever shown as text.
import Alpine from '../../lib/alpine.js';
import { get, put, post, httpDelete } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { confirm } from '../../lib/ui/confirm.js';
import { alert } from '../../lib/ui/alert.js';
import { keepTabInside } from '../../lib/ui/focus.js';
import '../components/server-side-list.js';
import { loadServersAndSelect, rememberServer } from '../api/servers.js';
import { containerEditing } from './editor.js';
import { formatTime, failureDetail } from './format.js';
import { recurringRuns } from './runs.js';
import {
  recurringTabs, schedulePattern, newRecurring, recurringToEditable, recurringRecord, recurringMissing, copyContainer,
} from './recurring-form.js';

const t = (key, values) => localize({ key, values });
const pagePath = '/container/recurring';

Alpine.data('recurringContainerData', () => ({
  ...containerEditing(),
  ...recurringRuns(),
  tabs: recurringTabs,
  schedulePattern,
  formatTime,
  keepTabInside,

  loading: true,
  failed: false,
  servers: [],
  selectedServer: null,
  recurringContainers: [],
  listLoading: false,
  listFailed: false,
  recurring: newRecurring(),
  groups: [],
  copyOpen: false,
  copyGroupId: '',
  copyContainerName: '',
  copyOpener: null,
  creating: false,
  updating: false,
  deleting: false,

  async init() {
    await loadServersAndSelect(this, { dockerOnly: true, markFailed: true });
  },

  destroy() {
    this.stopRuns();
  },

  get base() {
    return `/api/management/server/${encodeURIComponent(this.selectedServer.machineId)}/container-recurring`;
  },

  recurringUrl(id = this.recurring.id) {
    return `${this.base}/${encodeURIComponent(id)}`;
  },

  get isNew() {
    return this.recurring.id === null;
  },

  // The side list's choice: the server's recurring containers, the first selected, and its
  // container groups to copy from.
  async select(server) {
    rememberServer(pagePath, server.machineId);
    this.selectedServer = server;
    this.recurringContainers = [];
    this.groups = [];
    this.selectNew();
    await this.loadList();
    if (this.selectedServer !== server) return;
    if (this.recurringContainers.length > 0) this.selectRecurring(this.recurringContainers[0]);
    await this.loadGroups(server);
  },

  async loadList() {
    const server = this.selectedServer;
    this.listLoading = true;
    this.listFailed = false;
    try {
      const list = (await get(this.base)) ?? [];
      if (server === this.selectedServer) this.recurringContainers = list;
    } catch (error) {
      console.error('Failed to load the recurring containers', error);
      if (server === this.selectedServer) this.listFailed = true;
    } finally {
      if (server === this.selectedServer) this.listLoading = false;
    }
  },

  // Groups only feed the copy dialog: without them the page simply offers no copy.
  async loadGroups(server) {
    try {
      const groups = (await get(`/api/management/server/${encodeURIComponent(server.machineId)}/container`)) ?? [];
      if (server === this.selectedServer) this.groups = groups.filter((g) => Object.keys(g.containers ?? {}).length > 0);
    } catch (error) {
      console.error('Failed to load the container groups', error);
    }
  },

  selectRecurring(record) {
    this.recurring = recurringToEditable(record);
    this.loadRuns(record.id);
  },

  selectNew() {
    this.stopRuns();
    this.recurring = newRecurring();
  },

  isSelected(record) {
    return this.recurring.id === record.id;
  },

  // The local checks: the browser marks the first field at fault, and nothing is sent.
  checkForm() {
    const editor = this.$root.querySelector('.container-editor');
    const missing = recurringMissing(this.recurring);
    if (missing && this.tabs.includes(missing)) this.recurring.container.selectedTab = missing;
    const invalid = () => editor?.querySelector('input:invalid');
    if (!missing && !invalid()) return true;
    this.$nextTick(() => {
      const field = invalid();
      field?.focus();
      field?.reportValidity();
    });
    return false;
  },

  save() {
    if (!this.checkForm()) return undefined;
    return this.isNew ? this.create() : this.update();
  },

  async create() {
    this.creating = true;
    let created;
    try {
      created = await post(this.base, recurringRecord(this.recurring));
    } catch (error) {
      console.error('Failed to create the recurring container', error);
      this.creating = false;
      await this.showFailure('container-create-container-failed', error);
      return;
    }
    await this.loadList();
    this.creating = false;
    const stored = this.recurringContainers.find((r) => r.id === created?.id);
    if (stored) this.selectRecurring(stored);
  },

  async update() {
    const id = this.recurring.id;
    this.updating = true;
    try {
      await put(this.recurringUrl(id), recurringRecord(this.recurring));
    } catch (error) {
      console.error('Failed to update the recurring container', error);
      this.updating = false;
      await this.showFailure('container-update-container-failed', error);
      return;
    }
    await this.loadList();
    this.updating = false;
    const stored = this.recurringContainers.find((r) => r.id === id);
    if (stored) this.recurring = recurringToEditable(stored);
  },

  async remove() {
    const { id, name } = this.recurring;
    const approved = await confirm({
      title: t('container-delete-container-title'),
      message: t('container-delete-container-message', { name }),
      declineLabel: t('container-delete-container-decline'),
      approveLabel: t('container-delete-container-approve'),
      negative: true,
    });
    if (!approved) return;
    this.deleting = true;
    try {
      await httpDelete(this.recurringUrl(id));
    } catch (error) {
      console.error('Failed to delete the recurring container', error);
      this.deleting = false;
      await this.showFailure('container-delete-container-failed', error);
      return;
    }
    await this.loadList();
    this.deleting = false;
    if (this.recurringContainers.length > 0) this.selectRecurring(this.recurringContainers[0]);
    else this.selectNew();
  },

  // The page's own text, then what the server said (a refused schedule names its reason).
  showFailure(prefix, error) {
    const detail = failureDetail(error);
    return alert({
      title: t(`${prefix}-title`),
      message: detail ? `${t(`${prefix}-message`)}\n\n${detail}` : t(`${prefix}-message`),
      closeLabel: t(`${prefix}-close`),
      negative: true,
    });
  },

  get copyGroup() {
    return this.groups.find((g) => String(g.id) === String(this.copyGroupId)) ?? null;
  },

  get copyContainers() {
    return Object.keys(this.copyGroup?.containers ?? {});
  },

  openCopy() {
    this.copyOpener = document.activeElement;
    this.copyGroupId = this.groups[0]?.id ?? '';
    this.copyContainerName = this.copyContainers[0] ?? '';
    this.copyOpen = true;
    this.$nextTick(() => this.$refs.copyGroup?.focus());
  },

  chooseCopyGroup() {
    this.copyContainerName = this.copyContainers[0] ?? '';
  },

  closeCopy() {
    this.copyOpen = false;
    this.copyOpener?.focus?.();
    this.copyOpener = null;
  },

  // Fills the editor only; the recurring container is created by the save button.
  copy() {
    const record = this.copyGroup?.containers?.[this.copyContainerName];
    if (record) copyContainer(this.recurring, record);
    this.closeCopy();
  },

  get running() {
    return this.creating || this.updating || this.deleting;
  },

  get runningTitle() {
    if (this.creating) return t('container-creating-container');
    if (this.updating) return t('container-updating-container');
    return t('container-deleting-container');
  },
}));
