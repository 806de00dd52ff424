// Holds the page's typed contract (the `Commands` and `Events` interfaces of
// ui/src/data.ts, read with the TypeScript compiler) to what the program
// knows (`perivo-harness --contract`: the command table with each command's
// arguments and their types, and the event list). A command, an argument or
// an event on one side only, or an argument whose type differs, fails the
// test with every difference.
//
//   node tests/contract/page_contract.mjs PATH/TO/perivo-harness
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const dataFile = fileURLToPath(new URL("../../ui/src/data.ts", import.meta.url));
const configFile = fileURLToPath(new URL("../../tsconfig.json", import.meta.url));

function compile() {
  const config = ts.readConfigFile(configFile, ts.sys.readFile);
  const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, fileURLToPath(new URL("../..", import.meta.url)));
  const program = ts.createProgram([dataFile], options);
  return { source: program.getSourceFile(dataFile), checker: program.getTypeChecker() };
}

// An argument's type in the program's words: "boolean", "number", "string"
// (string literals and their unions too), any of them with " | null", or
// the name of a record type (Decision).
function typeWord(checker, type) {
  const parts = type.isUnion() ? type.types : [type];
  const present = parts.filter((p) => !(p.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)));
  const nullable = present.length !== parts.length ? " | null" : "";
  const all = (flag) => present.length > 0 && present.every((p) => p.flags & flag);
  if (all(ts.TypeFlags.BooleanLike)) return "boolean" + nullable;
  if (all(ts.TypeFlags.NumberLike)) return "number" + nullable;
  if (all(ts.TypeFlags.StringLike)) return "string" + nullable;
  return (type.aliasSymbol?.name ?? checker.typeToString(type)) + nullable;
}

function members(source, name) {
  const found = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === name);
  if (!found) throw new Error(`${dataFile} has no interface ${name}`);
  return found.members.map((member) => {
    if (!ts.isPropertySignature(member) || !(ts.isIdentifier(member.name) || ts.isStringLiteral(member.name))) {
      throw new Error(`${name}: a member that is not a plain named property: ${member.getText(source)}`);
    }
    return member;
  });
}

// Each command with its arguments ({key: type}), and each event name.
function pageContract() {
  const { source, checker } = compile();
  const commands = {};
  for (const member of members(source, "Commands")) {
    const argsSymbol = checker.getTypeAtLocation(member).getProperty("args");
    if (!argsSymbol) throw new Error(`Commands.${member.name.text} has no args`);
    const argsType = checker.getTypeOfSymbolAtLocation(argsSymbol, member);
    const args = {};
    for (const arg of checker.getPropertiesOfType(argsType)) {
      const optional = (arg.flags & ts.SymbolFlags.Optional) !== 0;
      args[arg.name] = typeWord(checker, checker.getTypeOfSymbolAtLocation(arg, member)) + (optional ? " (optional)" : "");
    }
    commands[member.name.text] = args;
  }
  const events = members(source, "Events").map((member) => member.name.text);
  return { commands, events };
}

function onlyOnOneSide(what, page, program) {
  const lines = [];
  for (const name of page) if (!program.includes(name)) lines.push(`${what} "${name}": in the page only`);
  for (const name of program) if (!page.includes(name)) lines.push(`${what} "${name}": in the program only`);
  return lines;
}

function argumentDifferences(page, program) {
  const lines = [];
  for (const [command, pageArgs] of Object.entries(page)) {
    const programArgs = program[command];
    if (!programArgs) continue;
    lines.push(...onlyOnOneSide(`command "${command}" argument`, Object.keys(pageArgs), Object.keys(programArgs)));
    for (const [key, type] of Object.entries(pageArgs)) {
      if (key in programArgs && programArgs[key] !== type) {
        lines.push(`command "${command}" argument "${key}": ${type} in the page, ${programArgs[key]} in the program`);
      }
    }
  }
  return lines;
}

const harness = process.argv[2];
if (!harness) {
  console.error("usage: node tests/contract/page_contract.mjs PATH/TO/perivo-harness");
  process.exit(2);
}
const program = JSON.parse(execFileSync(harness, ["--contract"], { encoding: "utf8" }));
const page = pageContract();
const problems = [
  ...onlyOnOneSide("command", Object.keys(page.commands), Object.keys(program.commands)),
  ...argumentDifferences(page.commands, program.commands),
  ...onlyOnOneSide("event", page.events, program.events),
];
if (problems.length > 0) {
  console.error(`The page's contract (ui/src/data.ts) and the program differ:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
const argumentCount = Object.values(program.commands).reduce((n, args) => n + Object.keys(args).length, 0);
console.log(
  `${Object.keys(program.commands).length} commands with ${argumentCount} arguments and ${program.events.length} events alike in the page and the program`,
);
