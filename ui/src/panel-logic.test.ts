import { afterEach, describe, expect, it, vi } from "vitest";

import { setPageLanguage } from "./lang";
import {
  answerRequest,
  cardOrder,
  cardTime,
  edgeMaxWidth,
  edgeWidth,
  envClass,
  envTooltip,
  epochCounter,
  gripPosition,
  gripTravel,
  layoutReporter,
  miniTimelineRows,
  modeChipTooltip,
  morePillTip,
  neededHeight,
  openPanelWidth,
  wantsMoreCards,
  railCapacity,
  railPills,
  statusBanners,
  toastController,
  unknownSessionRequests,
} from "./panel-logic";
import { makeRequest, makeSession, makeStatus } from "./test-fixtures";
import type { ActivityStatus, PermissionView, SessionStatus, SessionView, StatusReport, Subagent } from "./types";

afterEach(() => {
  setPageLanguage("ko");
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const session = (id: string, parentId = "", over: Partial<SessionView> = {}) => makeSession({ id, parentId, ...over });
const request = (id: string, sessionId: string, createdMs: number) => makeRequest(id, sessionId, createdMs);

const order = (live: SessionView[], pending: PermissionView[] = []) =>
  cardOrder(live, pending).map((e) => `${e.session.id}:${e.depth}${e.last ? "L" : ""}`);

describe("card_order", () => {
  it.each([
    ["live order without requests", [session("a"), session("b"), session("c")], [], ["a:0", "b:0", "c:0"]],
    [
      "roots with requests first, oldest request first",
      [session("a"), session("b"), session("c")],
      [request("r1", "c", 200), request("r2", "b", 100), request("r3", "c", 50)],
      ["c:0", "b:0", "a:0"],
    ],
    [
      "a request of a child pulls its caller up",
      [session("a"), session("b"), session("kid", "b")],
      [request("r", "kid", 10)],
      ["b:0", "kid:1L", "a:0"],
    ],
    [
      "children under their caller in list order, the last one marked",
      [session("k1", "p"), session("p"), session("k2", "p"), session("g", "k1")],
      [],
      ["p:0", "k1:1", "g:2L", "k2:1L"],
    ],
    ["a child whose caller ended is a root", [session("kid", "gone"), session("a")], [], ["kid:0", "a:0"]],
    ["a session that names itself is a root", [session("self", "self")], [], ["self:0"]],
    [
      "a loop of callers is still shown, in list order",
      [session("x", "y"), session("y", "x"), session("a")],
      [],
      ["a:0", "x:0", "y:1L"],
    ],
  ])("%s", (_what, live, pending, expected) => expect(order(live, pending)).toEqual(expected));

  it("indents deep chains: every level gets its depth", () => {
    const chain = [session("d0"), session("d1", "d0"), session("d2", "d1"), session("d3", "d2"), session("d4", "d3")];
    expect(order(chain)).toEqual(["d0:0", "d1:1L", "d2:2L", "d3:3L", "d4:4L"]);
  });

  it("requests for no live session get cards of their own", () => {
    expect(unknownSessionRequests([session("a")], [request("r1", "a", 1), request("r2", "zz", 2)]).map((r) => r.id)).toEqual(["r2"]);
  });
});

describe("mini_timeline_rows", () => {
  const now = 1_000_000;
  const sub = (id: string, status: ActivityStatus, endedMs: number | null): Subagent => ({
    id, agentType: id, description: "", status, startedMs: 0, endedMs, tools: 0, lastTool: "", model: "",
  });

  it("shows running and recently ended subagents, four at most, in list order", () => {
    const list = [
      sub("old", "done", now - 121_000),
      sub("d1", "done", now - 60_000),
      sub("r1", "running", null),
      sub("d2", "done", now - 1_000),
      sub("r2", "running", null),
      sub("r3", "running", null),
      sub("edge", "done", now - 120_000),
    ];
    const { rows, hidden } = miniTimelineRows(list, now);
    expect(rows.map((r) => r.id)).toEqual(["r1", "d2", "r2", "r3"]);
    expect(hidden).toBe(2);
  });

  it("has no rows when nothing ran lately", () => {
    expect(miniTimelineRows([sub("old", "done", now - 500_000)], now)).toEqual({ rows: [], hidden: 0 });
  });
});

describe("drags", () => {
  it("a grip drag of 100 px on a 1000 px screen with a 240 px panel moves by 100/720", () => {
    const travel = gripTravel(1_000, 240);
    expect(travel).toBe(720);
    expect(gripPosition(0.5, 300, 400, travel)).toBeCloseTo(0.5 + 100 / 720, 12);
    expect(gripPosition(0.5, 300, 2_000, travel)).toBe(1);
    expect(gripPosition(0.5, 300, -2_000, travel)).toBe(0);
    expect(gripTravel(200, 240)).toBe(1);
  });

  it.each([
    ["docked right, 50 px left widens", 372, -1, -50, 1_600, 422],
    ["docked right, 50 px right narrows", 372, -1, 50, 1_600, 322],
    ["docked left, 50 px right widens", 372, 1, 50, 1_600, 422],
    ["never below 320", 372, -1, 200, 1_600, 320],
    ["never above 760", 372, -1, -1_000, 1_600, 760],
    ["never above the screen width less 40", 372, -1, -1_000, 700, 660],
    ["rounded to whole pixels", 372, -1, -10.6, 1_600, 383],
  ])("%s", (_what, start, direction, dx, screenWidth, width) => {
    expect(edgeWidth(start, direction, 100, 100 + dx, edgeMaxWidth(screenWidth))).toBe(width);
  });

  it("asks for the panel's height, the list's hidden part and the stage's margins", () => {
    expect(neededHeight(240.2, 0, 0)).toBe(257);
    expect(neededHeight(500, 900, 400)).toBe(1_016);
    expect(neededHeight(500, 300, 400)).toBe(516);
  });
});

describe("wants_more_cards", () => {
  // A 1,000 px screen: the tallest window is 920 px.
  it.each<[string, number, number, number, boolean]>([
    ["what is drawn does not fill the tallest window", 0, 600, 900, true],
    ["filled and not scrolled: opening draws no more", 0, 900, 1_000, false],
    ["scrolled, less than a list's height left below", 300, 900, 1_800, true],
    ["scrolled, more than a list's height left below", 100, 900, 2_000, false],
  ])("%s", (_what, scrollTop, clientHeight, scrollHeight, want) => {
    expect(wantsMoreCards(scrollTop, clientHeight, scrollHeight, 1_000)).toBe(want);
  });
});

describe("open_panel_width", () => {
  it.each([
    ["the chosen width on a wide screen", 372, 1_600, 364],
    ["cut to the screen width less 40", 760, 700, 652],
    ["never cut below the minimum", 372, 300, 312],
    ["the chosen width while the screen is unknown", 500, 0, 492],
  ])("%s", (_what, width, screenWidth, want) => {
    expect(openPanelWidth(width, screenWidth)).toBe(want);
  });
});

describe("rail_pills", () => {
  const s = (id: string, status: SessionStatus = "working") => session(id, "", { status });
  const ids = (r: { shown: SessionView[]; more: number; moreWaiting: number }) => `${r.shown.map((x) => x.id).join(",")} +${r.more}${r.moreWaiting ? ` (${r.moreWaiting} waiting)` : ""}`;

  it("fits the pills a screen can hold: the frame, 36 px pills 8 px apart, within the screen less 96", () => {
    // 1000 - 96 = 904 for the panel; 28 of it is frame; 20 pills need 20 * 36 + 19 * 8 = 872.
    expect(railCapacity(1_000)).toBe(20);
    expect(railCapacity(1_000 - 44)).toBe(19);
    expect(railCapacity(100)).toBe(1);
    expect(railCapacity(0)).toBe(Infinity);
  });

  it.each([
    ["all fit: the rail's order, nothing counted", [s("a"), s("b", "waiting"), s("c")], 3, "a,b,c +0"],
    ["too many: waiting first, then the rest in order, the last place counts the others", [s("a"), s("b", "idle"), s("c", "waiting"), s("d"), s("e", "waiting")], 4, "c,e,a +2"],
    ["more waiting than places: the first waiting ones", [s("a", "waiting"), s("b", "waiting"), s("c", "waiting")], 2, "a +2 (2 waiting)"],
    ["one place: only the count", [s("a"), s("b")], 1, " +2"],
    ["one place, one of them waiting", [s("a"), s("b", "waiting")], 1, " +2 (1 waiting)"],
    ["waiting ones exactly fill the places", [s("a"), s("b", "waiting"), s("c", "waiting"), s("d")], 3, "b,c +2"],
  ])("%s", (_what, live, capacity, want) => {
    expect(ids(railPills(live, capacity))).toBe(want);
  });

  it("counts 58 sessions with 25 waiting on a rail of 21 places: 20 waiting shown, 38 counted, 5 of them waiting", () => {
    const live = Array.from({ length: 58 }, (_, i) => s(`s${i}`, i % 2 === 0 && i < 50 ? "waiting" : "working"));
    const { shown, more, moreWaiting } = railPills(live, 21);
    expect(shown.map((x) => x.status)).toEqual(Array(20).fill("waiting"));
    expect([more, moreWaiting]).toEqual([38, 5]);
  });

  it.each([
    ["ko", 38, 0, "세션 38개 더"],
    ["ko", 38, 5, "세션 38개 더 · 그중 5개 확인 필요"],
    ["en", 38, 0, "38 more sessions"],
    ["en", 38, 5, "38 more sessions · 5 of them waiting"],
    ["en", 1, 1, "1 more session · 1 of them waiting"],
  ])("names what the count pill holds (%s, %i more, %i waiting)", (lang, more, waiting, want) => {
    setPageLanguage(lang);
    expect(morePillTip(more, waiting)).toBe(want);
  });
});

describe("status_banners", () => {
  const report = (over: Partial<StatusReport>) => makeStatus(over);
  const ids = (status: StatusReport | null, guide = false) => statusBanners(status, guide).map((b) => `${b.id}${b.install ? "+" : ""}`);

  it.each([
    ["no status yet", null, false, []],
    ["all well", report({}), false, []],
    ["listener error", report({ serverError: "port 47321 in use" }), false, ["server"]],
    ["hooks missing", report({ hooksInstalled: false }), false, ["hooks+"]],
    ["hooks missing while the guide shows", report({ hooksInstalled: false }), true, []],
    ["update", report({ hooksCurrent: false }), false, ["update+"]],
    ["update while approvals are off", report({ hooksCurrent: false, permissionHookInstalled: false, approve: false }), false, ["update+"]],
    ["update waits for the permission hook banner", report({ hooksCurrent: false, permissionHookInstalled: false }), false, ["permission+"]],
    ["codex trust", report({ agents: [{ agent: "codex", detected: true, installed: true, needsTrust: true }] }), false, ["trust"]],
    ["codex trust not installed", report({ agents: [{ agent: "codex", detected: true, installed: false, needsTrust: true }] }), false, []],
    ["permission hook also while the guide shows", report({ permissionHookInstalled: false }), true, ["permission+"]],
    [
      "all at once, in order",
      report({ serverError: "x", hooksInstalled: false, agents: [{ agent: "codex", detected: true, installed: true, needsTrust: true }] }),
      false,
      ["server", "hooks+", "trust"],
    ],
  ])("%s", (_what, status, guide, expected) => expect(ids(status, guide)).toEqual(expected));

  it("shows native text as it came, and its own texts in both languages", () => {
    const status = report({ serverError: "<b>busy</b>", hooksInstalled: false });
    expect(statusBanners(status, false).map((b) => b.text)).toEqual(["<b>busy</b>", "Claude Code hook이 설치되지 않았어요"]);
    setPageLanguage("en");
    expect(statusBanners(status, false)[1].text).toBe("Claude Code hooks aren't installed");
  });
});

describe("card texts", () => {
  it("idle cards say how long ago; working ones the time in the turn", () => {
    const now = 1_000_000;
    const idle = session("i", "", { status: "idle", lastMs: now - 65_000 });
    expect(cardTime(idle, now)).toBe("1m 05s 전");
    expect(cardTime(session("w", "", { turnStartedMs: now - 42_000 }), now)).toBe("42s");
    expect(cardTime(session("w", "", { status: "waiting", turnStartedMs: 0 }), now)).toBe("");
    setPageLanguage("en");
    expect(cardTime(idle, now)).toBe("1m 05s ago");
  });

  it("describes the terminal in the environment tooltip", () => {
    const term = { program: "iTerm.app", tty: "ttys003", bundleId: "com.googlecode.iterm2", cmuxWorkspace: "" };
    expect(envTooltip(session("a", "", { env: { kind: "iterm", label: "iTerm" }, term }))).toBe("tty ttys003 · TERM_PROGRAM=iTerm.app · com.googlecode.iterm2");
    const cmux = session("b", "", { env: { kind: "cmux", label: "cmux" }, term: { program: "", tty: "", bundleId: "", cmuxWorkspace: "W-1" } });
    expect(envTooltip(cmux)).toBe("클릭하면 cmux 의 이 탭으로 이동 · cmux 작업공간 W-1");
    // What a hook header carries is shown, never obeyed, and cannot turn the words around it.
    const odd = session("d", "", { env: { kind: "iterm", label: "iTerm" }, term: { program: "x\u202Ey", tty: "טטי", bundleId: "", cmuxWorkspace: "" } });
    expect(envTooltip(odd)).toBe("tty \u2068טטי\u2069 · TERM_PROGRAM=x‹U+202E›y");
    setPageLanguage("en");
    expect(envTooltip(session("c", "", { env: { kind: "desktop", label: "x" } }))).toBe("Click to open this session in the desktop app");
  });

  it.each([
    ["auto", "auto 모드: Claude Code가 대부분 스스로 판단해 묻지 않아서, 패널 승인은 질문이나 일부 요청에서만 떠요"],
    ["plan", "plan 모드: 계획만 세우고 실행하지 않아요"],
    ["dontAsk", "권한 모드: dontAsk"],
    ["don\u202EksAt", "권한 모드: don‹U+202E›ksAt"],
  ])("mode %s", (mode, tooltip) => expect(modeChipTooltip(mode)).toBe(tooltip));

  it.each([
    ["iterm", "iterm"],
    ["jetbrains", "jetbrains"],
    ["", "other"],
    ["card waiting", "other"],
    ["__proto__", "other"],
  ])("environment kind %j draws as %s", (kind, cls) => expect(envClass(kind)).toBe(cls));
});

describe("answering", () => {
  it.each([
    ["delivered", () => Promise.resolve(true), []],
    ["too late", () => Promise.resolve(false), ["이미 시간이 지나 터미널에서 묻고 있어요"]],
  ])("%s", async (_what, answer, toasts) => {
    const shown: string[] = [];
    await answerRequest(answer, "p1", { kind: "allow" }, (t) => shown.push(t));
    expect(shown).toEqual(toasts);
  });

  it("a failed call shows its error, logs it and rejects so the box can be used again", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const shown: string[] = [];
    setPageLanguage("en");
    await expect(answerRequest(() => Promise.reject("socket closed"), "p1", { kind: "deny" }, (t) => shown.push(t))).rejects.toBe("socket closed");
    expect(shown).toEqual(["Couldn't send the answer: socket closed"]);
    expect(logged).toHaveBeenCalledWith("answer_permission failed", "socket closed");
  });

  it("counts a new epoch whenever the pending ids change", () => {
    const count = epochCounter();
    const a = request("a", "s", 1);
    const b = request("b", "s", 2);
    const first = count([a]);
    expect(count([{ ...a, expiresMs: 5 }])).toBe(first);
    expect(count([a, b])).toBe(first + 1);
    expect(count([a])).toBe(first + 2);
    expect(count([])).toBe(first + 3);
  });
});

describe("toast and layout reports", () => {
  it("a later toast is not cleared by an earlier toast's timer", () => {
    vi.useFakeTimers();
    const texts: string[] = [];
    const toast = toastController((t) => texts.push(t), 2_600);
    toast.show("first");
    vi.advanceTimersByTime(2_000);
    toast.show("second");
    vi.advanceTimersByTime(1_000);
    expect(texts).toEqual(["first", "second"]);
    vi.advanceTimersByTime(1_600);
    expect(texts).toEqual(["first", "second", ""]);
  });

  it("sends set_layout only when the open state or height changes", () => {
    const sent: [boolean, number][] = [];
    const report = layoutReporter((e, h) => sent.push([e, h]));
    for (const [open, height] of [[false, 240], [false, 240], [true, 240], [true, 240], [true, 300], [false, 300], [false, 300]] as const) {
      report(open, height);
    }
    expect(sent).toEqual([[false, 240], [true, 240], [true, 300], [false, 300]]);
  });

  it("says a layout is placed only once native code has answered the report that carried it", async () => {
    const answers: (() => void)[] = [];
    const report = layoutReporter(() => new Promise<void>((done) => answers.push(done)));
    const placed: boolean[] = [];
    report(true, 300, (open) => placed.push(open));
    report(true, 300, (open) => placed.push(open));
    await Promise.resolve();
    expect(placed).toEqual([]);
    answers[0]();
    await vi.waitFor(() => expect(placed).toEqual([true, true]));
    // A new layout waits for its own answer.
    report(false, 300, (open) => placed.push(open));
    await Promise.resolve();
    expect(placed).toEqual([true, true]);
    answers[1]();
    await vi.waitFor(() => expect(placed).toEqual([true, true, false]));
  });
});
