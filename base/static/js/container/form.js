// The editable form of a container beside the API's `Container` record. Both pages of the
// container area convert when they load a definition and again when they save it.

export const restartPolicies = ['always', 'unless-stopped', 'never'];
export const protocols = ['tcp', 'udp'];
export const tabs = ['environment', 'ports', 'volumes', 'networks', 'extraHosts', 'labels', 'healthCheck'];

const durations = ['interval', 'timeout', 'startPeriod', 'startInterval'];

// A word is a run of non-blank characters or a text in double or single quotes (quotes kept);
// `a "b c"` gives two words, the second `"b c"`.
export function splitWords(line) {
  return (line ?? '').match(/(?:"[^"]*"|'[^']*'|\S)+/g) ?? [];
}

const joinWords = (words) => (words ?? []).join(' ');

// A line shown for a list of words. Saving it unchanged gives back the original list, so that
// words with blanks inside (`sh -c "…"` as stored by Docker) survive an edit of other fields.
function wordLine(words) {
  return { line: joinWords(words), original: words ? [...words] : [] };
}

function wordsOf({ line, original }) {
  if (line === joinWords(original)) return [...original];
  return splitWords(line);
}

export const emptyDrafts = () => ({
  environment: { key: '', value: '' },
  ports: { hostPort: '', containerPort: '', protocol: 'tcp' },
  volumes: { hostPath: '', containerPath: '', readOnly: false },
  networks: { name: '' },
  extraHosts: { host: '', container: '' },
  labels: { key: '', value: '' },
});

function emptyHealthCheck() {
  return { test: wordLine([]), interval: null, timeout: null, retries: null, startPeriod: null, startInterval: null };
}

export function newContainer() {
  return {
    name: '',
    image: '',
    restartPolicy: 'unless-stopped',
    command: wordLine([]),
    graphicsCard: false,
    environment: [],
    labels: [],
    ports: [],
    volumes: [],
    networks: [],
    extraHosts: [],
    hasHealthCheck: false,
    healthCheck: emptyHealthCheck(),
    selectedTab: 'environment',
    drafts: emptyDrafts(),
  };
}

const pairs = (map) => Object.entries(map ?? {}).map(([key, value]) => ({ key, value }));

export function toEditable(name, record = {}) {
  const check = record.healthcheck;
  return {
    ...newContainer(),
    name,
    image: record.image ?? '',
    restartPolicy: record.restartPolicy ?? '',
    command: wordLine(record.command),
    graphicsCard: !!record.graphicsCard,
    environment: pairs(record.environment),
    labels: pairs(record.labels),
    ports: (record.ports ?? []).map(({ hostPort, containerPort, protocol }) => ({ hostPort, containerPort, protocol })),
    volumes: (record.volumes ?? []).map(({ hostPath, containerPath, readOnly }) => ({ hostPath, containerPath, readOnly: !!readOnly })),
    networks: [...(record.networks ?? [])],
    extraHosts: (record.extraHosts ?? []).map(({ host, container }) => ({ host, container })),
    hasHealthCheck: !!check,
    healthCheck: check ? {
      test: wordLine(check.test),
      interval: check.interval ?? null,
      timeout: check.timeout ?? null,
      retries: check.retries ?? null,
      startPeriod: check.startPeriod ?? null,
      startInterval: check.startInterval ?? null,
    } : emptyHealthCheck(),
  };
}

const positive = (n) => Number.isFinite(n) && n > 0;

function healthCheckRecord(form) {
  const record = { test: wordsOf(form.test) };
  for (const key of durations) if (positive(form[key])) record[key] = Math.round(form[key]);
  if (positive(form.retries)) record.retries = Math.round(form.retries);
  return record;
}

// The API record; empty lists and maps are left out, as the API leaves them out.
export function toRecord(form) {
  const record = { image: form.image.trim() };
  if (form.restartPolicy) record.restartPolicy = form.restartPolicy;
  const command = wordsOf(form.command);
  if (command.length) record.command = command;
  if (form.ports.length) record.ports = form.ports.map(({ hostPort, containerPort, protocol }) => ({ hostPort, containerPort, protocol }));
  if (form.environment.length) record.environment = Object.fromEntries(form.environment.map(({ key, value }) => [key, value]));
  if (form.networks.length) record.networks = [...form.networks];
  if (form.volumes.length) record.volumes = form.volumes.map(({ hostPath, containerPath, readOnly }) => ({ hostPath, containerPath, readOnly }));
  if (form.extraHosts.length) record.extraHosts = form.extraHosts.map(({ host, container }) => ({ host, container }));
  if (form.labels.length) record.labels = Object.fromEntries(form.labels.map(({ key, value }) => [key, value]));
  if (form.hasHealthCheck) record.healthcheck = healthCheckRecord(form.healthCheck);
  if (form.graphicsCard) record.graphicsCard = { type: 'nvidia' };
  return record;
}

// What a save would send empty in this container: 'name', 'image', or the tab that holds the
// empty entry; null when the container may be sent.
export function firstMissing(form) {
  const blank = (text) => !String(text ?? '').trim();
  if (blank(form.name)) return 'name';
  if (blank(form.image)) return 'image';
  const rows = {
    environment: (e) => blank(e.key),
    ports: (p) => blank(p.hostPort) || blank(p.containerPort),
    volumes: (v) => blank(v.hostPath) || blank(v.containerPath),
    networks: (n) => blank(n),
    extraHosts: (h) => blank(h.host) || blank(h.container),
  };
  for (const [tab, empty] of Object.entries(rows)) {
    if (form[tab].some(empty)) return tab;
  }
  if (form.hasHealthCheck && splitWords(form.healthCheck.test.line).length === 0) return 'healthCheck';
  return null;
}

// Health-check durations are nanoseconds in the API and seconds in the editor.
export const toSeconds = (nanoseconds) => (positive(nanoseconds) ? nanoseconds / 1e9 : '');
export const toNanoseconds = (seconds) => (seconds === '' || !Number.isFinite(Number(seconds)) ? null : Math.round(Number(seconds) * 1e9));
