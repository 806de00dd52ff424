import { afterEach, describe, expect, it } from "vitest";

import { command_separators, guide_button_label, guide_counter, guide_rows, guide_steps, heard_from_text } from "./guide-logic";
import { set_page_language } from "./lang";
import { guide_showing } from "./panel-logic";
import { make_status, unlisted } from "./test-fixtures";
import type { AgentStatus, StatusReport } from "./types";

afterEach(() => set_page_language("ko"));

const agent = (name: string, over: Partial<AgentStatus> = {}): AgentStatus => ({ agent: unlisted(name), detected: true, installed: false, needsTrust: false, ...over });
const nothing_found: Partial<StatusReport> = { claudeDetected: false, hooksInstalled: false, agents: [agent("codex", { detected: false }), agent("agy", { detected: false })] };

// Rows as "agent:installed|seen", steps as "id+" (done) or "id-".
const rows_of = (status: StatusReport) => guide_rows(status).map((r) => `${r.agent}:${r.installed ? "i" : "-"}${r.seen ? "s" : "-"}`);
const steps_of = (status: StatusReport) => {
  const steps = guide_steps(status, guide_rows(status));
  return `${steps.map((s) => `${s.id}${s.done ? "+" : "-"}`).join(" ")} ${guide_counter(steps)}`;
};

describe("setup guide rows and steps", () => {
  it.each<[string, Partial<StatusReport>, string[], string]>([
    ["nothing found and no hooks", nothing_found, [], "connect- check- 0/2"],
    ["Claude Code found, not connected", { ...nothing_found, claudeDetected: true }, ["claude:--"], "connect- check- 0/2"],
    [
      "Claude Code hooks out of date do not count as connected",
      { ...nothing_found, claudeDetected: true, hooksInstalled: true, hooksCurrent: false, seenAgents: ["claude"] },
      ["claude:-s"],
      "connect- check- 0/2",
    ],
    ["hooks installed on a machine where Claude Code is not found", { ...nothing_found, hooksInstalled: true }, ["claude:i-"], "connect+ check- 1/2"],
    [
      "Codex connected but not approved: three steps",
      { ...nothing_found, agents: [agent("codex", { installed: true, needsTrust: true }), agent("agy", { detected: false })] },
      ["codex:i-"],
      "connect+ trust- check- 1/3",
    ],
    [
      "Codex approved ticks its step",
      { ...nothing_found, agents: [agent("codex", { installed: true }), agent("agy", { detected: false })] },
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
      { ...nothing_found, claudeDetected: true, agents: [agent("codex", { installed: false })], seenAgents: ["codex"] },
      ["claude:--", "codex:-s"],
      "connect- check- 0/2",
    ],
    [
      "agents follow the report's order, installed but undetected ones included",
      { ...nothing_found, agents: [agent("agy", { detected: false, installed: true }), agent("codex")] },
      ["agy:i-", "codex:--"],
      "connect+ check- 1/2",
    ],
  ])("%s", (_what, over, rows, steps) => {
    const status = make_status(over);
    expect(rows_of(status)).toEqual(rows);
    expect(steps_of(status)).toBe(steps);
  });

  it("labels agy with its app's name, others by their agent name or kind, and knows only three hook files", () => {
    const status = make_status({ agents: [agent("codex"), agent("agy"), agent("zed")] });
    expect(guide_rows(status).map((r) => [r.label, r.file])).toEqual([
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
    expect(guide_button_label({ agent: unlisted(name), label: name, file: null, installed, seen: false }, running, hooks)).toBe(label);
  });

  it("names the agents heard from and joins the commands to run, in both languages", () => {
    const rows = guide_rows(make_status({ agents: [agent("codex", { installed: true }), agent("agy", { installed: true })], seenAgents: ["claude", "agy"] }));
    expect(heard_from_text(rows)).toBe("Claude Code, agy (Antigravity)에서 소식이 들어왔어요.");
    expect(command_separators(3)).toEqual(["", ", ", " 또는 "]);
    set_page_language("en");
    expect(heard_from_text(rows)).toBe("Heard from Claude Code, agy (Antigravity).");
    expect(command_separators(1)).toEqual([""]);
    expect(command_separators(2)).toEqual(["", " or "]);
  });

  it("shows from the first report that is not onboarded, and never before a report", () => {
    expect(guide_showing(null)).toBe(false);
    expect(guide_showing(make_status({ onboarded: false }))).toBe(true);
    expect(guide_showing(make_status({ onboarded: true }))).toBe(false);
  });
});
