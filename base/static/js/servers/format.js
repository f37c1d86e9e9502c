import { getLanguage } from '../../lib/brisel-alpine-tools.js';

// Figures of the server pages, as the operator reads them.

// Costs of one server: per year = 12 / billing period (months) × cost; per month = per year / 12.
export function costs(server) {
  const period = Number(server.billingPeriod) || 0;
  const cost = Number(server.cost) || 0;
  if (period <= 0) return { month: 0, year: 0 };
  const year = (12 / period) * cost;
  return { month: year / 12, year };
}

// Two decimals in the operator's own notation ("1,234.50 €", German "1.234,50 €").
export const money = (value) =>
  `${value.toLocaleString(getLanguage() === 'de' ? 'de-DE' : 'en-GB', { minimumFractionDigits: 2, maximumFractionDigits: 2 })} €`;

// Totals over the servers whose billing period and cost are both above 0.
export function totals(servers) {
  return servers
    .filter((s) => s.billingPeriod > 0 && s.cost > 0)
    .reduce((sum, s) => {
      const c = costs(s);
      return { month: sum.month + c.month, year: sum.year + c.year };
    }, { month: 0, year: 0 });
}

const twoDigits = (n) => String(n).padStart(2, '0');

// "5h 03min 07s" (with "Nd " in front from one day on).
export function uptimeText(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = total % 60;
  return `${days > 0 ? `${days}d ` : ''}${hours > 0 ? `${hours}h ` : ''}${twoDigits(minutes)}min ${twoDigits(rest)}s`;
}

// Bytes in MB below 1024³, GB below 1024⁴, else TB; two decimals.
export function size(bytes) {
  const value = Number(bytes) || 0;
  if (value < 1024 ** 3) return `${(value / 1024 ** 2).toFixed(2)} MB`;
  if (value < 1024 ** 4) return `${(value / 1024 ** 3).toFixed(2)} GB`;
  return `${(value / 1024 ** 4).toFixed(2)} TB`;
}

// Power-on hours as "Up for 3d 4h".
export function poweredOn(hours) {
  const total = Math.max(0, Math.floor(Number(hours) || 0));
  const days = Math.floor(total / 24);
  return `Up for ${days > 0 ? `${days}d ` : ''}${total % 24}h`;
}

export const localTime = (timestamp) => new Date(timestamp).toLocaleString();

// The x category nearest to an alert's time: alerts are stamped when raised, measurements when
// the satellite took them, so the two rarely share a time exactly.
export function nearestCategory(times, categories, timestamp) {
  if (!times.length) return null;
  const t = new Date(timestamp).getTime();
  let best = 0;
  for (let i = 1; i < times.length; i++) {
    if (Math.abs(times[i] - t) < Math.abs(times[best] - t)) best = i;
  }
  return categories[best];
}
