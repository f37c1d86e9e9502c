// Lints container recipes with the checks of the Dockerfile language service: unknown or
// malformed instructions, bad flags, stage names used before they exist, JSON forms in single
// quotes, relative WORKDIRs and the like. Warnings count as failures too.
//
//   node tools/deploy/lint-containerfile.mjs deploy/container/Containerfile
import { readFileSync } from "node:fs";
import { validate } from "dockerfile-utils";

let failures = 0;
for (const file of process.argv.slice(2)) {
  const content = readFileSync(file, "utf8");
  for (const d of validate(content)) {
    failures++;
    const kind = d.severity === 1 ? "error" : "warning";
    console.error(`${file}:${d.range.start.line + 1}:${d.range.start.character + 1}: ${kind}: ${d.message}`);
  }
  checkStages(file, content);
}

// What the language service does not know: the images a deployment names must exist as
// stages, every COPY --from must name an earlier stage, and each image must end as non-root.
function checkStages(file, content) {
  const lines = content.replace(/\\\n/g, " ").split("\n");
  const stages = [];
  for (const line of lines) {
    const from = line.match(/^FROM\s+(\S+)(?:\s+AS\s+(\S+))?/i);
    if (from) {
      stages.push({ name: from[2] ?? "", base: from[1], user: null });
      continue;
    }
    const stage = stages.at(-1);
    const user = line.match(/^USER\s+(\S+)/i);
    if (user && stage) stage.user = user[1];
    const copy = line.match(/^COPY\s+--from=(\S+)/i);
    if (copy && !stages.slice(0, -1).some((s) => s.name === copy[1])) {
      fail(file, `COPY --from=${copy[1]} names no earlier stage`);
    }
  }
  const userOf = (stage) => {
    if (stage.user !== null) return stage.user;
    const parent = stages.find((s) => s.name === stage.base);
    return parent ? userOf(parent) : "root";
  };
  for (const name of ["server", "recurring-container-job"]) {
    const stage = stages.find((s) => s.name === name);
    if (!stage) fail(file, `no stage "${name}"`);
    else if (/^(root|0)(:|$)/.test(userOf(stage))) fail(file, `stage "${name}" runs as root`);
  }
  if (stages.at(-1)?.name !== "server") fail(file, `the last stage, the default image, is not "server"`);
}

function fail(file, message) {
  failures++;
  console.error(`${file}: ${message}`);
}

if (failures > 0) process.exit(1);
console.log(`${process.argv.length - 2} container recipe(s) checked`);
