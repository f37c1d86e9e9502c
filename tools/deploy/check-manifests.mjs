// Checks Kubernetes manifests offline: every document against the Kubernetes API schemas that
// the kubernetes-models package carries (pinned by tools/package-lock.json), then what a schema
// cannot see: that the objects fit together as the server needs them.
//
//   node tools/deploy/check-manifests.mjs deploy/kubernetes/*.yaml
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

const problems = [];
const problem = (where, message) => problems.push(`${where}: ${message}`);

const objects = [];
for (const file of process.argv.slice(2)) {
  for (const doc of parseAllDocuments(readFileSync(file, "utf8"))) {
    for (const e of [...doc.errors, ...doc.warnings]) problem(file, e.message);
    const object = doc.toJS();
    if (object === null) continue;
    objects.push({ file, object });
  }
}

for (const { file, object } of objects) await validateSchema(file, object);
checkTogether();

if (problems.length > 0) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
console.log(`${objects.length} Kubernetes objects checked`);

// The model class of apiVersion and kind ("apps/v1", "Deployment" →
// kubernetes-models/apps/v1/Deployment); an unknown kind is a problem of its own.
async function validateSchema(file, object) {
  const where = `${file}: ${object?.kind ?? "?"} ${object?.metadata?.name ?? "?"}`;
  if (typeof object?.apiVersion !== "string" || typeof object?.kind !== "string") {
    return problem(where, "apiVersion and kind are required");
  }
  let model;
  try {
    model = (await import(`kubernetes-models/${object.apiVersion}/${object.kind}`))[object.kind];
  } catch {
    return problem(where, `unknown kind ${object.kind} in ${object.apiVersion}`);
  }
  try {
    new model(object).validate();
  } catch (e) {
    problem(where, e.message);
  }
}

function find(kind, name) {
  return objects.map((o) => o.object).find((o) => o.kind === kind && o.metadata?.name === name);
}

function checkTogether() {
  const namespace = objects.find((o) => o.object.kind === "Namespace")?.object.metadata.name;
  for (const { file, object } of objects) {
    if (object.kind !== "Namespace" && object.metadata?.namespace !== namespace) {
      problem(file, `${object.kind} ${object.metadata?.name} is not in namespace ${namespace}`);
    }
  }
  const deployment = objects.find((o) => o.object.kind === "Deployment")?.object;
  if (!deployment) return problem("manifests", "no Deployment");
  const where = `Deployment ${deployment.metadata.name}`;
  const pod = deployment.spec.template.spec;
  if (deployment.spec.replicas !== 2) problem(where, "runs 2 replicas");
  const labels = deployment.spec.template.metadata?.labels ?? {};
  for (const [k, v] of Object.entries(deployment.spec.selector.matchLabels ?? {})) {
    if (labels[k] !== v) problem(where, `the selector's ${k} is not a label of the pods`);
  }
  const server = pod.containers[0];
  const ports = new Set((server.ports ?? []).flatMap((p) => [p.name, p.containerPort]));
  for (const [probe, path] of [["readinessProbe", "/readyz"], ["livenessProbe", "/healthz"]]) {
    const get = server[probe]?.httpGet;
    if (get?.path !== path) problem(where, `${probe} asks ${path}`);
    else if (!ports.has(get.port)) problem(where, `${probe} asks port ${get.port}, not a port of the container`);
  }

  // Everything the pod takes from elsewhere exists, down to the Secret's keys.
  const secretKeys = (name) => {
    const s = find("Secret", name);
    return s ? new Set([...Object.keys(s.data ?? {}), ...Object.keys(s.stringData ?? {})]) : null;
  };
  for (const e of server.env ?? []) {
    const ref = e.valueFrom?.secretKeyRef;
    if (!ref) continue;
    const keys = secretKeys(ref.name);
    if (!keys) problem(where, `${e.name} names a missing Secret ${ref.name}`);
    else if (!keys.has(ref.key) && !ref.optional) problem(where, `${e.name}: Secret ${ref.name} has no key ${ref.key}`);
  }
  for (const from of server.envFrom ?? []) {
    if (from.configMapRef && !find("ConfigMap", from.configMapRef.name)) {
      problem(where, `names a missing ConfigMap ${from.configMapRef.name}`);
    }
  }
  for (const v of pod.volumes ?? []) {
    if (!v.secret) continue;
    const keys = secretKeys(v.secret.secretName);
    for (const item of v.secret.items ?? []) {
      if (!keys?.has(item.key)) problem(where, `volume ${v.name}: no key ${item.key} in Secret ${v.secret.secretName}`);
    }
  }

  // The Service reaches these pods on a port they have.
  for (const { object: service } of objects.filter((o) => o.object.kind === "Service")) {
    for (const [k, v] of Object.entries(service.spec.selector ?? {})) {
      if (labels[k] !== v) problem(`Service ${service.metadata.name}`, `selects ${k}=${v}, which the pods lack`);
    }
    for (const p of service.spec.ports) {
      if (!ports.has(p.targetPort)) problem(`Service ${service.metadata.name}`, `targetPort ${p.targetPort} is no port of the pods`);
    }
  }

  // CronJob mode: the CronJobs read database-url and ntfy-password from the Secret that
  // KUBERNETES_SECRET_NAME names, and the pods' account may manage CronJobs.
  const settings = objects.find((o) => o.object.kind === "ConfigMap")?.object.data ?? {};
  const secretName = settings.KUBERNETES_SECRET_NAME || "skyvane-server";
  const keys = secretKeys(secretName);
  for (const key of ["database-url", "ntfy-password"]) {
    if (!keys?.has(key)) problem(`Secret ${secretName}`, `has no key ${key}, which the CronJobs read`);
  }
  const account = pod.serviceAccountName;
  if (!account || !find("ServiceAccount", account)) problem(where, "runs as a ServiceAccount of the manifests");
  const binding = objects.map((o) => o.object).find((o) => o.kind === "RoleBinding" &&
    o.subjects?.some((s) => s.kind === "ServiceAccount" && s.name === account && s.namespace === namespace));
  const role = binding && find(binding.roleRef.kind, binding.roleRef.name);
  const granted = new Set((role?.rules ?? [])
    .filter((r) => r.apiGroups?.includes("batch") && r.resources?.includes("cronjobs"))
    .flatMap((r) => r.verbs));
  for (const verb of ["create", "get", "update", "delete"]) {
    if (!granted.has(verb)) problem(`ServiceAccount ${account}`, `may not ${verb} cronjobs in batch`);
  }
}
