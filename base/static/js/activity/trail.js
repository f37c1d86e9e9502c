// The activity trail as the server details' tab and the fleet-wide page show it: the filter
// form, the table of entries (newest first, more on demand) and the CSV export. Every value is
// put in with x-text: actors, parameters and errors come from outside and stay text.
import { get, getPlain } from '../../lib/brisel-http.js';
import { localize } from '../../lib/brisel-alpine-tools.js';
import { registerPartial } from '../components/partial.js';

const t = (key, values) => localize({ key, values });
const pageSize = 50;

// The actions that leave entries, for the filter's choices and the table's labels.
export const activityActions = [
  'server.update', 'server.delete', 'server.command', 'server.enrol', 'autoupdate.enable',
  'autoupdate.disable', 'relay.assign', 'firewall.enable', 'firewall.disable', 'firewall.rules',
  'firewall.sync.enable', 'firewall.sync.disable', 'firewall.global', 'package.transaction',
  'package.update_all', 'package.update', 'package.install', 'package.remove',
  'package.unattended_update', 'container.create', 'container.reconfigure', 'container.delete',
  'container.pull', 'container.start', 'container.stop', 'container.restart', 'recurring.create',
  'recurring.update', 'recurring.delete', 'unit.restart', 'unit.start', 'unit.stop', 'unit.enable',
  'unit.disable', 'device.pair', 'device.revoke',
];

const actionKey = (action) => `activity-action-${action.replaceAll('.', '-').replaceAll('_', '-')}`;

// A date input's day as the start of that day in the browser's zone, in RFC 3339.
function dayStart(day, offsetDays = 0) {
  if (!day) return '';
  const date = new Date(`${day}T00:00:00`);
  date.setDate(date.getDate() + offsetDays);
  return date.toISOString();
}

// The page's data: `server` is a machine id, or '' for the whole fleet.
export function activityTrail(server = '') {
  return {
    activityServer: server,
    activityEntries: [],
    activityNext: null,
    activityLoading: false,
    activityFailed: false,
    activityFilter: { actor: '', action: '', from: '', to: '' },
    activityActions,

    activityQuery(extra = {}) {
      const query = new URLSearchParams();
      if (this.activityServer) query.set('server', this.activityServer);
      if (this.activityFilter.actor.trim()) query.set('actor', this.activityFilter.actor.trim());
      if (this.activityFilter.action) query.set('action', this.activityFilter.action);
      if (this.activityFilter.from) query.set('from', dayStart(this.activityFilter.from));
      if (this.activityFilter.to) query.set('to', dayStart(this.activityFilter.to, 1));
      for (const [key, value] of Object.entries(extra)) query.set(key, value);
      return query.toString();
    },

    async loadActivity(more = false) {
      this.activityLoading = true;
      this.activityFailed = false;
      try {
        const extra = { limit: pageSize };
        if (more && this.activityNext) extra.cursor = this.activityNext;
        const page = await get(`/api/management/activity?${this.activityQuery(extra)}`);
        const entries = page?.entries ?? [];
        this.activityEntries = more ? [...this.activityEntries, ...entries] : entries;
        this.activityNext = page?.next ?? null;
      } catch (error) {
        console.error('Failed to load the activity', error);
        this.activityFailed = true;
      } finally {
        this.activityLoading = false;
      }
    },

    async exportActivity() {
      try {
        const text = await getPlain(`/api/management/activity.csv?${this.activityQuery()}`);
        if (text === undefined) return;
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
        link.download = this.activityServer ? `activity-${this.activityServer}.csv` : 'activity.csv';
        link.click();
        URL.revokeObjectURL(link.href);
      } catch (error) {
        console.error('Failed to export the activity', error);
        this.activityFailed = true;
      }
    },

    activityTime(entry) {
      return new Date(entry.at).toLocaleString(document.documentElement.lang || undefined);
    },
    activityActor(entry) {
      return entry.actorName || entry.actorId || t(`activity-actor-${entry.actorKind}`);
    },
    activityActorKind(entry) {
      return t(`activity-actor-${entry.actorKind}`);
    },
    activityAction(action) {
      return t(actionKey(action)) || action;
    },
    activityTarget(entry) {
      return entry.target === 'fleet' ? t('activity-fleet') : entry.target;
    },
    activityParams(entry) {
      const params = entry.params ?? {};
      return Object.entries(params).map(([key, value]) => `${key}: ${typeof value === 'string' ? value : JSON.stringify(value)}`).join(', ');
    },
  };
}

const markup = `
<form class="activity__filters" @submit.prevent="loadActivity()">
  <div class="daxo-field">
    <label class="daxo-label" for="activity-actor" x-localize:activity-filter-actor></label>
    <input id="activity-actor" class="daxo-input" x-model="activityFilter.actor" autocomplete="off">
  </div>
  <div class="daxo-field">
    <label class="daxo-label" for="activity-action" x-localize:activity-filter-action></label>
    <select id="activity-action" class="daxo-select" x-model="activityFilter.action">
      <option value="" x-localize:activity-filter-any-action></option>
      <template x-for="action in activityActions" :key="action">
        <option :value="action" x-text="activityAction(action)"></option>
      </template>
    </select>
  </div>
  <div class="daxo-field">
    <label class="daxo-label" for="activity-from" x-localize:activity-filter-from></label>
    <input id="activity-from" class="daxo-input" type="date" x-model="activityFilter.from">
  </div>
  <div class="daxo-field">
    <label class="daxo-label" for="activity-to" x-localize:activity-filter-to></label>
    <input id="activity-to" class="daxo-input" type="date" x-model="activityFilter.to">
  </div>
  <div class="activity__filter-actions">
    <button type="submit" class="daxo-button is--primary" x-localize:activity-filter-apply></button>
    <button type="button" class="daxo-button" @click="exportActivity()" x-localize:activity-export></button>
  </div>
</form>
<template x-if="activityFailed">
  <div class="daxo-message is--negative" role="alert"><strong x-localize:page-error-header></strong><p x-localize:page-error-message></p></div>
</template>
<template x-if="!activityFailed && !activityLoading && activityEntries.length === 0">
  <p class="daxo-empty" x-localize:activity-empty></p>
</template>
<div class="activity__table-wrap" x-show="activityEntries.length > 0">
  <table class="daxo-table activity__table">
    <thead>
      <tr>
        <th x-localize:activity-time></th>
        <th x-localize:activity-actor></th>
        <th x-localize:activity-action></th>
        <th x-show="!activityServer" x-localize:activity-target></th>
        <th x-localize:activity-parameters></th>
        <th x-localize:activity-outcome></th>
      </tr>
    </thead>
    <tbody>
      <template x-for="entry in activityEntries" :key="entry.id">
        <tr>
          <td class="activity__time" x-text="activityTime(entry)"></td>
          <td><span x-text="activityActor(entry)"></span> <small class="activity__kind" x-text="activityActorKind(entry)"></small></td>
          <td x-text="activityAction(entry.action)"></td>
          <td x-show="!activityServer"><code x-text="activityTarget(entry)"></code></td>
          <td class="activity__params" x-text="activityParams(entry)"></td>
          <td>
            <span class="daxo-badge" :class="entry.outcome === 'success' ? 'is--positive' : 'is--negative'"
                  x-text="localize({ key: entry.outcome === 'success' ? 'activity-success' : 'activity-failed' })"></span>
            <span class="activity__error" x-show="entry.error" x-text="entry.error"></span>
          </td>
        </tr>
      </template>
    </tbody>
  </table>
</div>
<div class="activity__more">
  <template x-if="activityLoading"><brisel-loader></brisel-loader></template>
  <button type="button" class="daxo-button" x-show="activityNext && !activityLoading" @click="loadActivity(true)" x-localize:activity-more></button>
</div>
`;

registerPartial('activity-trail', markup);
