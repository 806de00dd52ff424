import { afterEach, describe, expect, it } from "vitest";

import {
  buildDemo,
  demoRequestsCopy,
  demoSessionsCopy,
  demoTick,
  expireDemoRequests,
  previewStatus,
  refillDemoRequests,
  translateDemoText,
} from "./demo";
import { setPageLanguage } from "./lang";

const L = 1_750_000_000_000;

afterEach(() => setPageLanguage("ko"));

describe("the sample sessions", () => {
  it("has six live sessions, two of them started by others", () => {
    const demo = buildDemo(L);
    expect(demo.sessions.map((s) => [s.id, s.status, s.agent, s.parentId])).toEqual([
      ["m1", "waiting", "claude", ""],
      ["m2", "working", "claude", ""],
      ["m3", "working", "claude", ""],
      ["m4", "idle", "claude", ""],
      ["m5", "working", "codex", "m2"],
      ["m6", "idle", "agy", "m1"],
    ]);
    const m1 = demo.sessions[0];
    expect(m1).toMatchObject({ cwd: "~/work/shop-api", lastMs: L - 20_000, turnStartedMs: L - 412_000, waitingSinceMs: L - 20_000, endedMs: 0 });
    expect(m1.message).toBe("Claude needs your permission to use Bash");
    expect(demo.sessions[3]).toMatchObject({ turnStartedMs: 0, waitingSinceMs: 0, lastMs: L - 1_140_000 });
    expect(demo.sessions[1].subagents.map((s) => [s.id, s.status, s.endedMs, s.ctxTokens])).toEqual([
      ["b1", "running", null, 9_000 + 700 * 22],
      ["b2", "running", null, 9_000 + 700 * 6],
      ["b3", "running", null, 9_000 + 700 * 3],
      ["b4", "done", L - 5_000, 9_000 + 700 * 5],
    ]);
  });

  it("numbers every log entry from one counter, in the order of the sample", () => {
    const demo = buildDemo(L);
    const seqs = demo.sessions.flatMap((s) => s.log.map((e) => e.seq));
    expect(seqs).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    expect(demo.sessions[0].log[0]).toEqual({ seq: 1, ms: L - 412_000, actor: "main", agentId: "", kind: "prompt", text: demo.sessions[0].prompt });
    expect(demo.sessions[5].log).toEqual([]);
  });

  it("draws the tool-call times from a generator seeded by the session id", () => {
    const demo = buildDemo(L);
    const m1 = demo.sessions[0];
    expect(m1.ticks).toHaveLength(38);
    expect(m1.subagents.map((s) => s.ticks!.length)).toEqual([14, 9]);
    expect(demo.sessions[1].ticks).toHaveLength(40);
    // 16,807 × (97 × "1".charCodeAt(0)) is the first state of m1's generator.
    const draw = (16_807 * 4_753) / 2_147_483_647;
    const from = L - 412_000;
    expect(m1.ticks![0]).toBe(Math.round(from + ((L - 20_000 - from) * (0.2 + 0.6 * draw)) / 38));
    for (const s of demo.sessions) {
      expect([...s.ticks!].sort((a, b) => a - b)).toEqual(s.ticks);
    }
    // An idle session without a turn gets its times from the last five minutes before its last event.
    expect(demo.sessions[3].ticks![0]).toBeGreaterThanOrEqual(L - 1_140_000 - 300_000);
    const later = buildDemo(L + 12_345);
    expect(later.sessions.map((s) => s.ticks!.map((t) => t - 12_345))).toEqual(demo.sessions.map((s) => s.ticks));
  });

  it("hands out copies, translated when the page speaks English", () => {
    const demo = buildDemo(L);
    const copy = demoSessionsCopy(demo);
    copy[0].ticks!.push(1);
    copy[1].subagents[0].ticks!.push(1);
    copy[0].log[0].text = "changed";
    expect(demo.sessions[0].ticks).toHaveLength(38);
    expect(demo.sessions[1].subagents[0].ticks).toHaveLength(22);
    expect(demo.sessions[0].log[0].text).toBe(demo.sessions[0].prompt);

    setPageLanguage("en");
    const english = demoSessionsCopy(demo);
    expect(english[0].prompt).toBe("Add retry logic to the payment module and run the tests");
    expect(english[2].env.label).toBe("Claude desktop");
    expect(english[0].log.map((e) => e.text).slice(1, 4)).toEqual(["Started maps the repo", "Started finds call sites", "Done · 14 tools · 3m 00s"]);
    expect(english[3].log[0].text).toBe("Turn ended · 6m 12s");
    const requests = demoRequestsCopy(demo.requests);
    expect(requests[0].options[0]).toEqual({ index: 0, label: "Don't ask again · Bash(npm run migrate:*)", scope: "This project (just me)" });
    expect(requests[1].questions).toEqual([
      {
        question: "How should I fix the level generator?",
        header: "Approach",
        multiSelect: false,
        options: [
          { label: "Fix the seed", description: "Same seed, same level" },
          { label: "Add a check", description: "Check that each level can be solved" },
        ],
      },
      { question: "Pick what to do alongside", header: "Extras", multiSelect: true, options: [{ label: "Tests" }, { label: "Docs" }, { label: "Benchmarks" }] },
    ]);
    expect(demo.requests[1].questions![0].question).toBe("레벨 생성기를 어떻게 고칠까요?");
  });
});

describe("translate_demo_text", () => {
  it.each([
    ["확인 완료, 계속 진행", "Confirmed, carrying on"],
    ["시작 trace the encoder path", "Started trace the encoder path"],
    ["완료 · 도구 0회 · 42s", "Done · 0 tools · 42s"],
    ["완료 · 도구 1회 · 5s", "Done · 1 tool · 5s"],
    ["턴 종료 · 1m 02s", "Turn ended · 1m 02s"],
    ["Edit audio/pipeline.ts", "Edit audio/pipeline.ts"],
    ["모르는 말", "모르는 말"],
    ["", ""],
  ])("%s", (ko, en) => {
    expect(translateDemoText(ko)).toBe(ko);
    setPageLanguage("en");
    expect(translateDemoText(ko)).toBe(en);
  });
});

describe("demo_tick", () => {
  it("waits at the 60th step and resumes four steps later", () => {
    const demo = buildDemo(L);
    const m2 = demo.sessions[1];
    for (let n = 0; n < 59; n++) demoTick(demo, L + n * 750);
    expect(m2.status).toBe("working");
    demoTick(demo, L + 59 * 750);
    expect(m2).toMatchObject({ status: "waiting", message: "Claude needs your permission to use Bash", lastMs: L + 59 * 750 });
    expect(m2.log.at(-1)).toMatchObject({ actor: "main", kind: "wait", text: "Claude needs your permission to use Bash" });
    const tools = m2.tools;
    for (let n = 60; n < 63; n++) demoTick(demo, L + n * 750);
    expect(m2.status).toBe("waiting");
    expect(m2.tools).toBe(tools);
    demoTick(demo, L + 63 * 750);
    expect(m2).toMatchObject({ status: "working", message: "" });
    expect(m2.log.at(-1)).toMatchObject({ actor: "main", kind: "resume", text: "확인 완료, 계속 진행", ms: L + 63 * 750 });
  });

  it("finishes, spawns and counts as the steps say", () => {
    const demo = buildDemo(L);
    const m2 = demo.sessions[1];
    const before = m2.tools;
    demoTick(demo, L); // n = 0: the main agent calls a tool
    expect(m2.tools).toBe(before + 1);
    expect(m2.lastTool).toBe("Read pipeline.ts");
    expect(m2.ctxTokens).toBe(151_400);
    demoTick(demo, L + 750); // n = 1: running subagent 1 mod 3 = b2
    expect(m2.subagents[1]).toMatchObject({ id: "b2", tools: 7, lastTool: 'Grep "encode("' });
    for (let n = 2; n <= 16; n++) demoTick(demo, L + n * 750);
    expect(m2.subagents.at(-1)).toMatchObject({ id: "mock16", agentType: "Explore", description: "trace the encoder path", status: "running", tools: 0 });
    expect(m2.lastTool).toBe("Agent Explore: trace the encoder path");
    expect(m2.log.slice(-2).map((e) => [e.actor, e.kind, e.text])).toEqual([
      ["main", "tool", "Agent Explore: trace the encoder path"],
      ["Explore", "spawn", "시작 trace the encoder path"],
    ]);
    for (let n = 17; n <= 22; n++) demoTick(demo, L + n * 750);
    expect(m2.subagents[0]).toMatchObject({ id: "b1", status: "done", endedMs: L + 22 * 750 });
    // b1 started 95 s before the load and ended 16.5 s after it.
    expect(m2.log.at(-1)).toMatchObject({ actor: "Explore", agentId: "b1", kind: "done", text: `완료 · 도구 ${m2.subagents[0].tools}회 · 1m 52s` });
  });

  it("keeps every list bounded over a long run", () => {
    const demo = buildDemo(L);
    const m2 = demo.sessions[1];
    for (let n = 0; n < 3_000; n++) {
      demoTick(demo, L + n * 750);
      expect(m2.subagents.filter((s) => s.status === "running").length).toBeLessThanOrEqual(4);
      expect(m2.subagents.length).toBeLessThanOrEqual(8);
    }
    expect(m2.log).toHaveLength(50);
    expect(m2.ticks!.length).toBeLessThanOrEqual(300);
    const seqs = m2.log.map((e) => e.seq);
    expect(seqs).toEqual([...seqs].sort((a, b) => a - b));
    expect(demo.sessions.filter((s) => s.id !== "m2")).toEqual(buildDemo(L).sessions.filter((s) => s.id !== "m2"));
  });
});

describe("sample requests", () => {
  it("refill with fresh countdowns and expire when their time is up", () => {
    const demo = buildDemo(L);
    expect(demo.requests.map((r) => [r.id, r.sessionId, r.createdMs, r.expiresMs])).toEqual([
      ["mp1", "m1", L - 4_000, L + 26_000],
      ["mp2", "m3", L - 2_000, L + 28_000],
    ]);
    expect(expireDemoRequests(demo, L + 25_999)).toBe(false);
    expect(expireDemoRequests(demo, L + 26_000)).toBe(true);
    expect(demo.requests.map((r) => r.id)).toEqual(["mp2"]);
    refillDemoRequests(demo, L + 60_000);
    expect(demo.requests.map((r) => [r.id, r.createdMs, r.expiresMs])).toEqual([
      ["mp1", L + 58_000, L + 90_000],
      ["mp2", L + 58_000, L + 94_000],
    ]);
    demo.requests[0].options[0].label = "changed";
    refillDemoRequests(demo, L);
    expect(demo.requests[0].options[0].label).toBe("다시 묻지 않기 · Bash(npm run migrate:*)");
  });
});

describe("preview_status", () => {
  it.each([
    ["", { hooksInstalled: true, side: "right", seenAgents: [], onboarded: true, pinned: false }],
    ["hooks=0&side=left", { hooksInstalled: false, side: "left" }],
    ["seen=claude,,codex,", { seenAgents: ["claude", "codex"] }],
    ["side=top&hooks=1", { hooksInstalled: true, side: "right" }],
  ])("?%s", (query, expected) => {
    const report = previewStatus(new URLSearchParams(query), { pinned: false, onboarded: true });
    expect(report).toMatchObject({ ...expected, hooksCurrent: true, permissionHookInstalled: true, serverError: null, approve: true, width: 372, vpos: 0.5, port: 47321 });
    expect(report).not.toHaveProperty("demo");
    expect(report).not.toHaveProperty("lang");
  });
});
