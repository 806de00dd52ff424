// Formats and small calculations both views share. Pure functions of their
// arguments (and of the page language), so they can be checked without a page.

import { dropControls } from "./agent-text";
import { pickText } from "./lang";
import type { AgentKind, SessionStatus, SessionView, Subagent } from "./types";

export function formatTokens(n: number | null | undefined): string {
  if (!n || !Number.isFinite(n)) return "—";
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(n);
}

// A count before an English word, as English says it: "1 session", "2 sessions".
// The words so counted are English in both page languages.
export function englishCount(n: number, one: string, other: string): string {
  return `${n} ${n === 1 ? one : other}`;
}

export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  if (total < 60) return `${total}s`;
  if (total < 3600) return `${Math.floor(total / 60)}m ${String(total % 60).padStart(2, "0")}s`;
  return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
}

// Local wall-clock time, "14:05:09" or "14:05".
export function clockText(ms: number, withSeconds: boolean): string {
  const d = new Date(ms);
  const parts = [d.getHours(), d.getMinutes()];
  if (withSeconds) parts.push(d.getSeconds());
  return parts.map((p) => String(p).padStart(2, "0")).join(":");
}

export const MODEL_FAMILIES = ["opus", "sonnet", "haiku", "fable", "mythos"] as const;
export type ModelFamily = (typeof MODEL_FAMILIES)[number] | "other";

export const ModelColors: Record<ModelFamily, string> = {
  opus: "#b59cf0",
  sonnet: "#e8a27f",
  haiku: "#86aef0",
  fable: "#78d39a",
  mythos: "#78d39a",
  other: "#9aa1b0",
};

// A trailing date ("-20260101") must never be read as the minor version,
// hence the "no further digit" look-aheads.
const MODEL_VERSION = new RegExp(`(${MODEL_FAMILIES.join("|")})-(\\d+)(?!\\d)(?:-(\\d{1,2})(?!\\d))?`, "i");

export function modelLabel(model: string | null | undefined): string {
  const text = model ?? "";
  const m = MODEL_VERSION.exec(text);
  if (!m) return text;
  const family = m[1].toLowerCase();
  const name = family.charAt(0).toUpperCase() + family.slice(1);
  return m[3] === undefined ? `${name} ${m[2]}` : `${name} ${m[2]}.${m[3]}`;
}

export function modelFamily(model: string | null | undefined): ModelFamily {
  const text = (model ?? "").toLowerCase();
  let best: ModelFamily = "other";
  let at = Infinity;
  for (const family of MODEL_FAMILIES) {
    const i = text.indexOf(family);
    if (i >= 0 && i < at) {
      at = i;
      best = family;
    }
  }
  return best;
}

export function modelColor(model: string | null | undefined): string {
  return ModelColors[modelFamily(model)];
}

export function statusText(status: SessionStatus): string {
  if (status === "working") return pickText("Working", "작업 중");
  if (status === "waiting") return pickText("Needs you", "확인 필요");
  return pickText("Idle", "대기");
}

// The session states as class names: anything else native code might send
// is shown as idle rather than becoming a class of its own.
export function statusClass(status: SessionStatus): SessionStatus {
  return status === "working" || status === "waiting" ? status : "idle";
}

export const AgentNames: Record<string, string> = { claude: "Claude", codex: "Codex", agy: "agy" };
export const AgentColors: Record<string, string> = { claude: "#e8a27f", codex: "#5fd4c4", agy: "#f0a6d0" };
const OTHER_LANE_COLOR = "#9aa1b0";

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function agentName(agent: AgentKind): string {
  return own(AgentNames, agent) ?? agent;
}

export function agentColor(agent: AgentKind): string | undefined {
  return own(AgentColors, agent);
}

export function laneColor(subagent: Subagent, fallback: string): string {
  if (subagent.external !== undefined) return agentColor(subagent.external) ?? OTHER_LANE_COLOR;
  if (subagent.model) return modelColor(subagent.model);
  return fallback;
}

export const placeholderLifetime = 5_000;

// A bare "agent" entry that never did anything and lived only a moment is
// the trace of a spawn the agent abandoned; it would only add noise.
export function isPlaceholderSubagent(subagent: Subagent, now: number): boolean {
  if (subagent.external !== undefined) return false;
  if (subagent.agentType !== "agent" || subagent.description || subagent.tools) return false;
  const end = subagent.status === "running" ? now : (subagent.endedMs ?? now);
  return end - subagent.startedMs < placeholderLifetime;
}

export function visibleSubagents(subagents: Subagent[] | null | undefined, now: number): Subagent[] {
  return (subagents ?? []).filter((s) => !isPlaceholderSubagent(s, now));
}

export function isLive(session: SessionView): boolean {
  return !session.endedMs;
}

// Another agent's session started from this one is drawn as one of its
// subagents, marked external with the child's agent kind.
export function withChildSessions(session: SessionView, all: SessionView[], now: number): SessionView {
  const children = all.filter((s) => s.parentId === session.id && s.id !== session.id);
  const ownSubagents = session.subagents ?? [];
  const visible = visibleSubagents(ownSubagents, now);
  if (children.length === 0 && visible.length === ownSubagents.length) return session;
  const external: Subagent[] = children.map((child) => {
    const done = child.status === "idle";
    return {
      id: `ext:${child.id}`,
      agentType: own(AgentNames, child.agent) ?? child.agent,
      description: child.prompt || child.project,
      status: done ? "done" : "running",
      startedMs: child.turnStartedMs || child.startedMs,
      endedMs: done ? child.endedMs || child.lastMs : null,
      tools: child.tools,
      lastTool: child.lastTool,
      model: child.model,
      ctxTokens: child.ctxTokens,
      ticks: child.ticks,
      external: child.agent,
    };
  });
  return { ...session, subagents: [...visible, ...external] };
}

export function runningCount(subagents: Subagent[]): number {
  return subagents.filter((s) => s.status === "running").length;
}

// The session's own subagents: neither child sessions drawn as subagents
// nor the traces of abandoned spawns.
export function ownSubagents(session: Pick<SessionView, "subagents">, now: number): Subagent[] {
  return visibleSubagents(session.subagents, now).filter((s) => s.external === undefined);
}

// Only a running subagent can change what a count of them shows as time
// passes (a placeholder that outlives its lifetime starts to count).
export function hasRunningSubagent(session: Pick<SessionView, "subagents">): boolean {
  return (session.subagents ?? []).some((s) => s.status === "running");
}

// "Running subagents" wherever a count of them is shown or acted on.
export function runningSubagents(session: Pick<SessionView, "subagents">, now: number): number {
  return runningCount(ownSubagents(session, now));
}

// Two letters have no room for a marker, so invisible controls are left out.
export function projectAbbrev(project: string): string {
  const visible = dropControls(project);
  const parts = (visible || "?").split(/[-_. ]+/).filter((p) => p !== "");
  const chars = (s: string) => Array.from(s);
  const text = parts.length >= 2 ? chars(parts[0])[0] + chars(parts[1])[0] : chars(parts[0] ?? visible).slice(0, 2).join("");
  return text.toUpperCase();
}

// The project, or the start of the id when the agent gave no folder.
export function sessionTitle(session: Pick<SessionView, "project" | "id">): string {
  return session.project || session.id.slice(0, 8);
}

export interface SmoothMemory {
  key?: string;
  value: number;
  time: number;
}

// Eases a changing scale instead of letting the plot jump at every update.
export function smoothToward(
  memory: SmoothMemory,
  key: string,
  target: number,
  now: number,
  reducedMotion: boolean,
  timeConstant = 450,
): number {
  if (memory.key !== key || reducedMotion) {
    memory.value = target;
  } else if (now > memory.time) {
    memory.value += (target - memory.value) * (1 - Math.exp(-(now - memory.time) / timeConstant));
  }
  memory.key = key;
  memory.time = now;
  return memory.value;
}

const clamp01 = (t: number) => Math.min(1, Math.max(0, t));

export function easeOutCubic(t: number): number {
  const u = clamp01(t) - 1;
  return 1 + u * u * u;
}

export function easeOutBack(t: number): number {
  const u = clamp01(t) - 1;
  return 1 + 2.7 * u * u * u + 1.7 * u * u;
}

// The first position in an ascending list whose value is at least `at`.
export function firstIndex(times: number[], at: number): number {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
