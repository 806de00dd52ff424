import { afterEach, describe, expect, it } from "vitest";

import { commandSeparators, guideButtonLabel, guideCounter, guideRows, guideSteps, heardFromText } from "./guide-logic";
import { setPageLanguage } from "./lang";
import { guideShowing } from "./panel-logic";
import { makeStatus, unlisted } from "./test-fixtures";
import type { AgentStatus, StatusReport } from "./types";

afterEach(() => setPageLanguage("ko"));

const agent = (name: string, over: Partial<AgentStatus> = {}): AgentStatus => ({ agent: unlisted(name), detected: true, installed: false, needsTrust: false, ...over });
const nothingFound: Partial<StatusReport> = { claudeDetected: false, hooksInstalled: false, agents: [agent("codex", { detected: false }), agent("agy", { detected: false })] };

// Rows as "agent:installed|seen", steps as "id+" (done) or "id-".
const rowsOf = (status: StatusReport) => guideRows(status).map((r) => `${r.agent}:${r.installed ? "i" : "-"}${r.seen ? "s" : "-"}`);
const stepsOf = (status: StatusReport) => {
  const steps = guideSteps(status, guideRows(status));
  return `${steps.map((s) => `${s.id}${s.done ? "+" : "-"}`).join(" ")} ${guideCounter(steps)}`;
};

describe("setup guide rows and steps", () => {
  it.each<[string, Partial<StatusReport>, string[], string]>([
    ["nothing found and no hooks", nothingFound, [], "connect- check- 0/2"],
    ["Claude Code found, not connected", { ...nothingFound, claudeDetected: true }, ["claude:--"], "connect- check- 0/2"],
    [
      "Claude Code hooks out of date do not count as connected",
      { ...nothingFound, claudeDetected: true, hooksInstalled: true, hooksCurrent: false, seenAgents: ["claude"] },
      ["claude:-s"],
      "connect- check- 0/2",
    ],
    ["hooks installed on a machine where Claude Code is not found", { ...nothingFound, hooksInstalled: true }, ["claude:i-"], "connect+ check- 1/2"],
    [
      "Codex connected but not approved: three steps",
      { ...nothingFound, agents: [agent("codex", { installed: true, needsTrust: true }), agent("agy", { detected: false })] },
      ["codex:i-"],
      "connect+ trust- check- 1/3",
    ],
    [
      "Codex approved ticks its step",
      { ...nothingFound, agents: [agent("codex", { installed: true }), agent("agy", { detected: false })] },
      ["codex:i-"],
      "connect+ trust+ check- 2/3",
    ],
    [
      "an installed agent that posted once completes every step",
      { claudeDetected: true, agents: [agent("codex"), agent("agy", { installed: true })], seenAgents: ["agy"] },
      ["claude:i-", "codex:--", "agy:is"],
      "connect+ check+ 2/2",
    ],
    [
      "a seen agent that is not connected does not complete the check",
      { ...nothingFound, claudeDetected: true, agents: [agent("codex", { installed: false })], seenAgents: ["codex"] },
      ["claude:--", "codex:-s"],
      "connect- check- 0/2",
    ],
    [
      "agents follow the report's order, installed but undetected ones included",
      { ...nothingFound, agents: [agent("agy", { detected: false, installed: true }), agent("codex")] },
      ["agy:i-", "codex:--"],
      "connect+ check- 1/2",
    ],
  ])("%s", (_what, over, rows, steps) => {
    const status = makeStatus(over);
    expect(rowsOf(status)).toEqual(rows);
    expect(stepsOf(status)).toBe(steps);
  });

  it("labels agy with its app's name, others by their agent name or kind, and knows only three hook files", () => {
    const status = makeStatus({ agents: [agent("codex"), agent("agy"), agent("zed")] });
    expect(guideRows(status).map((r) => [r.label, r.file])).toEqual([
      ["Claude Code", "~/.claude/settings.json"],
      ["Codex", "~/.codex/hooks.json"],
      ["agy (Antigravity)", "~/.gemini/config/hooks.json"],
      ["zed", null],
    ]);
  });

  it.each<[string, boolean, string, boolean, string | null]>([
    ["claude", false, "", false, "연결"],
    ["claude", false, "", true, "업데이트"],
    ["codex", false, "", true, "연결"],
    ["codex", false, "codex", false, "설치 중…"],
    ["claude", false, "codex", true, "업데이트"],
    ["codex", true, "", false, null],
  ])("row %s (installed %s, running %j, hooks installed %s) has the button %j", (name, installed, running, hooks, label) => {
    expect(guideButtonLabel({ agent: unlisted(name), label: name, file: null, installed, seen: false }, running, hooks)).toBe(label);
  });

  it("names the agents heard from and joins the commands to run, in both languages", () => {
    const rows = guideRows(makeStatus({ agents: [agent("codex", { installed: true }), agent("agy", { installed: true })], seenAgents: ["claude", "agy"] }));
    expect(heardFromText(rows)).toBe("Claude Code, agy (Antigravity)에서 소식이 들어왔어요.");
    expect(commandSeparators(3)).toEqual(["", ", ", " 또는 "]);
    setPageLanguage("en");
    expect(heardFromText(rows)).toBe("Heard from Claude Code, agy (Antigravity).");
    expect(commandSeparators(1)).toEqual([""]);
    expect(commandSeparators(2)).toEqual(["", " or "]);
  });

  it("shows from the first report that is not onboarded, and never before a report", () => {
    expect(guideShowing(null)).toBe(false);
    expect(guideShowing(makeStatus({ onboarded: false }))).toBe(true);
    expect(guideShowing(makeStatus({ onboarded: true }))).toBe(false);
  });
});
