// Holds the page's typed contract (the `Commands` and `Events` interfaces of
// ui/src/data.ts, read with the TypeScript compiler) to the names the program
// knows (`perivo-harness --contract`: the command table and the event list).
// A name on one side only fails the test with the names that differ.
//
//   node tests/contract/page_contract.mjs PATH/TO/perivo-harness
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const dataFile = fileURLToPath(new URL("../../ui/src/data.ts", import.meta.url));

// The property names of each exported interface named in `wanted`.
function interfaceKeys(file, wanted) {
  const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  const found = new Map();
  for (const statement of source.statements) {
    if (!ts.isInterfaceDeclaration(statement) || !wanted.includes(statement.name.text)) continue;
    const keys = statement.members.map((member) => {
      if (!ts.isPropertySignature(member) || !(ts.isIdentifier(member.name) || ts.isStringLiteral(member.name))) {
        throw new Error(`${statement.name.text}: a member that is not a plain named property: ${member.getText(source)}`);
      }
      return member.name.text;
    });
    found.set(statement.name.text, keys);
  }
  for (const name of wanted) if (!found.has(name)) throw new Error(`${file} has no interface ${name}`);
  return found;
}

function difference(what, page, program) {
  const lines = [];
  for (const name of page) if (!program.includes(name)) lines.push(`${what} "${name}": in the page only`);
  for (const name of program) if (!page.includes(name)) lines.push(`${what} "${name}": in the program only`);
  return lines;
}

const harness = process.argv[2];
if (!harness) {
  console.error("usage: node tests/contract/page_contract.mjs PATH/TO/perivo-harness");
  process.exit(2);
}
const program = JSON.parse(execFileSync(harness, ["--contract"], { encoding: "utf8" }));
const page = interfaceKeys(dataFile, ["Commands", "Events"]);
const problems = [
  ...difference("command", page.get("Commands"), program.commands),
  ...difference("event", page.get("Events"), program.events),
];
if (problems.length > 0) {
  console.error(`The page's contract (ui/src/data.ts) and the program differ:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`${program.commands.length} commands and ${program.events.length} events alike in the page and the program`);
