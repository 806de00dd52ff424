import { afterEach, describe, expect, it } from "vitest";

import {
  easeOutBack,
  easeOutCubic,
  englishCount,
  firstIndex,
  formatDuration,
  formatTokens,
  isPlaceholderSubagent,
  laneColor,
  modelFamily,
  modelLabel,
  projectAbbrev,
  smoothToward,
  statusText,
  withChildSessions,
  type SmoothMemory,
} from "./format";
import { setPageLanguage } from "./lang";
import { makeSession, unlisted } from "./test-fixtures";
import type { SessionView, Subagent } from "./types";

afterEach(() => setPageLanguage("ko"));

describe("format_tokens", () => {
  it.each([
    [0, "—"],
    [undefined, "—"],
    [999, "999"],
    [1_000, "1k"],
    [1_499, "1k"],
    [1_500, "2k"],
    [84_200, "84k"],
    [999_600, "1000k"],
    [1_000_000, "1.0M"],
    [1_550_000, "1.6M"],
  ])("%s gives %s", (n, text) => expect(formatTokens(n)).toBe(text));
});

describe("english_count", () => {
  it.each([
    [0, "0 sessions"],
    [1, "1 session"],
    [2, "2 sessions"],
    [11, "11 sessions"],
    [21, "21 sessions"],
  ])("%s gives %s", (n, text) => expect(englishCount(n, "session", "sessions")).toBe(text));
});

describe("format_duration", () => {
  it.each([
    [-5_000, "0s"],
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [185_000, "3m 05s"],
    [3_599_999, "59m 59s"],
    [3_600_000, "1h 0m"],
    [2 * 3_600_000 + 5 * 60_000 + 59_000, "2h 5m"],
    [Number.NaN, "0s"],
  ])("%s ms gives %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("model labels", () => {
  it.each([
    ["claude-sonnet-5-5", "Sonnet 5.5", "sonnet"],
    ["claude-opus-5-20260101", "Opus 5", "opus"],
    ["claude-opus-4-1-20250805", "Opus 4.1", "opus"],
    ["claude-haiku-5-5", "Haiku 5.5", "haiku"],
    ["CLAUDE-FABLE-2", "Fable 2", "fable"],
    ["mythos-7-10", "Mythos 7.10", "mythos"],
    ["claude-sonnet-5-123", "Sonnet 5", "sonnet"],
    ["gpt-5.5-codex", "gpt-5.5-codex", "other"],
    ["sonnet", "sonnet", "sonnet"],
    ["", "", "other"],
  ])("%s is %s of family %s", (model, label, family) => {
    expect(modelLabel(model)).toBe(label);
    expect(modelFamily(model)).toBe(family);
  });

  it("takes the family word that comes first in the text", () => {
    expect(modelFamily("haiku-distilled-from-opus")).toBe("haiku");
  });
});

describe("status_text", () => {
  it.each([
    ["working", "작업 중", "Working"],
    ["waiting", "확인 필요", "Needs you"],
    ["idle", "대기", "Idle"],
    ["stopped", "대기", "Idle"],
  ])("%s", (status, ko, en) => {
    expect(statusText(unlisted(status))).toBe(ko);
    setPageLanguage("en");
    expect(statusText(unlisted(status))).toBe(en);
  });
});

describe("project_abbrev", () => {
  it.each([
    ["shop-api", "SA"],
    ["podcast_studio.v2", "PS"],
    ["  my  app ", "MA"],
    ["research", "RE"],
    ["x", "X"],
    ["", "?"],
    ["--a", "A"],
    ["한글-프로젝트", "한프"],
    ["\u202Eshop-api", "SA"],
    ["\u2067\u2069", "?"],
  ])("%s gives %s", (project, text) => expect(projectAbbrev(project)).toBe(text));
});

const sub = (over: Partial<Subagent>): Subagent => ({
  id: "s",
  agentType: "agent",
  description: "",
  status: "done",
  startedMs: 1_000,
  endedMs: 5_000,
  tools: 0,
  lastTool: "",
  model: "",
  ...over,
});

describe("placeholder subagents", () => {
  it.each([
    ["ended after 4 s", sub({}), true],
    ["ran 6 s", sub({ endedMs: 7_000 }), false],
    ["has a description", sub({ description: "x" }), false],
    ["called a tool", sub({ tools: 1 }), false],
    ["has its own type", sub({ agentType: "Explore" }), false],
    ["running for 2 s", sub({ status: "running", endedMs: null }), true],
    ["running for 5 s", sub({ status: "running", endedMs: null, startedMs: 0 }), false],
    ["a child session", sub({ external: "codex" }), false],
  ])("%s", (_what, subagent, hidden) => expect(isPlaceholderSubagent(subagent, 5_000)).toBe(hidden));
});

describe("lane_color", () => {
  it.each([
    [sub({ external: "codex" }), "#5fd4c4"],
    [sub({ external: unlisted("unknown") }), "#9aa1b0"],
    [sub({ model: "claude-opus-5" }), "#b59cf0"],
    [sub({}), "#123456"],
  ])("%#", (subagent, color) => expect(laneColor(subagent, "#123456")).toBe(color));
});

const session = (over: Partial<SessionView>) => makeSession({ id: "p", ...over });

describe("with_child_sessions", () => {
  it("adds child sessions, ended ones included, as external subagents", () => {
    const parent = session({ id: "p", subagents: [sub({ id: "keep", agentType: "Explore" }), sub({ id: "drop" })] });
    const running = session({ id: "c1", parentId: "p", agent: "codex", prompt: "review", turnStartedMs: 100, startedMs: 50, tools: 3, ticks: [1] });
    const done = session({ id: "c2", parentId: "p", agent: unlisted("mystery"), status: "idle", project: "proj", startedMs: 70, lastMs: 900, endedMs: 0 });
    const ended = session({ id: "c3", parentId: "p", agent: "agy", status: "idle", startedMs: 80, lastMs: 800, endedMs: 950 });
    const self = session({ id: "p2", parentId: "p2" });
    const got = withChildSessions(parent, [parent, running, done, ended, self], 5_000);
    expect(got.subagents.map((s) => s.id)).toEqual(["keep", "ext:c1", "ext:c2", "ext:c3"]);
    expect(got.subagents[1]).toMatchObject({ agentType: "Codex", description: "review", status: "running", startedMs: 100, endedMs: null, tools: 3, external: "codex" });
    expect(got.subagents[2]).toMatchObject({ agentType: "mystery", description: "proj", status: "done", startedMs: 70, endedMs: 900 });
    expect(got.subagents[3]).toMatchObject({ agentType: "agy", status: "done", endedMs: 950 });
  });

  it("answers the session itself when nothing changes", () => {
    const parent = session({ subagents: [sub({ agentType: "Explore" })] });
    expect(withChildSessions(parent, [parent], 5_000)).toBe(parent);
  });
});

describe("animation helpers", () => {
  it("easing starts at 0, ends at 1 and clamps", () => {
    for (const ease of [easeOutCubic, easeOutBack]) {
      expect(ease(-1)).toBeCloseTo(0, 12);
      expect(ease(0)).toBeCloseTo(0, 12);
      expect(ease(1)).toBe(1);
      expect(ease(2)).toBe(1);
    }
    expect(easeOutBack(0.7)).toBeGreaterThan(1);
  });

  it("smooth_toward jumps on a new key or reduced motion and eases otherwise", () => {
    const memory: SmoothMemory = { value: 0, time: 0 };
    expect(smoothToward(memory, "a", 100, 1_000, false)).toBe(100);
    const eased = smoothToward(memory, "a", 200, 1_450, false);
    expect(eased).toBeCloseTo(100 + 100 * (1 - Math.exp(-1)), 6);
    expect(smoothToward(memory, "a", 200, 1_450, false)).toBe(eased);
    expect(smoothToward(memory, "b", 50, 1_500, false)).toBe(50);
    expect(smoothToward(memory, "b", 400, 1_600, true)).toBe(400);
  });

  it.each([
    [[], 5, 0],
    [[1, 3, 5, 7], 0, 0],
    [[1, 3, 5, 7], 5, 2],
    [[1, 3, 5, 7], 6, 3],
    [[1, 3, 5, 7], 8, 4],
    [[1, 1, 1], 1, 0],
  ])("first_index(%j, %d) is %d", (times, at, index) => expect(firstIndex(times, at)).toBe(index));
});
