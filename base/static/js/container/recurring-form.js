// The editable form of a recurring container beside the API's `RecurringContainer` record, and
// what the page reads from its runs. The container inside is the editable container of form.js,
// edited without restart policy, ports and health check; what the page does not edit is sent
// back as it was loaded.
import { newContainer, toEditable, toRecord, firstMissing } from './form.js';

export const recurringTabs = ['environment', 'volumes', 'networks', 'extraHosts', 'labels'];
export const newSchedule = '0 * * * *';

// What the browser lets through as a schedule: five to seven fields of numbers, lists, ranges,
// steps of numbers or `*`. The server then demands exactly five.
export const schedulePattern = String.raw`((((\d+,)+\d+|(\d+(\/|-)\d+)|\d+|\*) ?){5,7})`;

export function newRecurring() {
  return { id: null, name: '', schedule: newSchedule, suspended: false, container: { ...newContainer(), restartPolicy: '' } };
}

export function recurringToEditable(record) {
  return {
    id: record.id,
    name: record.name ?? '',
    schedule: record.schedule ?? '',
    suspended: !!record.suspended,
    container: toEditable(record.name ?? '', record.container ?? {}),
  };
}

export function recurringRecord(form) {
  return {
    name: form.name.trim(),
    schedule: form.schedule.trim(),
    suspended: form.suspended,
    container: toRecord(form.container),
  };
}

// 'name', 'image', or the tab that holds an empty entry; null when the form may be sent. Ports
// and health check are sent as loaded, so they are not the operator's to fill in here.
export function recurringMissing(form) {
  return firstMissing({ ...form.container, name: form.name, ports: [], hasHealthCheck: false });
}

// Takes over what a group's container shares with a recurring one; the rest of the form stays.
export function copyContainer(form, record) {
  const source = toEditable('', record);
  for (const field of ['image', 'command', 'graphicsCard', 'environment', 'labels', 'extraHosts', 'volumes', 'networks']) {
    form.container[field] = source[field];
  }
}

// A run goes on while its end time has not moved past its start.
export function isRunning(run) {
  return !(Date.parse(run.endTime) > Date.parse(run.startTime));
}

// "1 h 02 min", "3 min 07 s", "12 s": how long a finished run took.
export function runDuration(run) {
  const seconds = Math.max(0, Math.round((Date.parse(run.endTime) - Date.parse(run.startTime)) / 1000));
  const h = Math.floor(seconds / 3600);
  const min = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const two = (n) => String(n).padStart(2, '0');
  if (h > 0) return `${h} h ${two(min)} min`;
  if (min > 0) return `${min} min ${two(s)} s`;
  return `${s} s`;
}
