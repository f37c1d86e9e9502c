// The add forms inside a container's tabs: what each entry needs, which repeats are refused,
// and the browser's own marking of the field at fault.
import { localize } from '../../lib/brisel-alpine-tools.js';
import { newContainer, emptyDrafts, restartPolicies, protocols } from './form.js';
import './rows.js';

const t = (key) => localize({ key });
const blank = (text) => !String(text ?? '').trim();
const same = (a, b) => String(a ?? '').trim() === String(b ?? '').trim();

// Per tab: the draft fields that must be filled, and the draft field a repeat is found in.
const rules = {
  environment: {
    required: ['key'],
    repeated: (list, d) => (list.some((e) => same(e.key, d.key)) ? 'key' : null),
    entry: (d) => ({ key: d.key.trim(), value: d.value }),
  },
  ports: {
    required: ['hostPort', 'containerPort'],
    repeated: (list, d) => (list.some((p) => same(p.hostPort, d.hostPort) && String(p.protocol).toLowerCase() === d.protocol)
      ? 'hostPort' : null),
    entry: (d) => ({ hostPort: d.hostPort.trim(), containerPort: d.containerPort.trim(), protocol: d.protocol }),
  },
  volumes: {
    required: ['hostPath', 'containerPath'],
    repeated: (list, d) => {
      if (list.some((v) => same(v.hostPath, d.hostPath))) return 'hostPath';
      return list.some((v) => same(v.containerPath, d.containerPath)) ? 'containerPath' : null;
    },
    entry: (d) => ({ hostPath: d.hostPath.trim(), containerPath: d.containerPath.trim(), readOnly: d.readOnly }),
  },
  networks: {
    required: ['name'],
    repeated: (list, d) => (list.some((n) => same(n, d.name)) ? 'name' : null),
    entry: (d) => d.name.trim(),
  },
  extraHosts: {
    required: ['host', 'container'],
    repeated: (list, d) => {
      if (list.some((h) => same(h.host, d.host))) return 'host';
      return list.some((h) => same(h.container, d.container)) ? 'container' : null;
    },
    entry: (d) => ({ host: d.host.trim(), container: d.container.trim() }),
  },
  labels: {
    required: ['key', 'value'],
    repeated: (list, d) => (list.some((l) => same(l.key, d.key)) ? 'key' : null),
    entry: (d) => ({ key: d.key.trim(), value: d.value }),
  },
};

// The columns of each list tab: the entry's field, its label and how it is edited.
export const columns = {
  environment: [
    { field: 'key', label: 'container-environment-key', kind: 'text', required: true },
    { field: 'value', label: 'container-environment-value', kind: 'text', required: false },
  ],
  ports: [
    { field: 'hostPort', label: 'container-ports-host', kind: 'text', required: true },
    { field: 'containerPort', label: 'container-ports-container', kind: 'text', required: true },
    { field: 'protocol', label: 'container-protocol', kind: 'protocol' },
  ],
  volumes: [
    { field: 'hostPath', label: 'container-volumes-host', kind: 'text', required: true },
    { field: 'containerPath', label: 'container-volumes-container', kind: 'text', required: true },
    { field: 'readOnly', label: 'container-volumes-readonly', kind: 'check' },
  ],
  networks: [{ field: 'name', label: 'container-network-name', kind: 'network', required: true }],
  extraHosts: [
    { field: 'host', label: 'container-extra-hosts-host', kind: 'text', required: true },
    { field: 'container', label: 'container-extra-hosts-container', kind: 'text', required: true },
  ],
  labels: [
    { field: 'key', label: 'container-labels-key', kind: 'text', required: true },
    { field: 'value', label: 'container-labels-value', kind: 'text', required: false },
  ],
};

export const healthFields = [
  { field: 'interval', label: 'container-health-check-interval', seconds: true },
  { field: 'timeout', label: 'container-health-check-timeout', seconds: true },
  { field: 'retries', label: 'container-health-check-retries', seconds: false },
  { field: 'startPeriod', label: 'container-health-check-start-period', seconds: true },
  { field: 'startInterval', label: 'container-health-check-start-interval', seconds: true },
];

const tabKeys = {
  environment: 'container-environment',
  ports: 'container-ports',
  volumes: 'container-volumes',
  networks: 'container-networks',
  extraHosts: 'container-extra-hosts',
  labels: 'container-labels',
  healthCheck: 'container-health-check',
};

// Shows `message` at the draft field `name` of the add form `row` until the field is edited.
function refuse(row, name, message) {
  const field = row.querySelector(`[data-draft="${name}"]`);
  if (!field) return;
  field.setCustomValidity(message);
  field.reportValidity();
  field.addEventListener('input', () => field.setCustomValidity(''), { once: true });
}

// Adds the draft of `tab` to `container` when it is complete and new; `event` comes from the
// add form (its button or Enter in one of its fields). True when the entry was added.
export function addEntry(container, tab, event) {
  const row = event.target.closest('[data-add]');
  const rule = rules[tab];
  const draft = container.drafts[tab];
  const missing = rule.required.find((name) => blank(draft[name]));
  if (missing) {
    refuse(row, missing, t('container-field-required'));
    return false;
  }
  const repeated = rule.repeated(container[tab], draft);
  if (repeated) {
    refuse(row, repeated, t('container-already-used'));
    return false;
  }
  container[tab].push(rule.entry(draft));
  container.drafts[tab] = emptyDrafts()[tab];
  row.querySelector('[data-draft]')?.focus();
  return true;
}

export function removeEntry(container, tab, index) {
  container[tab].splice(index, 1);
}

// The editing helpers of one container's card, shared by both pages of the container area.
export function containerEditing() {
  return {
    addEntry,
    removeEntry,
    columns,
    healthFields,
    protocols,
    text: (key, values) => localize({ key, values }),
    tabLabel: (tab) => t(tabKeys[tab]),
    policyLabel: (policy) => t(`container-restart-policy-${policy || 'default'}`) || policy,
    protocolLabel: (protocol) => t(`container-protocol-${String(protocol).toLowerCase()}`) || protocol,
    // A stored value outside the choices (another restart policy, "TCP") stays selectable, so
    // that saving unchanged keeps it.
    policiesFor: (container) => (restartPolicies.includes(container.restartPolicy) ? restartPolicies : [...restartPolicies, container.restartPolicy]),
    protocolsFor: (protocol) => (protocols.includes(protocol) ? protocols : [...protocols, protocol]),
    tabCount(container, tab) {
      if (tab === 'healthCheck') return container.hasHealthCheck ? 1 : 0;
      return container[tab].length;
    },
  };
}

// The editor's part of the group page: group networks and the list of containers.
export function groupEditing() {
  return {
    ...containerEditing(),
    newNetwork: '',

    addNetwork(event) {
      const row = event.target.closest('[data-add]');
      const name = this.newNetwork.trim();
      if (!name) return refuse(row, 'name', t('container-field-required'));
      if (this.networks.some((n) => same(n, name))) return refuse(row, 'name', t('container-already-used'));
      this.networks.push(name);
      this.newNetwork = '';
      row.querySelector('[data-draft]')?.focus();
      return undefined;
    },

    removeNetwork(index) {
      this.networks.splice(index, 1);
    },

    addContainer() {
      this.containers.push(newContainer());
      this.$nextTick(() => {
        const cards = this.$root.querySelectorAll('.container-card');
        cards[cards.length - 1]?.querySelector('input')?.focus();
      });
    },

    removeContainer(index) {
      this.containers.splice(index, 1);
    },
  };
}
