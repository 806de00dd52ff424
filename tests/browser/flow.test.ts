// The flow view in headless Chromium: the browser preview's view=flow with
// session=, and inside the program (a stand-in bridge labelled "flow") the
// selection that follows flow_target, "flow-select", tab clicks and
// subagent activity, the lanes, the hint, the log and the footer.

import { describe, expect, it } from "vitest";

import type { LogEntry, LogKind, Subagent } from "../../ui/src/types";
import { unlisted } from "../../ui/src/test-fixtures";

import { browserSuite, inApp, session, status, texts } from "./harness";
import { calls, emit } from "./page";

const open = browserSuite();
const flowWindow = { width: 900, height: 640 };
const inFlow = (answers: Parameters<typeof inApp>[0], over = {}) => {
  const options = inApp(answers, { viewport: flowWindow, ...over });
  return { ...options, bridge: { ...options.bridge!, label: "flow" } };
};
const selectedTab = (page: import("playwright-core").Page) => page.locator(".flow-tab.selected").getAttribute("data-session");

function sub(id: string, over: Partial<Subagent> = {}): Subagent {
  return { id, agentType: "Explore", description: `${id} work`, status: "running", startedMs: Date.now() - 20_000, endedMs: null, tools: 2, lastTool: "Read x", model: "", ...over };
}

describe("flow view in the browser preview", () => {
  it.each([
    { query: "view=flow&session=m2", project: "podcast-studio", tabs: 6, lanes: ["Explore", "test-runner", "auditor", "Explore", "Codex"], log: "세션 로그", footer: /^main 작업 중\s+subagents 3\/4\s+tools 11\d \+ \d+\s+ctx 15\dk$/ },
    { query: "view=flow&session=m3&lang=en", project: "puzzle-game", tabs: 6, lanes: [], log: "Session log", footer: /^main Working\s+subagents 0\/0\s+tools 17\s+ctx 41k$/ },
  ])("$query: tabs, header, lanes, log and footer", async (t) => {
    const page = await open({ query: t.query, viewport: flowWindow });
    await page.locator(".flow-header").waitFor();
    expect(await texts(page, ".flow-tab")).toHaveLength(t.tabs);
    expect(await page.locator(".flow-header .flow-project").innerText()).toBe(t.project);
    expect(await selectedTab(page)).toBe(t.query.match(/session=(\w+)/)![1]);
    expect(await texts(page, ".flow-label.left:not(.main) .flow-label-name")).toEqual(t.lanes);
    expect(await page.locator(".flow-log-title").innerText()).toBe(t.log);
    expect(await page.locator(".flow-footer").innerText()).toMatch(t.footer);
    if (t.lanes.length === 0) expect(await page.locator(".flow-hint").textContent()).toBe("Delegate to a subagent and a lane appears here");
  });

  it("shows tabs with their badges, and a waiting session with its approval tag, message and yellow lane end", async () => {
    const page = await open({ query: "view=flow&session=m1&lang=en", viewport: flowWindow });
    await page.locator(".flow-header").waitFor();
    const m1 = page.locator('.flow-tab[data-session="m1"]');
    expect(await m1.innerText()).toBe("shop-api\nApprove");
    expect(await m1.getAttribute("title")).toBe("~/work/shop-api\nSonnet 5.5 · Needs you");
    expect(await page.locator('.flow-tab[data-session="m2"] .flow-badge.running').innerText()).toBe("3");
    expect(await page.locator('.flow-tab[data-session="m5"]').innerText()).toBe("Codex\npodcast-studio");
    // Waiting: the activity is the message, the right gutter says so, and the main lane ends in yellow.
    expect(await page.locator(".flow-activity").innerText()).toBe("Claude needs your permission to use Bash");
    expect(await page.locator(".flow-label.right.main").innerText()).toBe("38\nWaiting for approval");
    await page.locator(".wait-line").waitFor({ state: "attached" });
    expect(await page.locator(".halo").getAttribute("fill")).toBe("#f2c14e");
  });

  it("hides the header's time, context and activity under 700 px", async () => {
    const page = await open({ query: "view=flow&session=m2", viewport: { width: 640, height: 480 } });
    await page.locator(".flow-header").waitFor();
    expect(await page.locator(".flow-header .narrow-hidden").evaluateAll((els) => els.map((e) => getComputedStyle(e).display))).toEqual(["none", "none", "none"]);
    await page.setViewportSize(flowWindow);
    await expect.poll(() => page.locator(".flow-ctx").evaluate((e) => getComputedStyle(e).display)).not.toBe("none");
  });
});

describe("flow view inside the program", () => {
  it("starts on flow_target, moves on flow-select and tab clicks, and follows running subagents otherwise", async () => {
    const page = await open(
      inFlow({
        get_sessions: [session("a", { status: "idle" }), session("b", { subagents: [sub("x")] }), session("c")],
        flow_target: "c",
      }),
    );
    await expect.poll(() => selectedTab(page)).toBe("c");
    expect((await calls(page)).map((c) => c.command).slice(0, 3)).toEqual(["get_status", "get_sessions", "flow_target"]);

    await emit(page, "flow-select", "a");
    await expect.poll(() => selectedTab(page)).toBe("a");
    await page.locator('.flow-tab[data-session="c"]').click();
    await expect.poll(() => selectedTab(page)).toBe("c");

    // c ends: manual stays set, so b (busy) is taken and held.
    await emit(page, "sessions", [session("a", { status: "idle" }), session("b", { subagents: [sub("x")] }), session("c", { endedMs: Date.now() })]);
    await expect.poll(() => selectedTab(page)).toBe("b");
    expect(await texts(page, ".flow-tab")).toHaveLength(2);
  });

  it("shows a failed command in its toast", async () => {
    const page = await open(inFlow({ get_sessions: [session("a")], flow_target: { reject: "the flow window is gone" } }));
    await page.waitForFunction(() => document.querySelector(".flow .toast")?.textContent === "flow_target 요청을 처리하지 못했어요: the flow window is gone");
  });

  it("draws frames only while something draws in, and moves a running lane with the axis once a second", async () => {
    const T = Date.now();
    const page = await open(inFlow({ get_sessions: [session("a", { subagents: [sub("x", { startedMs: T - 20_000 })] })] }, { clock: T, fullMotion: true }));
    await page.clock.runFor(500);
    await page.locator(".flow-lanes .lane").waitFor();
    // Counts the frames asked for during a second of the page's clock.
    const frames = async () => {
      await page.evaluate(() => {
        const w = window as unknown as { __frames: number; __raf?: typeof requestAnimationFrame };
        w.__frames = 0;
        w.__raf ??= window.requestAnimationFrame;
        window.requestAnimationFrame = (callback) => {
          w.__frames += 1;
          return w.__raf!(callback);
        };
      });
      await page.clock.runFor(1_000);
      return page.evaluate(() => (window as unknown as { __frames: number }).__frames);
    };
    // A running lane that has drawn in only slides with the axis, which the
    // second's clock moves: no frames but the one after each redraw (for the
    // effects that follow it), and a step of several pixels a second (the
    // axis spans about 66.8 s over the 626 px of a 900 px window).
    await page.clock.runFor(2_000);
    expect(await frames()).toBeLessThanOrEqual(2);
    const lane = page.locator(".flow-lanes .lane line").first();
    const xs: number[] = [];
    for (let i = 0; i < 40; i++) {
      await page.clock.runFor(50);
      xs.push(Number(await lane.getAttribute("x1")));
    }
    const steps = xs.slice(1).map((x, i) => xs[i] - x).filter((d) => d !== 0);
    expect(steps.length).toBeGreaterThanOrEqual(1);
    expect(steps.length).toBeLessThanOrEqual(2);
    for (const d of steps) expect(d).toBeGreaterThan(5);

    // The subagent is done and merged, the last tool call long past: a
    // working session's lanes stand still between the clock's seconds.
    const now = await page.evaluate(() => Date.now());
    await emit(page, "sessions", [session("a", { ticks: [now - 10_000], subagents: [sub("x", { status: "done", startedMs: now - 20_000, endedMs: now - 5_000 })] })]);
    await page.clock.runFor(2_000);
    expect(await frames()).toBeLessThan(8);

    // A new subagent draws its branch in frames again.
    const later = await page.evaluate(() => Date.now());
    await emit(page, "sessions", [session("a", { ticks: [later - 10_000], subagents: [sub("y", { startedMs: later })] })]);
    expect(await frames()).toBeGreaterThan(30);
  });

  it("counts finished subagents outside the axis in the hint", async () => {
    const now = Date.now();
    const old = sub("old", { status: "done", startedMs: now - 240_000, endedMs: now - 180_000 });
    const page = await open(inFlow({ get_sessions: [session("a", { turnStartedMs: now - 400_000, subagents: [old] })] }));
    await page.locator(".flow-hint").waitFor();
    expect(await page.locator(".flow-hint").textContent()).toBe("완료된 서브에이전트 1개는 이 시간 범위 밖에 있어요");
    expect(await page.locator(".flow-footer").innerText()).toMatch(/subagents 0\/1\s+tools 3 \+ 2/);
  });

  it("lists the log newest first and drops in only the entries that came after it was shown", async () => {
    const now = Date.now();
    const entry = (seq: number, kind: LogKind, text: string, agentId = ""): LogEntry => ({ seq, ms: now - 10_000 + seq * 1_000, actor: agentId ? "Explore" : "main", agentId, kind, text });
    const first = [entry(1, "prompt", "fix it"), entry(2, "spawn", "시작 look", "x")];
    const page = await open(inFlow({ get_sessions: [session("a", { log: first })] }));
    await page.locator(".flow-log-row").first().waitFor();
    expect(await texts(page, ".flow-log-row .flow-log-text")).toEqual(["시작 look", "“fix it”"]);
    expect(await page.locator(".flow-log-row.drop-in").count()).toBe(0);
    expect(await page.locator(".flow-log-actor").evaluateAll((a) => a.map((e) => e.className))).toEqual(["flow-log-actor sub", "flow-log-actor main"]);

    await emit(page, "sessions", [session("a", { log: [...first, entry(3, "done", "완료", "x")] })]);
    await expect.poll(() => texts(page, ".flow-log-row.drop-in .flow-log-text")).toEqual(["완료"]);
  });

  it("shows the empty state without live sessions and the session once it appears", async () => {
    const page = await open(inFlow({ get_sessions: [], flow_target: "late" }));
    await page.locator(".flow-empty").waitFor();
    expect(await page.locator(".flow-empty").innerText()).toBe("보여줄 세션이 없어요\n터미널에서 claude를 실행하면 여기에 흐름이 그려져요.");
    await emit(page, "sessions", [session("early"), session("late")]);
    await expect.poll(() => selectedTab(page)).toBe("late");
    expect(await page.locator(".flow-log-empty").innerText()).toBe("아직 기록이 없어요");
  });
});

describe("flow view layout", () => {
  const entry = (seq: number, kind: LogKind, text: string): LogEntry => ({ seq, ms: Date.now() - 10_000 + seq * 100, actor: "main", agentId: "", kind, text });

  it("keeps every log row 19 px below the one before, prompts and unknown kinds included, coloured by kind", async () => {
    // "card" and "prompt" are also names the panel's own rules use.
    const kinds = ["prompt", "tool", "spawn", "done", "stop", "wait", "prompt", "card", "tool"];
    const log = kinds.map((kind, i) => entry(i + 1, unlisted(kind), `${kind} ${i + 1}`));
    const page = await open(inFlow({ get_sessions: [session("a", { log })] }));
    await page.locator(".flow-log-row").nth(kinds.length - 1).waitFor();
    const rows = await page.locator(".flow-log-row").evaluateAll((list) =>
      list.map((row) => ({ top: row.getBoundingClientRect().top, height: row.getBoundingClientRect().height, color: getComputedStyle(row.querySelector(".flow-log-text")!).color })),
    );
    expect(rows.map((r) => r.height)).toEqual(kinds.map(() => 19));
    expect(rows.slice(1).map((r, i) => r.top - rows[i].top)).toEqual(kinds.slice(1).map(() => 19));
    // Newest first: tool, card, prompt, wait, stop, done, spawn, tool, prompt.
    const colors = rows.map((r) => r.color);
    expect([colors[3], colors[4], colors[6]]).toEqual(["rgb(242, 193, 78)", "rgb(111, 208, 140)", "rgb(232, 233, 238)"]);
    expect(new Set([colors[0], colors[1], colors[2], colors[8]])).toEqual(new Set(["rgb(154, 159, 174)"]));
  });

  it.each([
    { lang: "en" as const, text: "Waiting for approval", width: 900 },
    { lang: "en" as const, text: "Waiting for approval", width: 700 },
    { lang: "ko" as const, text: "승인 대기", width: 900 },
  ])("keeps the lane end's $text on one line inside the view and clear of the lane's head ($width px)", async (t) => {
    const page = await open(
      inFlow({ get_status: status({ lang: t.lang }), get_sessions: [session("a", { status: "waiting", tools: 38, subagents: [sub("x")] })] }, { viewport: { width: t.width, height: 640 } }),
    );
    const wait = page.locator(".flow-label.right.main .flow-label-wait");
    await expect.poll(() => wait.textContent()).toBe(t.text);
    const shape = await wait.evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const lines = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;
      const box = element.getBoundingClientRect();
      const count = element.parentElement!.querySelector(".flow-label-name")!.getBoundingClientRect();
      const plot = document.querySelector(".flow-plot")!.getBoundingClientRect();
      return { lines, left: box.left, right: box.right, top: box.top, textLeft: range.getBoundingClientRect().left, countLeft: count.left, view: document.querySelector(".flow-lanes")!.clientWidth, plotTop: plot.top };
    });
    expect(shape.lines).toBe(1);
    expect(shape.left).toBeGreaterThanOrEqual(0);
    expect(shape.right).toBeLessThanOrEqual(shape.view);
    // Below the head's halo (radius up to 10 around the main lane at 44).
    expect(shape.top - shape.plotTop).toBeGreaterThanOrEqual(54);
    // Where it fits in the gutter, it starts where the count does.
    if (t.lang === "ko") expect(shape.textLeft).toBeCloseTo(shape.countLeft, 0);
  });

  it.each([900, 700])("keeps the project's name whole beside a long waiting message, which gives way (%i px)", async (width) => {
    const message = `Claude needs your permission to use Bash: ${"npm run build -- --verbose ".repeat(8)}`;
    const page = await open(
      inFlow({ get_status: status({ lang: "en" }), get_sessions: [session("billing-service", { status: "waiting", message })] }, { viewport: { width, height: 640 } }),
    );
    const project = page.locator(".flow-header .flow-project");
    await project.waitFor();
    const parts = await page.evaluate(() => {
      const fit = (selector: string) => {
        const e = document.querySelector(selector) as HTMLElement;
        const box = e.getBoundingClientRect();
        return { whole: e.scrollWidth <= e.clientWidth, right: box.right };
      };
      return { project: fit(".flow-project"), activity: fit(".flow-activity"), header: document.querySelector(".flow-header")!.getBoundingClientRect().right };
    });
    expect(await project.innerText()).toBe("billing-service");
    expect(parts.project.whole).toBe(true);
    expect(parts.activity.whole).toBe(false);
    expect(parts.activity.right).toBeLessThanOrEqual(parts.header);
    expect(await page.locator(".flow-activity").getAttribute("title")).toBe(message);
  });
});
