// The manifest check refuses the faults that would break a deployment: each case breaks one
// thing in a copy of deploy/kubernetes and expects the check to name it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const root = new URL("../..", import.meta.url).pathname;
const manifests = join(root, "deploy/kubernetes");
const checker = join(root, "tools/deploy/check-manifests.mjs");

function check(dir) {
  const files = readdirSync(dir).filter((f) => f.endsWith(".yaml")).map((f) => join(dir, f));
  return spawnSync(process.execPath, [checker, ...files], { cwd: join(root, "tools"), encoding: "utf8" });
}

test("the manifests as kept pass", () => {
  const run = check(manifests);
  assert.equal(run.status, 0, run.stderr);
});

const cases = [
  ["a value of the wrong type", "deployment.yaml", "replicas: 2", "replicas: two", /replicas must be integer/],
  ["a misspelt probe", "deployment.yaml", "readinessProbe:", "readinesProbe:", /readinessProbe asks \/readyz/],
  ["a probe on a port the pod lacks", "deployment.yaml", "path: /healthz\n              port: http\n            periodSeconds: 10", "path: /healthz\n              port: metrics\n            periodSeconds: 10", /livenessProbe asks port metrics/],
  ["a missing required field", "service.yaml", "    - name: http\n      port: 80", "    - name: http", /must have required property port/],
  ["an unknown kind", "namespace.yaml", "kind: Namespace", "kind: Namespaces", /unknown kind Namespaces/],
  ["a Secret without the CronJobs' key", "secret.yaml", "  ntfy-password: \"\"\n", "", /has no key ntfy-password/],
  ["a Role short of a verb", "rbac.yaml", "\"create\", \"get\", ", "\"get\", ", /may not create cronjobs/],
  ["an object outside the namespace", "service.yaml", "namespace: skyvane", "namespace: default", /not in namespace skyvane/],
  ["broken YAML", "settings.yaml", "data:\n", "data: [\n", /settings\.yaml: /],
];

for (const [name, file, from, to, expected] of cases) {
  test(`refused: ${name}`, () => {
    const dir = mkdtempSync(join(tmpdir(), "manifests-"));
    try {
      cpSync(manifests, dir, { recursive: true });
      const text = readFileSync(join(dir, file), "utf8");
      assert.ok(text.includes(from), `${file} holds ${JSON.stringify(from)}`);
      writeFileSync(join(dir, file), text.replace(from, to));
      const run = check(dir);
      assert.equal(run.status, 1, run.stdout);
      assert.match(run.stderr, expected);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
