// What the setup guide shows, worked out from a status report: one row per
// agent found on this computer, the steps and how many of them are done.

import { AgentNames } from "./format";
import { pickText } from "./lang";
import type { AgentKind, StatusReport } from "./types";

// Where each agent keeps the hook settings that connecting rewrites.
export const HookFiles: Record<string, string> = {
  claude: "~/.claude/settings.json",
  codex: "~/.codex/hooks.json",
  agy: "~/.gemini/config/hooks.json",
};

// The command that starts each agent in a terminal.
export const AgentCommands: Record<string, string> = { claude: "claude", codex: "codex", agy: "agy" };

export interface GuideAgentRow {
  agent: AgentKind;
  label: string;
  file: string | null;
  installed: boolean;
  seen: boolean;
}

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function guideLabel(agent: AgentKind): string {
  if (agent === "agy") return "agy (Antigravity)";
  return own(AgentNames, agent) ?? agent;
}

export function agentCommand(agent: AgentKind): string {
  return own(AgentCommands, agent) ?? agent;
}

// Claude Code first, then the other agents in the report's order; an agent
// neither found nor connected has no row.
export function guideRows(status: StatusReport): GuideAgentRow[] {
  const seen = new Set(status.seenAgents ?? []);
  const rows: GuideAgentRow[] = [];
  if (status.claudeDetected || status.hooksInstalled) {
    rows.push({
      agent: "claude",
      label: "Claude Code",
      file: HookFiles.claude,
      // Out-of-date hooks still need the button (labelled "Update").
      installed: status.hooksInstalled && status.hooksCurrent,
      seen: seen.has("claude"),
    });
  }
  for (const a of status.agents ?? []) {
    if (!a.detected && !a.installed) continue;
    rows.push({ agent: a.agent, label: guideLabel(a.agent), file: own(HookFiles, a.agent) ?? null, installed: a.installed, seen: seen.has(a.agent) });
  }
  return rows;
}

export type GuideStepId = "connect" | "trust" | "check";
export interface GuideStepState {
  id: GuideStepId;
  done: boolean;
}

// The Codex step is there only once Codex's hooks are in place; it ticks
// itself when a later report no longer says Codex must approve them.
export function guideSteps(status: StatusReport, rows: GuideAgentRow[]): GuideStepState[] {
  const installed = rows.filter((r) => r.installed);
  const steps: GuideStepState[] = [{ id: "connect", done: installed.length > 0 }];
  const codex = (status.agents ?? []).find((a) => a.agent === "codex");
  if (codex?.installed) steps.push({ id: "trust", done: !codex.needsTrust });
  steps.push({ id: "check", done: installed.some((r) => r.seen) });
  return steps;
}

export function guideCounter(steps: GuideStepState[]): string {
  return `${steps.filter((s) => s.done).length}/${steps.length}`;
}

export function guideStepTitle(id: GuideStepId): string {
  if (id === "connect") return pickText("Connect your agents", "에이전트 연결");
  if (id === "trust") return pickText("Approve in Codex", "Codex에서 승인");
  return pickText("Check the connection", "연결 확인");
}

// The label of a row's button; null when the row is connected and has none.
export function guideButtonLabel(row: GuideAgentRow, running: string, hooksInstalled: boolean): string | null {
  if (row.installed) return null;
  if (running === row.agent) return pickText("Installing…", "설치 중…");
  if (row.agent === "claude" && hooksInstalled) return pickText("Update", "업데이트");
  return pickText("Connect", "연결");
}

// "Heard from Claude Code, Codex." or "Claude Code, Codex에서 소식이 들어왔어요."
export function heardFromText(rows: GuideAgentRow[]): string {
  const labels = rows.filter((r) => r.installed && r.seen).map((r) => r.label).join(", ");
  return pickText(`Heard from ${labels}.`, `${labels}에서 소식이 들어왔어요.`);
}

// The pieces between the commands of the waiting text: "a", ", b" and " or c".
export function commandSeparators(count: number): string[] {
  return Array.from({ length: count }, (_, i) => (i === 0 ? "" : i === count - 1 ? pickText(" or ", " 또는 ") : ", "));
}
