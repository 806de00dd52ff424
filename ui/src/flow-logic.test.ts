import { afterEach, describe, expect, it } from "vitest";

import {
  flowGeometry,
  flowTimeRange,
  gridStep,
  gridTimes,
  lanesHint,
  lanesMoving,
  selectFlowSession,
  shownLanes,
  subagentTools,
  waitStart,
  type FlowSelection,
} from "./flow-logic";
import { clockText, runningSubagents, withChildSessions } from "./format";
import { setPageLanguage } from "./lang";
import { makeSession } from "./test-fixtures";
import type { LogEntry, LogKind, SessionView, Subagent } from "./types";

afterEach(() => setPageLanguage("ko"));

const NOW = 1_800_000_000_000;
const sec = (s: number) => s * 1_000;

function sub(id: string, over: Partial<Subagent> = {}): Subagent {
  return { id, agentType: "Explore", description: "look around", status: "running", startedMs: NOW - sec(20), endedMs: null, tools: 1, lastTool: "", model: "", ...over };
}
const done = (id: string, startedAgo: number, endedAgo: number, over: Partial<Subagent> = {}) =>
  sub(id, { status: "done", startedMs: NOW - sec(startedAgo), endedMs: NOW - sec(endedAgo), ...over });

describe("flow_time_range", () => {
  it.each<[string, Partial<SessionView>, number]>([
    ["nothing recent: the last minute with room", {}, sec(60) * 1.08 + sec(2)],
    ["a running subagent started 100 s ago", { subagents: [sub("a", { startedMs: NOW - sec(100) })] }, sec(100) * 1.08 + sec(2)],
    ["a subagent that ended 100 s ago counts", { subagents: [done("a", 200, 100)] }, sec(200) * 1.08 + sec(2)],
    ["one that ended 121 s ago does not", { subagents: [done("a", 300, 121)] }, sec(60) * 1.08 + sec(2)],
    ["a turn started 150 s ago", { turnStartedMs: NOW - sec(150) }, sec(150) * 1.08 + sec(2)],
    ["a turn started 181 s ago does not", { turnStartedMs: NOW - sec(181) }, sec(60) * 1.08 + sec(2)],
    ["never above ten minutes", { subagents: [sub("a", { startedMs: NOW - sec(3_600) })] }, sec(600)],
    ["a late start never shortens the minute", { subagents: [sub("a", { startedMs: NOW - sec(5) })], turnStartedMs: NOW - sec(10) }, sec(60) * 1.08 + sec(2)],
  ])("%s", (_what, over, want) => {
    expect(flowTimeRange(makeSession(over), NOW)).toBeCloseTo(want, 6);
  });

  it("counts child sessions through with_child_sessions, and clamps to at least 30 s", () => {
    const parent = makeSession({ id: "p" });
    const child = makeSession({ id: "c", parentId: "p", status: "working", turnStartedMs: NOW - sec(300) });
    expect(flowTimeRange(withChildSessions(parent, [parent, child], NOW), NOW)).toBeCloseTo(sec(300) * 1.08 + sec(2), 6);
    expect(flowTimeRange(makeSession(), NOW - sec(60) + 1)).toBeGreaterThanOrEqual(sec(30));
  });
});

describe("grid", () => {
  it.each([
    [sec(45), sec(10)],
    [sec(30), sec(5)],
    [sec(300), sec(60)],
    [sec(600), sec(120)],
    [sec(3_700), sec(600)],
  ])("a span of %i ms has a step of %i ms", (span, step) => expect(gridStep(span)).toBe(step));

  it("puts a line at every multiple of the step from the left edge to now", () => {
    expect(gridTimes(sec(95), sec(130), sec(10))).toEqual([sec(100), sec(110), sec(120), sec(130)]);
    expect(gridTimes(sec(101), sec(109), sec(10))).toEqual([]);
  });

  it("writes local clock times with and without seconds", () => {
    const t = new Date(2026, 0, 2, 9, 5, 7).getTime();
    expect(clockText(t, true)).toBe("09:05:07");
    expect(clockText(t, false)).toBe("09:05");
    expect(clockText(new Date(2026, 0, 2, 23, 59, 0).getTime(), true)).toBe("23:59:00");
  });

  it("keeps the gutters within their bounds at any width", () => {
    expect(flowGeometry(900)).toEqual({ width: 900, gutter: 198, right: 824 });
    expect(flowGeometry(560)).toEqual({ width: 560, gutter: 150, right: 484 });
    expect(flowGeometry(1400)).toEqual({ width: 1400, gutter: 220, right: 1324 });
    expect(flowGeometry(200).right).toBe(190);
  });
});

describe("selection", () => {
  const idle = (id: string) => makeSession({ id, status: "idle" });
  const busy = (id: string) => makeSession({ id, subagents: [sub(`${id}-x`)] });
  const pick = (live: SessionView[], id: string, manual: boolean) => {
    const got = selectFlowSession(live, { id, manual }, NOW);
    return `${got.id}${got.manual ? " manual" : ""}`;
  };

  it.each<[string, SessionView[], FlowSelection, string]>([
    ["nothing chosen: the session with a running subagent", [idle("A"), busy("B")], { id: "", manual: false }, "B"],
    ["a click on A holds while B's subagents run", [idle("A"), busy("B")], { id: "A", manual: true }, "A manual"],
    ["when A ends, B takes over and keeps the manual flag", [busy("B")], { id: "A", manual: true }, "B manual"],
    ["when A ends and nothing runs, the first live session, automatic", [idle("C"), idle("D")], { id: "A", manual: true }, "C"],
    ["an automatic choice follows subagent activity", [idle("A"), busy("B")], { id: "A", manual: false }, "B"],
    ["an automatic choice stays while nothing runs anywhere", [idle("A"), idle("B")], { id: "B", manual: false }, "B"],
    ["a flow-select for a session not live: the busy one, still manual", [idle("A"), busy("B")], { id: "gone", manual: true }, "B manual"],
    ["a flow-select for a session not live, nothing busy: the first, automatic", [idle("A"), idle("B")], { id: "gone", manual: true }, "A"],
    ["no live session: the id stays until it is live", [], { id: "later", manual: true }, "later manual"],
  ])("%s", (_what, live, current, want) => expect(pick(live, current.id, current.manual)).toBe(want));

  it("does not count child sessions or placeholders as running subagents", () => {
    const placeholder = sub("p", { agentType: "agent", description: "", tools: 0, startedMs: NOW - sec(2) });
    const parent = makeSession({ id: "A", subagents: [placeholder] });
    const child = makeSession({ id: "c", parentId: "A", status: "working" });
    const drawn = withChildSessions(parent, [parent, child], NOW);
    expect(drawn.subagents.map((s) => s.id)).toEqual(["ext:c"]);
    expect(runningSubagents(drawn, NOW)).toBe(0);
    expect(pick([idle("B"), drawn], "", false)).toBe("B");
    expect(runningSubagents(makeSession({ subagents: [placeholder, sub("real")] }), NOW)).toBe(1);
    expect(subagentTools(makeSession({ subagents: [placeholder, sub("real", { tools: 4 }), done("d", 50, 40, { tools: 3 })] }), NOW)).toBe(7);
  });
});

describe("lanes", () => {
  it("leaves out a subagent that ended before the axis and counts it in the hint", () => {
    const old = done("old", 240, 180);
    const s = makeSession({ subagents: [old] });
    const span = flowTimeRange(s, NOW);
    const { shown, hidden } = shownLanes(s.subagents, NOW - span);
    expect([shown.length, hidden]).toEqual([0, 1]);
    setPageLanguage("en");
    expect(lanesHint(hidden)).toBe("1 finished subagents are outside this time range");
    expect(lanesHint(0)).toBe("Delegate to a subagent and a lane appears here");
    setPageLanguage("ko");
    expect(lanesHint(2)).toBe("완료된 서브에이전트 2개는 이 시간 범위 밖에 있어요");
  });

  it("shows running lanes and those that ended inside the axis, in list order", () => {
    const list = [done("a", 50, 10), done("b", 300, 200), sub("c")];
    expect(shownLanes(list, NOW - sec(60)).shown.map((s) => s.id)).toEqual(["a", "c"]);
  });

  it("starts a waiting session's yellow segment at its latest wait entry, else at its last activity", () => {
    const entry = (seq: number, kind: LogKind, ms: number): LogEntry => ({ seq, ms, actor: "main", agentId: "", kind, text: "" });
    const log = [entry(1, "wait", NOW - sec(90)), entry(2, "resume", NOW - sec(80)), entry(3, "wait", NOW - sec(12)), entry(4, "tool", NOW - sec(5))];
    expect(waitStart(makeSession({ status: "waiting", log, lastMs: NOW - sec(1) }))).toBe(NOW - sec(12));
    expect(waitStart(makeSession({ status: "waiting", lastMs: NOW - sec(7) }))).toBe(NOW - sec(7));
  });
});

describe("lanes_moving", () => {
  const still = (over: Partial<SessionView>, span = sec(60), target = sec(60)) => !lanesMoving(makeSession(over), span, target, NOW);

  it.each<[string, Partial<SessionView>, number, number, boolean]>([
    ["a working session with old tool calls and no subagent is still", { ticks: [NOW - sec(3)] }, sec(60), sec(60), true],
    ["a tool call in the last 350 ms pops in", { ticks: [NOW - 200] }, sec(60), sec(60), false],
    ["a running subagent that has drawn in only slides with the axis", { subagents: [sub("a", { startedMs: NOW - sec(30) })] }, sec(60), sec(60), true],
    ["a subagent that started 300 ms ago is drawing in", { subagents: [sub("a", { startedMs: NOW - 300 })] }, sec(60), sec(60), false],
    ["a subagent that ended 300 ms ago is merging", { subagents: [done("a", 30, 0.3)] }, sec(60), sec(60), false],
    ["one that ended 2 s ago has merged", { subagents: [done("a", 30, 2)] }, sec(60), sec(60), true],
    ["the axis easing after a jump moves", {}, sec(60), sec(200), false],
    ["the steady lag behind a growing axis does not", {}, sec(100), sec(100.5), true],
  ])("%s", (_what, over, span, target, isStill) => expect(still(over, span, target)).toBe(isStill));
});
