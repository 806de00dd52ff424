import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createPageData, findBridge, type Bridge, type CommandFailure, type Commands, type PageData } from "./data";
import { pageIsEnglish, setPageLanguage } from "./lang";
import { makeStatus, unlisted } from "./test-fixtures";
import type { PermissionView, SessionView, StatusReport } from "./types";

const L = 1_750_000_000_000;

interface FakeBridge extends Bridge {
  calls: [string, Record<string, unknown>][];
  answers: Record<string, unknown>;
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

function fakeBridge(label = "panel", answers: Record<string, unknown> = {}): FakeBridge {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    label,
    calls: [],
    answers,
    invoke(command, args) {
      bridge.calls.push([command, args]);
      const answer = bridge.answers[command];
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(answer ?? null);
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
    listening: (event) => handlers.get(event)?.size ?? 0,
  };
  return bridge;
}

const status = (over: Partial<StatusReport> = {}) =>
  makeStatus({
    agents: [{ agent: "codex", detected: true, installed: true, needsTrust: true }],
    hooksInstalled: false,
    hooksCurrent: false,
    permissionHookInstalled: false,
    serverError: "port busy",
    side: "left",
    vpos: 0.2,
    width: 400,
    onboarded: false,
    demo: false,
    lang: "ko",
    ...over,
  });

beforeEach(() => {
  vi.useFakeTimers({ now: L });
});

afterEach(() => {
  vi.useRealTimers();
  setPageLanguage("ko");
  delete (globalThis as { perivoBridge?: unknown }).perivoBridge;
});

describe("where the page runs", () => {
  it("treats a missing or malformed bridge as the browser preview", () => {
    for (const injected of [undefined, null, {}, { label: "panel" }, { invoke: 1, listen: 2 }]) {
      (globalThis as { perivoBridge?: unknown }).perivoBridge = injected;
      expect(findBridge()).toBeUndefined();
      expect(createPageData().inApp).toBe(false);
    }
  });

  it.each([
    ["flow", "", true],
    ["panel", "view=flow", false],
    ["", "", false],
    ["Flow", "", false],
  ])("a window labelled %j with query %j shows the flow view: %s", (label, query, flow) => {
    expect(createPageData({ bridge: fakeBridge(label), query: new URLSearchParams(query) }).isFlowView).toBe(flow);
  });

  it("shows the flow view in a browser only for view=flow", () => {
    expect(createPageData({ bridge: undefined, query: new URLSearchParams("view=flow") }).isFlowView).toBe(true);
    expect(createPageData({ bridge: undefined, query: new URLSearchParams("view=panel") }).isFlowView).toBe(false);
  });
});

describe("the status report", () => {
  it("sets the page language from en and ko and keeps it otherwise", async () => {
    const bridge = fakeBridge("panel", { get_status: status({ lang: "en" }) });
    const data = createPageData({ bridge, query: new URLSearchParams() });
    await data.fetchStatus();
    expect(pageIsEnglish()).toBe(true);
    bridge.answers.get_status = status({ lang: unlisted("system") });
    await data.fetchStatus();
    expect(pageIsEnglish()).toBe(true);
    bridge.answers.get_status = status({ lang: "ko" });
    await data.fetchStatus();
    expect(pageIsEnglish()).toBe(false);
  });

  it("hides hook and onboarding problems in demo mode", async () => {
    const data = createPageData({ bridge: fakeBridge("panel", { get_status: status({ demo: true }) }) });
    const report = await data.fetchStatus();
    expect(report).toMatchObject({ hooksInstalled: true, hooksCurrent: true, permissionHookInstalled: true, serverError: null, onboarded: true, side: "left" });
    expect(report!.agents[0].needsTrust).toBe(false);
    expect(data.demoMode()).toBe(true);
  });

  it("answers null for a failed or malformed report, keeps the mode and says what failed", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const answer of [new Error("boom"), null, [1], "text"]) {
      const data = createPageData({ bridge: fakeBridge("panel", { get_status: answer }) });
      const failures: CommandFailure[] = [];
      data.onCommandFailed((f) => failures.push(f));
      await expect(data.fetchStatus()).resolves.toBeNull();
      expect(data.demoMode()).toBe(false);
      const text = answer instanceof Error ? "boom" : "프로그램이 페이지가 읽을 수 없는 답을 보냈어요";
      expect(failures).toEqual([{ command: "get_status", text }]);
    }
    consoleError.mockRestore();
  });

  it("stands in for native code in the preview", async () => {
    const data = createPageData({ bridge: undefined, query: new URLSearchParams("guide=1&hooks=0") });
    expect(await data.fetchStatus()).toMatchObject({ onboarded: false, hooksInstalled: false, pinned: false });
    await data.setPinned(true);
    await data.setOnboarded(true);
    expect(await data.fetchStatus()).toMatchObject({ onboarded: true, pinned: true });
  });
});

describe("demo mode inside the app", () => {
  async function inDemo(bridge: FakeBridge) {
    bridge.answers.get_status = status({ demo: true });
    const data = createPageData({ bridge, loadMs: L });
    const sessions: SessionView[][] = [];
    const requests: PermissionView[][] = [];
    const stops = [data.subscribeSessions((s) => sessions.push(s)), data.subscribePermissions((r) => requests.push(r))];
    await data.fetchStatus();
    await vi.advanceTimersByTimeAsync(0);
    return { data, sessions, requests, stops };
  }

  it("switching on refetches the sample at once; events and session commands are held back", async () => {
    const bridge = fakeBridge();
    const { data, sessions, requests } = await inDemo(bridge);
    expect(sessions.at(-1)!.map((s) => s.id)).toEqual(["m1", "m2", "m3", "m4", "m5", "m6"]);
    expect(requests.at(-1)!.map((r) => r.id)).toEqual(["mp1", "mp2"]);
    // Switching on refills the requests with fresh countdowns.
    expect(requests.at(-1)![0].expiresMs).toBe(L + 30_000);

    const counts = [sessions.length, requests.length];
    bridge.emit("sessions", []);
    bridge.emit("permissions", []);
    expect([sessions.length, requests.length]).toEqual(counts);

    bridge.calls = [];
    expect(await data.focusSession("m1")).toBe("");
    data.dismissSession("m1");
    expect(await data.answerPermission("mp1", { kind: "allow" })).toBe(true);
    expect(requests.at(-1)!.map((r) => r.id)).toEqual(["mp2"]);
    data.setLayout(true, 300);
    data.setVpos(0.3, false);
    data.setWidth(400, true);
    await data.setPinned(true);
    await data.setOnboarded(true);
    await data.setHooks(true);
    await data.setAgentHooks("codex", true);
    expect(bridge.calls.map(([c]) => c)).toEqual(["set_layout", "set_vpos", "set_width", "set_pinned", "set_onboarded", "set_hooks", "set_agent_hooks"]);
  });

  it("one sample step per tick however many views subscribe", async () => {
    const bridge = fakeBridge();
    const { data, sessions } = await inDemo(bridge);
    const second: SessionView[][] = [];
    const stopSecond = data.subscribeSessions((s) => second.push(s));
    const added = () => sessions.at(-1)!.find((s) => s.id === "m2")!.log.filter((e) => e.ms >= L).length;
    expect(added()).toBe(0);
    await vi.advanceTimersByTimeAsync(750 * 4);
    // The first four steps add one log entry each; two subscriptions must not double that.
    expect(added()).toBe(4);
    expect(second).toHaveLength(4);
    stopSecond();
  });

  it("expires the sample requests and refills them 15 s after the last one goes", async () => {
    const bridge = fakeBridge();
    const { data, requests } = await inDemo(bridge);
    await data.answerPermission("mp1", { kind: "deny" });
    await data.answerPermission("mp2", { kind: "skip" });
    expect(requests.at(-1)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000 + 14_000);
    expect(requests.at(-1)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    const refilled = requests.at(-1)!;
    expect(refilled.map((r) => [r.id, r.expiresMs - Date.now()])).toEqual([
      ["mp1", 30_000],
      ["mp2", 34_000],
    ]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(requests.at(-1)!.map((r) => r.id)).toEqual(["mp2"]);
  });

  it("a native list asked for before demo mode came on gives way to the sample", async () => {
    // The panel's first fetches go out together; native code answers the
    // status first and, being in demo mode, empty lists after it.
    const late: ((value: unknown) => void)[] = [];
    const bridge = fakeBridge("panel", { get_status: status({ demo: true }) });
    bridge.answers.get_sessions = new Promise((resolve) => late.push(resolve));
    bridge.answers.get_permissions = new Promise((resolve) => late.push(resolve));
    const data = createPageData({ bridge, loadMs: L });
    const sessions = data.fetchSessions();
    const requests = data.fetchPermissions();
    await data.fetchStatus();
    late.forEach((resolve) => resolve([]));
    expect((await sessions)!.map((s) => s.id)).toEqual(["m1", "m2", "m3", "m4", "m5", "m6"]);
    expect((await requests)!.map((r) => r.id)).toEqual(["mp1", "mp2"]);
  });

  it("switching off goes back to native data and stops the sample", async () => {
    const bridge = fakeBridge();
    const { data, sessions } = await inDemo(bridge);
    bridge.answers.get_status = status({ demo: false });
    bridge.answers.get_sessions = [{ id: "real" }];
    await data.fetchStatus();
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.at(-1)!.map((s) => s.id)).toEqual(["real"]);
    const count = sessions.length;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(sessions.length).toBe(count);
    bridge.emit("sessions", [{ id: "next" }]);
    expect(sessions.at(-1)!.map((s) => s.id)).toEqual(["next"]);
  });

  it("outside demo mode the sample wakes nothing, however many views listen", async () => {
    const bridge = fakeBridge("panel", { get_status: status({ demo: false }) });
    const data = createPageData({ bridge, loadMs: L });
    data.subscribeSessions(() => {});
    data.subscribePermissions(() => {});
    await data.fetchStatus();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("unsubscribing ends the events and the timers", async () => {
    const bridge = fakeBridge();
    const { stops } = await inDemo(bridge);
    expect(bridge.listening("sessions")).toBe(1);
    stops.forEach((stop) => stop());
    expect(bridge.listening("sessions")).toBe(0);
    expect(bridge.listening("permissions")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("commands inside the app", () => {
  it("sends each command with the argument names native code reads", async () => {
    const bridge = fakeBridge("panel", { focus_session: "notice", set_hooks: "installed", answer_permission: true, flow_target: "abc" });
    const data = createPageData({ bridge });
    expect(await data.focusSession("s1")).toBe("notice");
    data.dismissSession("s1");
    data.setLayout(false, 240);
    expect(await data.setHooks(true)).toBe("installed");
    await data.setAgentHooks("agy", true);
    await data.openFlow(null);
    await data.openFlow("s1");
    expect(await data.flowTarget()).toBe("abc");
    data.setVpos(0.5, true);
    data.setWidth(372, false);
    await data.setOnboarded(true);
    await data.setPinned(false);
    expect(await data.answerPermission("p1", { kind: "allowAlways", index: 2 })).toBe(true);
    expect(bridge.calls).toEqual([
      ["focus_session", { id: "s1" }],
      ["dismiss_session", { id: "s1" }],
      ["set_layout", { expanded: false, height: 240 }],
      ["set_hooks", { install: true }],
      ["set_agent_hooks", { agent: "agy", install: true }],
      ["open_flow", { id: null }],
      ["open_flow", { id: "s1" }],
      ["flow_target", {}],
      ["set_vpos", { vpos: 0.5, save: true }],
      ["set_width", { width: 372, save: false }],
      ["set_onboarded", { done: true }],
      ["set_pinned", { pinned: false }],
      ["answer_permission", { id: "p1", decision: { kind: "allowAlways", index: 2 } }],
    ]);
  });

  it("rejects with the error text where the caller shows it, and tells the view of every other failure", async () => {
    const rejecting = ["focus_session", "set_hooks", "set_agent_hooks", "open_flow", "answer_permission"] as const;
    const told: [keyof Commands, (data: PageData) => Promise<unknown> | void][] = [
      ["get_sessions", (d) => d.fetchSessions()],
      ["get_permissions", (d) => d.fetchPermissions()],
      ["get_status", (d) => d.fetchStatus()],
      ["flow_target", (d) => d.flowTarget()],
      ["set_pinned", (d) => d.setPinned(true)],
      ["set_onboarded", (d) => d.setOnboarded(true)],
      ["dismiss_session", (d) => d.dismissSession("x")],
      ["set_layout", (d) => d.setLayout(true, 300)],
      ["layout_drawn", (d) => d.layoutDrawn(372, 300, 1)],
      ["set_vpos", (d) => d.setVpos(0.5, true)],
      ["set_width", (d) => d.setWidth(400, true)],
      ["want_keyboard", (d) => d.wantKeyboard(true)],
    ];
    const failing = Object.fromEntries([...rejecting, ...told.map(([c]) => c)].map((c) => [c, new Error(`no ${c}`)]));
    const data = createPageData({ bridge: fakeBridge("panel", failing) });
    const failures: CommandFailure[] = [];
    const stop = data.onCommandFailed((f) => failures.push(f));
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});

    await expect(data.focusSession("x")).rejects.toBe("no focus_session");
    await expect(data.setHooks(true)).rejects.toBe("no set_hooks");
    await expect(data.setAgentHooks("codex", true)).rejects.toBe("no set_agent_hooks");
    await expect(data.openFlow("x")).rejects.toBe("no open_flow");
    await expect(data.answerPermission("x", { kind: "deny" })).rejects.toBe("no answer_permission");
    // Those are the caller's to show, once.
    expect(failures).toEqual([]);

    for (const [command, act] of told) {
      await act(data);
      await vi.runAllTimersAsync();
      expect(failures.splice(0)).toEqual([{ command, text: `no ${command}` }]);
    }
    // The fetches still answer null, leaving the data the view has.
    await expect(data.fetchStatus()).resolves.toBeNull();
    expect(failures.splice(0)).toHaveLength(1);
    expect(consoleError).toHaveBeenCalledWith("set_pinned failed", "no set_pinned");

    stop();
    data.setLayout(false, 100);
    await vi.runAllTimersAsync();
    expect(failures).toEqual([]);
    consoleError.mockRestore();
  });

  it("answer_permission false means too late", async () => {
    const data = createPageData({ bridge: fakeBridge("panel", { answer_permission: false }) });
    expect(await data.answerPermission("p", { kind: "terminal" })).toBe(false);
  });

  it("survives a bridge that throws instead of rejecting", async () => {
    const bridge: Bridge = {
      label: "panel",
      invoke: () => {
        throw new Error("unknown command");
      },
      listen: () => {
        throw new Error("may not listen");
      },
    };
    const data = createPageData({ bridge });
    await expect(data.fetchStatus()).resolves.toBeNull();
    await expect(data.fetchSessions()).resolves.toBeNull();
    await expect(data.focusSession("x")).rejects.toBe("unknown command");
    expect(() => data.subscribeSessions(() => {})()).not.toThrow();
    expect(() => data.onHover(() => {})()).not.toThrow();
  });

  it("passes the event payloads on", () => {
    const bridge = fakeBridge();
    const data = createPageData({ bridge });
    const got: unknown[] = [];
    data.onHover((inside) => got.push(inside));
    data.onFlowSelect((id) => got.push(id));
    data.onPermissionRequest(() => got.push("request"));
    data.subscribeSessions((s) => got.push(s.length));
    bridge.emit("hover", true);
    bridge.emit("hover", false);
    bridge.emit("flow-select", "abc");
    bridge.emit("permission-request", { id: "x" });
    bridge.emit("sessions", [{}, {}]);
    bridge.emit("sessions", { not: "a list" });
    expect(got).toEqual([true, false, "abc", "request", 2]);
  });
});

describe("the browser preview", () => {
  it("answers from the sample and opens the flow view in a new window", async () => {
    const opened: string[] = [];
    const data = createPageData({ bridge: undefined, query: new URLSearchParams("session=m2"), openWindow: (url) => opened.push(url), loadMs: L });
    expect((await data.fetchSessions())!.map((s) => s.id)).toEqual(["m1", "m2", "m3", "m4", "m5", "m6"]);
    expect(await data.focusSession("m1")).toBe("");
    expect(await data.setHooks(true)).toBe("ok");
    expect(await data.setAgentHooks("codex", true)).toBe("ok");
    expect(await data.flowTarget()).toBe("m2");
    await data.openFlow(null);
    await data.openFlow("a b&c");
    expect(opened).toEqual(["?view=flow", "?view=flow&session=a%20b%26c"]);
  });

  it("sample requests do not expire, and answered ones stay gone", async () => {
    const data = createPageData({ bridge: undefined, loadMs: L });
    const got: PermissionView[][] = [];
    data.subscribePermissions((r) => got.push(r));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(got).toEqual([]);
    expect((await data.fetchPermissions())!.map((r) => r.id)).toEqual(["mp1", "mp2"]);
    await data.answerPermission("mp1", { kind: "allow" });
    expect(got.at(-1)!.map((r) => r.id)).toEqual(["mp2"]);
    expect((await data.fetchPermissions())!.map((r) => r.id)).toEqual(["mp2"]);
  });

  it("perms=0 shows no sample requests", async () => {
    const data = createPageData({ bridge: undefined, query: new URLSearchParams("perms=0") });
    expect(await data.fetchPermissions()).toEqual([]);
  });

  it("keeps the sample moving while a view listens", async () => {
    const data = createPageData({ bridge: undefined, loadMs: L });
    const got: SessionView[][] = [];
    const stop = data.subscribeSessions((s) => got.push(s));
    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(got).toHaveLength(3);
    expect(got[2].find((s) => s.id === "m2")!.lastMs).toBe(L + 750 * 3);
    stop();
    await vi.advanceTimersByTimeAsync(750 * 3);
    expect(got).toHaveLength(3);
  });
});
