// The global firewall rules, which every synchronised server follows.
import Alpine from '../../lib/alpine.js';
import { get, put } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { confirm } from '../../lib/ui/confirm.js';
import { alert } from '../../lib/ui/alert.js';
import { withRuleEditing, changesTable, applyFailedMessage } from './rules.js';
import './rule-table.js';

const t = (key, values) => localize({ key, values });

Alpine.data('firewallGlobalData', () => withRuleEditing({
  loading: true,
  failed: false,
  rules: [],

  async init() {
    await this.load();
  },

  async load() {
    this.loading = true;
    this.failed = false;
    try {
      this.rules = (await get('/api/management/global-firewall')) ?? [];
    } catch (error) {
      console.error('Failed to load the global rules', error);
      this.failed = true;
    } finally {
      this.loading = false;
    }
  },

  async apply() {
    const approved = await confirm({
      title: t('firewall-apply-changes'),
      message: t('firewall-global-apply-content'),
      declineLabel: t('close'),
      approveLabel: t('firewall-apply-changes'),
      warning: true,
      content: changesTable(this.removedRules, this.addedRules),
    });
    if (!approved) return;
    try {
      await put('/api/management/global-firewall', { addRules: this.addedRules, removeRules: this.removedRules.map((r) => r.id) });
    } catch (error) {
      console.error('Failed to change the global rules', error);
      // The pending changes stay, so a refused rule can be dropped and the rest applied.
      await alert({ title: t('firewall-overview-apply-failed-title'), message: applyFailedMessage(error), closeLabel: t('close'), negative: true });
      return;
    }
    this.revert();
    await this.load();
  },
}));
