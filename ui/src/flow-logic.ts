// The flow window's decisions that need no page: which session it shows,
// how much time its axis spans, the grid, which lanes are drawn, and whether
// anything on screen still moves.

import { ownSubagents, runningSubagents } from "./format";
import { pickText } from "./lang";
import type { LogEntry, SessionView, Subagent } from "./types";

export const recentSubagent = 120_000;
export const recentTurn = 180_000;
export const minFlowRange = 30_000;
export const maxFlowRange = 600_000;
export const initialFlowRange = 60_000;

// The sum of the tool calls of the session's own subagents.
export function subagentTools(session: SessionView, now: number): number {
  return ownSubagents(session, now).reduce((sum, s) => sum + (s.tools || 0), 0);
}

export function hasRunningSubagent(session: SessionView, now: number): boolean {
  return runningSubagents(session, now) > 0;
}

// How much time the axis should span: the last minute, stretched back to the
// start of recent subagents and of a recent turn, with a little room.
// `session` carries its child sessions as subagents.
export function flowTimeRange(session: SessionView, now: number): number {
  let start = now - 60_000;
  for (const s of session.subagents ?? []) {
    const recent = s.status === "running" || (s.endedMs != null && s.endedMs >= now - recentSubagent);
    if (recent) start = Math.min(start, s.startedMs);
  }
  if (session.turnStartedMs > 0 && session.turnStartedMs >= now - recentTurn) start = Math.min(start, session.turnStartedMs);
  return Math.min(maxFlowRange, Math.max(minFlowRange, (now - start) * 1.08 + 2_000));
}

const GRID_STEPS = [5, 10, 15, 30, 60, 120, 300, 600].map((s) => s * 1_000);

// At most six grid intervals across the span.
export function gridStep(span: number): number {
  return GRID_STEPS.find((step) => span / step <= 6) ?? 600_000;
}

// The times of the grid lines: every multiple of the step from `left` to `now`.
export function gridTimes(left: number, now: number, step: number): number[] {
  const out: number[] = [];
  for (let t = Math.ceil(left / step) * step; t <= now; t += step) out.push(t);
  return out;
}

export interface FlowSelection {
  id: string;
  manual: boolean;
}

// Which live session the view shows. A manual choice (a tab, flow_target or
// "flow-select") holds until its session ends; otherwise the view follows
// the session where subagents are running.
export function selectFlowSession(live: SessionView[], current: FlowSelection, now: number): FlowSelection {
  if (live.length === 0) return current;
  const selected = live.find((s) => s.id === current.id);
  if (selected && (current.manual || hasRunningSubagent(selected, now))) return current;
  const busy = live.find((s) => hasRunningSubagent(s, now));
  if (busy) return { id: busy.id, manual: current.manual };
  if (!selected) return { id: live[0].id, manual: false };
  return current;
}

export interface FlowGeometry {
  width: number;
  gutter: number;
  right: number;
}

export const rightGutter = 76;

export function flowGeometry(width: number): FlowGeometry {
  const gutter = Math.round(Math.min(220, Math.max(150, 0.22 * width)));
  return { width, gutter, right: Math.max(gutter + 40, width - rightGutter) };
}

export const mainLaneY = 44;
export const laneSpacing = 58;

export function laneY(index: number): number {
  return 60 + laneSpacing * (index + 1);
}

export function plotHeight(lanes: number): number {
  return 60 + laneSpacing * (Math.max(lanes, 1) + 1) + 34;
}

// The subagents drawn as lanes: running ones and those that ended inside
// the axis; the others are only counted.
export function shownLanes(subagents: Subagent[], left: number): { shown: Subagent[]; hidden: number } {
  const shown = subagents.filter((s) => s.status === "running" || (s.endedMs != null && s.endedMs >= left));
  return { shown, hidden: subagents.length - shown.length };
}

export function lanesHint(hidden: number): string {
  if (hidden > 0) return pickText(`${hidden} finished subagents are outside this time range`, `완료된 서브에이전트 ${hidden}개는 이 시간 범위 밖에 있어요`);
  return pickText("Delegate to a subagent and a lane appears here", "서브에이전트에 위임하면 여기에 레인이 생겨요");
}

// Where a waiting session's yellow segment starts: its latest "wait" entry.
export function waitStart(session: SessionView): number {
  let at: number | null = null;
  for (const entry of session.log ?? []) if (entry.kind === "wait" && (at === null || entry.ms > at)) at = entry.ms;
  return at ?? session.lastMs;
}

export function lastActivityText(session: SessionView): string {
  if (session.status === "waiting") return session.message || "Claude needs your input";
  return session.lastTool;
}

export function newestSeq(log: LogEntry[]): number {
  return log.reduce((max, e) => Math.max(max, e.seq), 0);
}

export function logNewestFirst(log: LogEntry[]): LogEntry[] {
  return [...log].sort((a, b) => b.seq - a.seq);
}

export const branchDraw = 600;
export const dotPop = 350;
// How far the smoothed span may trail its target and still count as at rest:
// a target that grows with the clock is followed with a steady lag of about
// half a second.
const smoothRest = 1_200;

// Whether anything on the plot changes between frames: a curve drawing in,
// a dot popping in, the axis easing after a jump. The halos pulse on a timer
// of their own. A running subagent's lane only slides with the axis, which
// the second's clock moves: drawn more often, every redraw repaints the plot
// and keeps WebKit's display link running, for a slide of a few pixels.
export function lanesMoving(session: SessionView, span: number, target: number, now: number): boolean {
  if (Math.abs(target - span) > smoothRest + 0.01 * span) return true;
  const fresh = (t: number | null | undefined, within: number) => t != null && now - t >= -within && now - t < within;
  if (fresh(session.ticks?.at(-1), dotPop)) return true;
  for (const s of session.subagents ?? []) {
    if (fresh(s.startedMs, branchDraw) || fresh(s.endedMs, branchDraw + 50) || fresh(s.ticks?.at(-1), dotPop)) return true;
  }
  return false;
}
