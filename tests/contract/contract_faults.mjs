// The contract check (page_contract.mjs) finds an argument renamed or
// retyped on one side: it is run against a stand-in for perivo-harness that
// prints the real program's contract with set_pinned's argument renamed,
// set_vpos's save given another type and set_layout's height dropped, and
// must fail naming each of them.
//
//   node tests/contract/contract_faults.mjs PATH/TO/perivo-harness
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const check = fileURLToPath(new URL("./page_contract.mjs", import.meta.url));
const harness = process.argv[2];
if (!harness) {
  console.error("usage: node tests/contract/contract_faults.mjs PATH/TO/perivo-harness");
  process.exit(2);
}

const real = JSON.parse(execFileSync(harness, ["--contract"], { encoding: "utf8" }));
const changed = structuredClone(real);
changed.commands.set_pinned = { pin: real.commands.set_pinned.pinned };
changed.commands.set_vpos.save = "number";
delete changed.commands.set_layout.height;

const dir = mkdtempSync(join(tmpdir(), "perivo-contract-"));
try {
  const standIn = join(dir, "harness");
  writeFileSync(standIn, `#!/bin/sh\ncat <<'END'\n${JSON.stringify(changed)}\nEND\n`);
  chmodSync(standIn, 0o755);
  const run = spawnSync(process.execPath, [check, standIn], { encoding: "utf8" });
  const expected = [
    'command "set_pinned" argument "pinned": in the page only',
    'command "set_pinned" argument "pin": in the program only',
    'command "set_vpos" argument "save": boolean in the page, number in the program',
    'command "set_layout" argument "height": in the page only',
  ];
  const reported = run.stderr.split("\n").map((line) => line.trim());
  const missing = expected.filter((line) => !reported.includes(line));
  if (run.status !== 1 || missing.length > 0 || reported.filter((l) => l.startsWith("command ")).length !== expected.length) {
    console.error(`the contract check did not report exactly the changed arguments (status ${run.status}):\n${run.stderr}${run.stdout}`);
    if (missing.length > 0) console.error(`not reported:\n  ${missing.join("\n  ")}`);
    process.exit(1);
  }
  // And the unchanged contract passes.
  const same = spawnSync(process.execPath, [check, harness], { encoding: "utf8" });
  if (same.status !== 0) {
    console.error(`the real contract fails the check:\n${same.stderr}`);
    process.exit(1);
  }
  console.log("renamed, retyped and missing arguments are each reported");
} finally {
  rmSync(dir, { recursive: true, force: true });
}
