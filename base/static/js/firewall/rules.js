// What both firewall pages share: the rule form, the pending changes and the confirmation that
// lists them. Rule fields come from operators and satellites and are only ever shown as text.
import { localize } from '../../lib/brisel-alpine-tools.js';

const t = (key, values) => localize({ key, values });

export const actions = ['allow', 'deny', 'reject'];
export const protocols = ['any', 'tcp', 'udp'];

// Adds the rule editing to a page component; getters stay getters (a spread would freeze them).
// `editable()` says whether rules may be changed now, `locked(rule)` whether this rule never may.
export function withRuleEditing(page, { editable = () => true, locked = () => false } = {}) {
  return Object.defineProperties(page, Object.getOwnPropertyDescriptors(ruleEditing(editable, locked)));
}

function ruleEditing(editable, locked) {
  return {
    actions,
    protocols,
    newRule: { from: '', action: 'allow', to: '', protocol: 'tcp' },
    addedRules: [],
    removedRules: [],

    get canAdd() {
      return this.newRule.from.trim() !== '' || this.newRule.to.trim() !== '';
    },

    get hasChanges() {
      return this.addedRules.length > 0 || this.removedRules.length > 0;
    },

    addRule() {
      if (!this.canAdd) return;
      const { from, action, to, protocol } = this.newRule;
      this.addedRules.push({ from: from.trim() || 'Anywhere', action, to: to.trim() || 'Anywhere', protocol });
      this.newRule = { from: '', action: 'allow', to: '', protocol };
    },

    dropAdded(index) {
      this.addedRules.splice(index, 1);
    },

    isMarked(rule) {
      return this.removedRules.some((r) => r.id === rule.id);
    },

    toggleMarked(rule) {
      if (this.isMarked(rule)) this.removedRules = this.removedRules.filter((r) => r.id !== rule.id);
      else this.removedRules.push(rule);
    },

    revert() {
      this.addedRules = [];
      this.removedRules = [];
    },

    get rulesEditable() {
      return editable.call(this);
    },

    isLockedRule(rule) {
      return locked.call(this, rule);
    },

    actionLabel: (action) => t(`firewall-action-${action}`) || action,
    protocolLabel: (protocol) => t(`firewall-protocol-${protocol}`) || protocol,
  };
}

// What a failed apply tells the operator: the server's reason when it refused a rule (the
// operator can mend the rule), otherwise a pointer to the log.
export function applyFailedMessage(error) {
  if (error?.name === 'BadRequestError' && error.message) return t('firewall-apply-refused-message', { reason: error.message });
  return t('firewall-overview-apply-failed-message');
}

// The table of the confirmation: removals (bin) first, then additions (plus), as text.
export function changesTable(removed, added) {
  const table = document.createElement('table');
  table.className = 'daxo-table firewall-changes';
  const head = table.createTHead().insertRow();
  for (const key of ['', 'firewall-from', 'firewall-action', 'firewall-to', 'firewall-protocol']) {
    const cell = document.createElement('th');
    cell.textContent = key ? t(key) : '';
    if (!key) cell.setAttribute('aria-label', t('firewall-change'));
    head.append(cell);
  }
  const body = table.createTBody();
  const row = (rule, marker, label) => {
    const tr = body.insertRow();
    const mark = tr.insertCell();
    mark.textContent = marker;
    mark.title = label;
    mark.className = marker === '−' ? 'is--negative' : 'is--positive';
    for (const value of [rule.from, t(`firewall-action-${rule.action}`) || rule.action, rule.to, t(`firewall-protocol-${rule.protocol}`) || rule.protocol]) {
      tr.insertCell().textContent = value;
    }
  };
  removed.forEach((rule) => row(rule, '−', t('firewall-change-remove')));
  added.forEach((rule) => row(rule, '+', t('firewall-change-add')));
  return table;
}
