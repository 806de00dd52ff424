// The panel page in headless Chromium: the browser preview on its sample
// data, and the same page with a stand-in bridge for what it does inside the
// program (commands sent, events received).

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { MOTION_STEP_MS } from "../../ui/src/clock";
import { makeRequest, unlisted } from "../../ui/src/test-fixtures";
import type { Subagent } from "../../ui/src/types";

import { browserSuite, card, inApp, isOpen, session, status, texts } from "./harness";
import { calls, clearCalls, emit, settled } from "./page";

const open = browserSuite();

// Waits until the last layout the page asked for is the open state given and
// the height the panel now has (plus the stage's 16 px).
async function settledLayout(page: Page, expanded: boolean): Promise<void> {
  await page.waitForFunction((expanded) => {
    const last = window.__calls.filter((c) => c.command === "set_layout").at(-1)?.args;
    const height = Math.ceil(document.querySelector(".panel")!.getBoundingClientRect().height) + 16;
    return last?.expanded === expanded && last?.height === height;
  }, expanded);
}

describe("browser preview", () => {
  it("folds into a rail of pills that opens on hover and folds 350 ms after the pointer leaves", async () => {
    const page = await open({ query: "perms=0", clock: Date.now() });
    await page.clock.runFor(100);
    await page.waitForSelector(".rail .pill");
    expect(await isOpen(page)).toBe(false);
    expect(await texts(page, ".rail .pill .abbrev")).toEqual(["SA", "PS", "PG", "RB", "PS", "SA"]);
    expect(await page.locator(".rail .pill").evaluateAll((pills) => pills.map((p) => p.className))).toEqual([
      "pill waiting sonnet",
      "pill working opus",
      "pill working sonnet",
      "pill idle sonnet",
      "pill working other",
      "pill idle other",
    ]);
    expect(await page.locator(".rail .pill").first().getAttribute("title")).toBe("shop-api · 확인 필요");
    // m2 has three subagents at work.
    expect(await texts(page, ".rail .pill .badge")).toEqual(["3"]);

    // The pointer itself, not a hover action: the rail it rests on goes away as the panel opens.
    const rail = (await page.locator(".rail").boundingBox())!;
    await page.mouse.move(rail.x + rail.width / 2, rail.y + rail.height / 2);
    await page.clock.runFor(100);
    await page.waitForSelector(".panel.open .card");
    expect(await page.locator(".card").count()).toBe(6);

    // Leaving and coming back within the delay keeps it open.
    await page.mouse.move(5, 5);
    await page.clock.runFor(150);
    const panel = (await page.locator(".panel").boundingBox())!;
    await page.mouse.move(panel.x + panel.width / 2, panel.y + 20);
    await page.clock.runFor(400);
    expect(await isOpen(page)).toBe(true);

    // Leaving for good folds it at 350 ms, not a moment before.
    await page.mouse.move(5, 5);
    await page.clock.runFor(349);
    expect(await isOpen(page)).toBe(true);
    await page.clock.runFor(1);
    await page.waitForSelector(".panel.closed");
  });

  it("shows no pill but an empty one without sessions", async () => {
    const page = await open(inApp({}));
    await page.waitForSelector(".rail .pill.empty");
    expect(await page.locator(".rail .pill.empty").getAttribute("title")).toBe("세션 없음");
    await emit(page, "hover", true);
    await page.waitForSelector(".empty-state");
    expect(await page.locator(".empty-state").innerText()).toBe("조용하네요\n터미널에서 claude를 실행하면 여기에 바로 나타나요.");
  });

  it("orders the sample cards: requests first, children under their callers (Korean)", async () => {
    // The clock stands still, so the times shown are the sample's own however slow the machine.
    const page = await open({ clock: Date.now() });
    await page.clock.runFor(100);
    await page.waitForSelector(".panel.open .card");
    expect(await page.locator(".card").evaluateAll((cards) => cards.map((c) => `${c.getAttribute("data-session")} ${c.className}`))).toEqual([
      "m1 card waiting",
      "m6 card idle child last",
      "m3 card working",
      "m2 card working",
      "m5 card working child last",
      "m4 card idle",
    ]);
    expect(await page.locator(".panel-header").innerText()).toMatch(/^에이전트\s*● 3\s*⚠ 1\s*6 sessions$/);

    const m1 = card(page, "m1");
    expect(await m1.locator(".row1").innerText()).toMatch(/^Claude\s*shop-api\s*확인 필요\s*6m 5\ds$/);
    expect(await m1.locator(".row2").innerText()).toMatch(/^Sonnet 5\.5\s*iTerm\s*84k ctx\s*38 tools\s*0\/2 agents$/);
    expect(await m1.locator(".prompt").innerText()).toBe("“결제 모듈에 재시도 로직 추가하고 테스트까지 돌려줘”");
    expect(await m1.locator(".ab-tool").innerText()).toBe("Bash");
    // m1 shows a request: the hint stays off the box, on the card's top rows.
    expect(await m1.getAttribute("data-tip")).toBeNull();
    expect(await m1.locator(".row1").getAttribute("data-tip")).toBe("클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기");
    expect(await card(page, "m4").getAttribute("data-tip")).toBe("클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기");
    expect(await texts(page, '.card[data-session="m1"] .mt-name')).toEqual(["main", "Explore", "call-sites", "agy"]);

    const m6 = card(page, "m6");
    expect(await m6.locator(".row1").innerText()).toMatch(/^agy\s*shop-api\s*대기\s*1m 0\ds 전$/);
    expect(await m6.locator(".row2").innerText()).toMatch(/^— ctx\s*6 tools$/);
    expect(await m6.locator(".called-from").innerText()).toBe("↳ Claude · shop-api에서 호출");
    expect(await m6.locator(".last-tool").innerText()).toBe("› read_file docs/retry.md");

    expect(await card(page, "m3").locator(".ab-tool").innerText()).toBe("AskUserQuestion");
    expect(await card(page, "m3").locator(".chip.env.desktop").innerText()).toBe("Claude 데스크톱");

    const m2 = card(page, "m2");
    expect(await m2.locator(".chip.model.opus").innerText()).toBe("Opus 5.5");
    expect(await m2.locator(".chip.mode").getAttribute("data-tip")).toBe(
      "auto 모드: Claude Code가 대부분 스스로 판단해 묻지 않아서, 패널 승인은 질문이나 일부 요청에서만 떠요",
    );
    expect(await m2.locator(".chip.env.cmux").getAttribute("data-tip")).toBe(
      "클릭하면 cmux 의 이 탭으로 이동 · tty ttys003 · TERM_PROGRAM=iTerm.app · com.googlecode.iterm2",
    );
    expect(await texts(page, '.card[data-session="m2"] .mt-name')).toEqual(["main", "Explore", "test-runner", "auditor", "Codex"]);
    expect(await m2.locator(".mt-hidden").innerText()).toBe("+1");

    expect(await card(page, "m5").locator(".called-from").innerText()).toBe("↳ Claude · podcast-studio에서 호출");
    expect(await card(page, "m4").locator(".row1").innerText()).toMatch(/^Claude\s*research-bot\s*대기\s*19m 0\ds 전$/);
    expect(await card(page, "m4").locator(".dismiss").getAttribute("data-tip")).toBe("목록에서 숨기기");
    expect(await page.locator(".grip").getAttribute("data-tip")).toBe("끌어서 위아래로 옮기기");
    expect(await page.locator(".edge").getAttribute("data-tip")).toBe("끌어서 너비 조절 · 두 번 클릭하면 기본 너비");
    expect(await page.locator(".pin").getAttribute("data-tip")).toBe("항상 펼친 상태로 고정");
  });

  it("speaks English with lang=en", async () => {
    // The clock stands still, so the times shown are the sample's own however slow the machine.
    const page = await open({ query: "lang=en&perms=0&expanded=1", clock: Date.now() });
    await page.clock.runFor(100);
    await page.waitForSelector(".panel.open .card");
    expect(await page.locator(".panel-header").innerText()).toMatch(/^Agents\s*● 3\s*⚠ 1\s*6 sessions$/);
    const m1 = card(page, "m1");
    expect(await m1.locator(".row1").innerText()).toMatch(/^Claude\s*shop-api\s*Needs you\s*6m 5\ds$/);
    expect(await m1.locator(".prompt").innerText()).toBe("“Add retry logic to the payment module and run the tests”");
    expect(await m1.locator(".waiting-line").innerText()).toBe("⚠ Claude needs your permission to use Bash");
    expect(await card(page, "m6").locator(".called-from").innerText()).toBe("↳ called from Claude · shop-api");
    expect(await card(page, "m4").locator(".time").innerText()).toMatch(/^19m 0\ds ago$/);
    expect(await card(page, "m3").locator(".chip.env").innerText()).toBe("Claude desktop");
    expect(await m1.getAttribute("data-tip")).toBe("Click: go to this session's terminal · Ctrl-click: flow view");
    expect(await page.locator(".pin").getAttribute("data-tip")).toBe("Keep expanded");
    // Without requests the cards keep the live order.
    expect(await page.locator(".card").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-session")))).toEqual(["m1", "m6", "m2", "m5", "m3", "m4"]);
    // expanded=1 keeps the preview open.
    await page.mouse.move(5, 5);
    await page.clock.runFor(1_000);
    expect(await isOpen(page)).toBe(true);
  });

  it("docks left and shows the hooks banner from the query", async () => {
    const page = await open({ query: "side=left&hooks=0&perms=0&expanded=1" });
    await page.waitForSelector(".panel.open");
    expect(await page.locator(".stage").getAttribute("class")).toBe("stage left");
    const box = await page.locator(".panel").boundingBox();
    expect(box!.x).toBe(0);
    expect(await page.locator(".banner").innerText()).toMatch(/^Claude Code hook이 설치되지 않았어요\s*설치$/);
  });

  it("keeps the sample alive: m2 takes another tool call every 750 ms", async () => {
    const page = await open({ query: "perms=0&expanded=1", clock: Date.now() });
    await page.clock.runFor(100);
    await page.waitForSelector(".card");
    const tools = async () => Number((await card(page, "m2").locator(".mt-count").first().innerText()).trim());
    const before = await tools();
    await page.clock.runFor(2_400);
    expect(await tools()).toBeGreaterThan(before);
  });
});

describe("inside the program", () => {
  it("drags the grip: set_vpos unsaved while moving, saved once on release", async () => {
    const page = await open(inApp({ get_status: status({ pinned: true }), get_sessions: [session("a")] }, { viewport: { width: 600, height: 700 }, screen: { width: 1600, height: 1000 } }));
    await page.waitForSelector(".panel.open .card");
    const grip = await page.locator(".grip").boundingBox();
    const { avail, height } = await page.evaluate(() => ({ avail: screen.availHeight, height: document.querySelector(".panel")!.getBoundingClientRect().height }));
    await clearCalls(page);
    const x = grip!.x + grip!.width / 2;
    const y = grip!.y + grip!.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(x, y + step * 10);
    // The move is sent unsaved at the next frame.
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_vpos" && c.args.save === false));
    await page.mouse.up();
    const sent = await calls(page, "set_vpos");
    const saved = sent.filter((c) => c.args.save === true);
    expect(saved).toHaveLength(1);
    expect(sent.at(-1)!.args.save).toBe(true);
    expect(sent.length).toBeGreaterThan(1);
    expect(saved[0].args.vpos).toBeCloseTo(0.5 + 100 / (avail - height - 40), 9);
    // A second press starts from the stored position and is clamped at the bottom.
    await clearCalls(page);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 5_000);
    await page.mouse.up();
    expect((await calls(page, "set_vpos")).at(-1)!.args).toEqual({ vpos: 1, save: true });
    // A right-button press does nothing.
    await clearCalls(page);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(x, y + 50);
    await page.mouse.up({ button: "right" });
    expect(await calls(page, "set_vpos")).toEqual([]);
  });

  it("drags the inner edge: the panel widens at once, set_width follows per frame and is saved on release", async () => {
    const page = await open(inApp({ get_status: status({ pinned: true }), get_sessions: [session("a")] }, { viewport: { width: 600, height: 700 } }));
    await page.waitForSelector(".panel.open .card");
    const edge = await page.locator(".edge").boundingBox();
    await clearCalls(page);
    const x = edge!.x + edge!.width / 2;
    const y = edge!.y + 40;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 5; step++) await page.mouse.move(x - step * 10, y);
    expect((await page.locator(".panel").boundingBox())!.width).toBe(422 - 8);
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_width" && c.args.save === false));
    await page.mouse.up();
    const sent = await calls(page, "set_width");
    expect(sent.at(-1)!.args).toEqual({ width: 422, save: true });
    expect(sent.filter((c) => c.args.save === true)).toHaveLength(1);
    expect(sent.slice(0, -1).every((c) => c.args.save === false)).toBe(true);
    expect(sent.length).toBeGreaterThan(1);
    // No click on the edge reaches a card.
    expect(await calls(page, "focus_session")).toEqual([]);

    await clearCalls(page);
    await page.locator(".edge").dblclick();
    expect((await calls(page, "set_width")).at(-1)!.args).toEqual({ width: 372, save: true });
    await page.waitForFunction(() => document.querySelector(".panel")!.getBoundingClientRect().width === 364);
  });

  it("reports its open state and height, and only when they change", async () => {
    const page = await open(inApp({ get_sessions: [session("a"), session("b")] }));
    await page.waitForSelector(".rail .pill");
    await settledLayout(page, false);
    const folded = (await calls(page, "set_layout")).at(-1)!.args;
    const railHeight = await page.locator(".panel").evaluate((p) => p.getBoundingClientRect().height);
    expect(folded).toEqual({ expanded: false, height: Math.ceil(railHeight) + 16 });

    await clearCalls(page);
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open .card");
    await settledLayout(page, true);
    const opened = await calls(page, "set_layout");
    const panelHeight = await page.locator(".panel").evaluate((p) => p.getBoundingClientRect().height);
    expect(opened.at(-1)!.args).toEqual({ expanded: true, height: Math.ceil(panelHeight) + 16 });
    for (let i = 1; i < opened.length; i++) expect(opened[i].args).not.toEqual(opened[i - 1].args);

    // Nothing changes, so nothing is sent, though the clock ticks and the page
    // re-renders: the card's time has moved on twice.
    await clearCalls(page);
    const time = card(page, "a").locator(".time");
    for (let tick = 0; tick < 2; tick++) {
      const shown = await time.innerText();
      await expect.poll(() => time.innerText()).not.toBe(shown);
    }
    expect(await calls(page, "set_layout")).toEqual([]);

    // A taller list asks for more, including what the list hides.
    await page.setViewportSize({ width: 420, height: 200 });
    await emit(page, "sessions", [session("a"), session("b"), session("c"), session("d"), session("e")]);
    await expect
      .poll(async () => ((await calls(page, "set_layout")).at(-1)?.args as { height: number } | undefined)?.height)
      .toBeGreaterThan(Math.ceil(panelHeight) + 16 + 100);

    await clearCalls(page);
    await emit(page, "hover", false);
    await page.waitForSelector(".panel.closed");
    await expect.poll(async () => (await calls(page, "set_layout")).at(-1)?.args).toMatchObject({ expanded: false });
  });

  it("asks for the whole rail even while the window is still smaller than it", async () => {
    const page = await open(inApp({ get_sessions: [session("a"), session("b"), session("c")] }, { viewport: { width: 58, height: 80 } }));
    await page.waitForSelector(".rail .pill");
    // Grip 10, rail padding 8 + 8, three 36 px pills 8 px apart, a 1 px border above and below, and the stage's 16.
    await expect.poll(async () => (await calls(page, "set_layout")).at(-1)?.args).toEqual({ expanded: false, height: 10 + 16 + 3 * 36 + 2 * 8 + 2 + 16 });
    await emit(page, "sessions", [session("a")]);
    await expect.poll(async () => (await calls(page, "set_layout")).at(-1)?.args).toEqual({ expanded: false, height: 10 + 16 + 36 + 2 + 16 });
  });

  it("opens a long list with the cards the window can show, sized from those, and draws the rest in order as it is scrolled", async () => {
    const many = Array.from({ length: 200 }, (_, i) => session(`s${String(i).padStart(3, "0")}`, { status: "idle" }));
    const page = await open(inApp({ get_sessions: many, get_permissions: [makeRequest("r", "s150", Date.now())] }));
    const ids = () => page.locator(".card[data-session]").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-session")));
    await page.waitForSelector(".panel.open .card");
    await settled(page);
    const first = await ids();
    expect(first.length).toBeLessThan(200);
    expect(first[0]).toBe("s150");
    // What it drew first fills the tallest window native code gives it (the
    // 1,000 px screen less 80), so the first size asked for is the final one.
    const opened = (await calls(page, "set_layout")).find((c) => c.args.expanded === true)!.args as { height: number };
    expect(opened.height).toBeGreaterThanOrEqual(1_000 - 80);

    // Scrolled to its end, again and again: every card, in the list's order
    // (the request's session first).
    const list = page.locator(".card-list");
    await expect
      .poll(async () => {
        await list.evaluate((l) => l.scrollTo(0, l.scrollHeight));
        return (await ids()).length;
      })
      .toBe(200);
    expect(await ids()).toEqual(["s150", ...many.map((s) => s.id).filter((id) => id !== "s150")]);

    // Folded and opened again, it starts from the top few again.
    await emit(page, "permissions", []);
    await emit(page, "hover", false);
    await page.waitForSelector(".panel.closed");
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open .card");
    await settled(page);
    expect((await ids()).length).toBeLessThan(200);
  });

  it("shows what agents send as text, never as markup, with class names from fixed lists", async () => {
    const evil = "<img src=x onerror=\"window.__pwned=1\">";
    const page = await open(
      inApp({
        get_status: status({ pinned: true, serverError: `<b>${evil}</b>` }),
        get_sessions: [
          session("x", {
            project: `<i>${evil}</i>`,
            prompt: evil,
            lastTool: `Bash ${evil}`,
            status: unlisted("working evil"),
            model: `claude-sonnet-5-5 ${evil}`,
            env: { kind: unlisted("iterm evil"), label: evil },
            permissionMode: evil,
            agent: unlisted("<u>agent</u>"),
          }),
          session("y", { status: "waiting", message: evil, parentId: "x", project: "", subagents: [{ id: "s", agentType: evil, description: evil, status: "running", startedMs: Date.now() - 10_000, endedMs: null, tools: 2, lastTool: evil, model: "", ticks: [] }] }),
        ],
        get_permissions: [makeRequest("p", "nobody", Date.now(), { tool: evil, detail: evil })],
      }),
    );
    // Everything given is on the page before looking for what must not be.
    for (const selector of ['.card[data-session="x"] .prompt', '.card[data-session="y"] .waiting-line', ".card.unknown .ab-tool", ".banner.error"]) {
      await page.waitForSelector(selector);
    }
    await settled(page);
    expect(await page.evaluate(() => document.querySelectorAll("#root img, #root i, #root b, #root u").length)).toBe(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await card(page, "x").locator(".prompt").innerText()).toBe(`“${evil}”`);
    expect(await card(page, "x").locator(".project").innerText()).toBe(`<i>${evil}</i>`);
    expect(await card(page, "x").locator(".agent").innerText()).toBe("<u>agent</u>");
    expect(await card(page, "x").getAttribute("class")).toBe("card idle");
    expect(await card(page, "x").locator(".chip.env").getAttribute("class")).toBe("chip env other");
    expect(await card(page, "y").locator(".waiting-line").innerText()).toBe(`⚠ ${evil}`);
    expect(await page.locator(".banner.error").innerText()).toBe(`<b>${evil}</b>`);
    expect(await page.locator(".card.unknown").innerText()).toContain("세션 정보 없음");
    expect(await page.locator(".card.unknown .ab-tool").innerText()).toBe(evil);
  });

  it("shows the invisible controls in agents' texts as markers and obeys none of them", async () => {
    const R = "\u202E";
    const sub: Subagent = { id: "s", agentType: `Ex${R}plore`, description: `de${R}sc`, status: "running", startedMs: Date.now() - 10_000, endedMs: null, tools: 2, lastTool: "", model: "", ticks: [] };
    const page = await open(
      inApp({
        get_status: status({ pinned: true }),
        get_sessions: [
          session("x", { project: `shop${R}ipa`, prompt: `do${R}it`, model: `mo${R}del`, env: { kind: "iterm", label: `iT${R}erm` }, permissionMode: `mo${R}de`, subagents: [sub] }),
          session("y", { parentId: "x", project: "", status: "waiting", message: `wa${R}it` }),
          session("z", { project: "plain", lastTool: `Bash ls${R}x` }),
        ],
        get_permissions: [
          makeRequest("p", "x", Date.now(), { tool: `Ba${R}sh`, detail: `rm${R}x`, options: [{ index: 0, label: `Bash(rm${R}:*)`, scope: `he${R}re` }] }),
          makeRequest("q", "nobody", Date.now(), {
            tool: "AskUserQuestion",
            questions: [{ question: `Wh${R}ich?`, multiSelect: false, options: [{ label: `Le${R}ft`, description: `go${R}left` }] }],
          }),
        ],
      }),
    );
    await page.waitForSelector('.card[data-session="x"] .ab-box');
    await page.waitForSelector(".card.unknown .ab-chip");
    // Not one hidden control reaches the page, in its text or its tooltips.
    const hidden = await page.evaluate(() => {
      const found: string[] = [];
      const control = /[\u061C\u200B\u200E\u200F\u202A-\u202E\u2060\u2066-\u2069\uFEFF]/;
      const root = document.getElementById("root")!;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) if (control.test(node.textContent ?? "")) found.push(node.textContent ?? "");
      for (const element of root.querySelectorAll("[title], [data-tip]")) for (const tip of [element.getAttribute("title"), element.getAttribute("data-tip")]) if (tip && control.test(tip)) found.push(tip);
      return found;
    });
    expect(hidden).toEqual([]);
    const M = "‹U+202E›";
    const x = card(page, "x");
    expect(await x.locator(".row1 .project").innerText()).toBe(`shop${M}ipa`);
    expect(await x.locator(".prompt").innerText()).toBe(`“do${M}it”`);
    expect(await x.locator(".chip.model").innerText()).toBe(`mo${M}del`);
    expect(await x.locator(".chip.env").innerText()).toBe(`iT${M}erm`);
    expect(await x.locator(".chip.mode").getAttribute("data-tip")).toBe(`권한 모드: mo${M}de`);
    expect(await x.locator(".mt-name").nth(1).innerText()).toBe(`Ex${M}plore`);
    expect(await x.locator(".mt-name").nth(1).getAttribute("data-tip")).toBe(`de${M}sc`);
    expect(await x.locator(".ab-tool").innerText()).toBe(`Ba${M}sh`);
    expect(await x.locator(".ab-detail").innerText()).toBe(`rm${M}x`);
    expect(await x.locator(".ab-always-label").innerText()).toBe(`Bash(rm${M}:*)`);
    expect(await x.locator(".ab-always-scope").innerText()).toBe(`he${M}re`);
    expect(await card(page, "y").locator(".waiting-line").innerText()).toBe(`⚠ wa${M}it`);
    expect(await card(page, "y").locator(".called-from").innerText()).toBe(`↳ Claude · shop${M}ipa에서 호출`);
    expect(await card(page, "z").locator(".last-tool").innerText()).toBe(`› Bash ls${M}x`);
    const unknown = page.locator(".card.unknown");
    expect(await unknown.locator(".ab-question-text").innerText()).toBe(`Wh${M}ich?`);
    expect(await unknown.locator(".ab-chip").first().innerText()).toBe(`Le${M}ft`);
    expect(await unknown.locator(".ab-chip").first().getAttribute("data-tip")).toBe(`go${M}left`);
  });

  it("counts as English says: 1 session, 1 tool, 1/1 agent", async () => {
    const sub: Subagent = { id: "s", agentType: "Explore", description: "", status: "running", startedMs: Date.now() - 10_000, endedMs: null, tools: 2, lastTool: "", model: "", ticks: [] };
    const page = await open(inApp({ get_status: status({ pinned: true }), get_sessions: [session("a", { tools: 1, subagents: [sub] })] }));
    await page.waitForSelector(".card");
    expect(await page.locator(".panel-header .total").innerText()).toBe("1 session");
    expect(await texts(page, ".row2 .stat")).toEqual(["12k ctx", "1 tool", "1/1 agent"]);
    await emit(page, "sessions", [session("a", { tools: 2 }), session("b", { tools: 0 })]);
    await page.waitForFunction(() => document.querySelector(".panel-header .total")?.textContent === "2 sessions");
    expect(await texts(page, ".row2 .stat")).toEqual(["12k ctx", "2 tools", "12k ctx", "0 tools"]);
  });

  it("focuses a session on a click, opens the flow view on a Ctrl- or Alt-click, and toasts what comes back", async () => {
    const page = await open(inApp({ get_status: status({ pinned: true }), get_sessions: [session("a"), session("b")], focus_session: "탭으로 이동했어요" }));
    await page.waitForSelector(".card");
    await clearCalls(page);
    await card(page, "a").click();
    expect(await calls(page, "focus_session")).toEqual([{ command: "focus_session", args: { id: "a" } }]);
    await page.waitForSelector(".toast");
    expect(await page.locator(".toast").innerText()).toBe("탭으로 이동했어요");

    await clearCalls(page);
    await card(page, "b").dblclick();
    expect(await calls(page, "focus_session")).toEqual([{ command: "focus_session", args: { id: "b" } }]);

    await clearCalls(page);
    await card(page, "a").click({ modifiers: ["Control"] });
    expect(await calls(page)).toEqual([{ command: "open_flow", args: { id: "a" } }]);

    await clearCalls(page);
    await card(page, "b").click({ modifiers: ["Alt"] });
    expect(await calls(page)).toEqual([{ command: "open_flow", args: { id: "b" } }]);

    await clearCalls(page);
    await card(page, "a").hover();
    await card(page, "a").locator(".dismiss").click();
    expect(await calls(page)).toEqual([{ command: "dismiss_session", args: { id: "a" } }]);

    await page.evaluate(() => {
      window.__answers.focus_session = { reject: "터미널을 찾지 못했어요" };
    });
    await card(page, "b").click();
    await page.waitForFunction(() => document.querySelector(".toast")?.textContent === "터미널을 찾지 못했어요");
  });

  it("opens for hover and permission events, folds unless pinned, and pins through native code", async () => {
    const page = await open(inApp({ get_sessions: [session("a")] }, { clock: Date.now() }));
    await page.clock.runFor(100);
    await page.waitForSelector(".rail .pill");
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open");
    await emit(page, "hover", false);
    await page.clock.runFor(400);
    await page.waitForSelector(".panel.closed");

    await emit(page, "permission-request", { id: "p" });
    await page.waitForSelector(".panel.open");
    await emit(page, "permission-unapplied", null);
    expect(await page.locator(".toast").innerText()).toBe("그 선택은 적용되지 않았어요. 터미널에서 답해 주세요.");

    // "permission-request" leaves the panel open after the request is gone, until the next collapse request.
    const held = makeRequest("p", "a", Date.now());
    await emit(page, "permissions", [held]);
    await page.waitForSelector('.card[data-session="a"] .ab-tool');
    expect(await card(page, "a").locator(".ab-tool").innerText()).toBe("Bash");
    await emit(page, "permissions", []);
    await page.clock.runFor(1_000);
    expect(await isOpen(page)).toBe(true);

    // A pending request holds the panel open while the pointer is away.
    await emit(page, "permissions", [held]);
    await emit(page, "hover", false);
    await page.clock.runFor(1_000);
    expect(await isOpen(page)).toBe(true);
    await emit(page, "permissions", []);
    await page.clock.runFor(400);
    await page.waitForSelector(".panel.closed");

    // The pin goes through native code, and the refetched status keeps the panel open.
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open");
    await clearCalls(page);
    await page.evaluate(() => {
      window.__answers.get_status = { ...(window.__answers.get_status as object), pinned: true };
    });
    await page.locator(".pin").click();
    await page.waitForSelector(".pin.on");
    expect((await calls(page)).map((c) => c.command)).toEqual(["set_pinned", "get_status"]);
    expect((await calls(page, "set_pinned"))[0].args).toEqual({ pinned: true });
    expect(await page.locator(".pin").getAttribute("data-tip")).toBe("고정 해제 (마우스를 떼면 접힘)");
    await emit(page, "hover", false);
    await page.clock.runFor(1_000);
    expect(await isOpen(page)).toBe(true);
  });

  it.each([
    { lang: "ko" as const, text: (e: string) => `set_pinned 요청을 처리하지 못했어요: ${e}` },
    { lang: "en" as const, text: (e: string) => `Perivo couldn't carry out set_pinned: ${e}` },
  ])("a pin that native code refuses says why in the toast ($lang)", async ({ lang, text }) => {
    const refusal = "invalid args `pinned` for command `set_pinned`: missing required key pinned";
    const page = await open(inApp({ get_status: status({ lang }), get_sessions: [session("a")], set_pinned: { reject: refusal } }));
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open");
    await page.locator(".pin").click();
    await page.waitForFunction((t) => document.querySelector(".toast")?.textContent === t, text(refusal));
    expect(await page.locator(".pin.on").count()).toBe(0);
  });

  it("switches language and banners with each status report", async () => {
    const page = await open(inApp({ get_status: status({ pinned: true, hooksInstalled: false }), get_sessions: [session("a", { status: "idle" })] }));
    await page.waitForSelector(".banner");
    expect(await page.locator(".banner").innerText()).toMatch(/^Claude Code hook이 설치되지 않았어요\s*설치$/);
    await page.evaluate(() => {
      window.__answers.get_status = { ...(window.__answers.get_status as object), lang: "en" };
      window.__answers.set_hooks = "Installed the hooks";
    });
    await emit(page, "status-changed", null);
    await page.waitForFunction(() => document.querySelector(".panel-header .title")?.textContent === "Agents");
    expect(await card(page, "a").locator(".tag").innerText()).toBe("Idle");
    await clearCalls(page);
    await page.locator(".banner-install").click();
    await page.waitForSelector(".toast");
    expect(await page.locator(".toast").innerText()).toBe("Installed the hooks");
    const sent = (await calls(page)).filter((c) => c.command !== "set_layout");
    expect(sent.map((c) => [c.command, c.args])).toEqual([
      ["set_hooks", { install: true }],
      ["get_status", {}],
    ]);
  });

  it("in demo mode shows the sample, holds back session commands and ignores native session events", async () => {
    const page = await open(inApp({ get_status: status({ demo: true, hooksInstalled: false, serverError: "port busy", pinned: true }) }));
    await page.waitForSelector(".card");
    expect(await page.locator(".card").count()).toBe(6);
    expect(await page.locator(".banner").count()).toBe(0);
    await emit(page, "sessions", [session("real")]);
    await settled(page);
    expect(await page.locator(".card").count()).toBe(6);
    await clearCalls(page);
    await card(page, "m4").click();
    await card(page, "m4").hover();
    await card(page, "m4").locator(".dismiss").click();
    await settled(page);
    expect((await calls(page)).map((c) => c.command).filter((c) => c !== "set_layout")).toEqual([]);
    expect(await page.locator(".toast").count()).toBe(0);
  });

  it("shows the flow window's view in the window labelled flow", async () => {
    const page = await open(inApp({ get_sessions: [] }, { bridge: { label: "flow", answers: { get_status: status({ lang: "en" }), get_sessions: [] } } }));
    await page.waitForSelector(".flow-empty");
    expect(await page.locator(".flow-empty").innerText()).toBe("No sessions to show\nRun claude in a terminal and its flow is drawn here.");
    expect(await page.locator(".stage").count()).toBe(0);
  });
});

describe("drawing only what changed", () => {
  // Each card counts the times it was drawn in data-renders.
  const renders = (page: Page) =>
    page.evaluate(() => Object.fromEntries([...document.querySelectorAll<HTMLElement>(".card[data-session]")].map((c) => [c.dataset.session!, Number(c.dataset.renders)])));

  it("a table that changes one session draws only its card again, and the clock moves only the texts that show time", async () => {
    const T = Date.now();
    const sessions = [session("a"), session("b"), session("c", { status: "idle" })];
    const page = await open(inApp({ get_status: status({ pinned: true }), get_sessions: sessions, get_permissions: [makeRequest("rb", "b", T)] }, { clock: T }));
    await page.clock.runFor(700);
    await page.waitForSelector('.card[data-session="c"] .time');
    await page.waitForSelector('.card[data-session="b"] .ab-countdown');
    const before = await renders(page);
    const countdown = await page.locator(".ab-countdown").innerText();
    const turnTime = await card(page, "a").locator(".time").innerText();

    // Native code sends the whole table again with one session changed (its
    // times as before: a fresh fixture would take them from the real clock).
    await emit(page, "sessions", [{ ...sessions[0], prompt: "next step" }, ...sessions.slice(1)]);
    await expect.poll(() => card(page, "a").locator(".prompt").innerText()).toContain("next step");
    await page.clock.runFor(3_000);
    await expect.poll(() => page.locator(".ab-countdown").innerText()).not.toBe(countdown);
    expect(await card(page, "a").locator(".time").innerText()).not.toBe(turnTime);
    expect(await renders(page)).toEqual({ ...before, a: before.a + 1 });
  });

  it("a folded panel of finished sessions sets no timer; a running subagent's count follows the clock", async () => {
    const done: Subagent = { id: "s1", agentType: "Explore", description: "look around", status: "done", startedMs: Date.now() - 90_000, endedMs: Date.now() - 60_000, tools: 2, lastTool: "", model: "", ticks: [] };
    const finished = Array.from({ length: 10 }, (_, i) => session(`f${i}`, { status: "idle", subagents: i === 0 ? [done] : [] }));
    const page = await open(inApp({ get_sessions: finished }));
    await page.waitForSelector(".rail .pill");
    await settled(page);
    expect(await isOpen(page)).toBe(false);
    expect(await page.evaluate(() => window.__liveIntervals())).toBe(0);

    await emit(page, "sessions", [{ ...finished[0], subagents: [{ ...done, status: "running", endedMs: null }] }, ...finished.slice(1)]);
    await page.waitForSelector(".rail .pill .badge");
    expect(await page.evaluate(() => window.__liveIntervals())).toBe(1);
  });

  it("a working ring turns and a waiting mark blinks in steps from one tick, with no animation running every frame", async () => {
    const T = Math.ceil(Date.now() / (4 * MOTION_STEP_MS)) * 4 * MOTION_STEP_MS;
    const page = await open(inApp({ get_sessions: [session("w"), session("q", { status: "waiting" })] }, { clock: T, fullMotion: true }));
    await page.clock.runFor(100);
    await page.waitForSelector(".rail .pill.working .ring");
    const look = () =>
      page.evaluate(() => ({
        ring: getComputedStyle(document.querySelector(".pill.working .ring")!).transform,
        blink: getComputedStyle(document.querySelector(".pill.waiting .ring")!).boxShadow,
        animations: document.getAnimations().length,
      }));
    const seen = [await look()];
    for (let i = 0; i < 4; i++) {
      await page.clock.runFor(MOTION_STEP_MS);
      seen.push(await look());
    }
    expect(seen.every((s) => s.animations === 0)).toBe(true);
    // Four quarter turns, back where it started.
    expect(new Set(seen.slice(0, 4).map((s) => s.ring)).size).toBe(4);
    expect(seen[4].ring).toBe(seen[0].ring);
    // Blink: two steps each way.
    expect(seen[0].blink).toBe(seen[1].blink);
    expect(seen[1].blink).not.toBe(seen[2].blink);
    expect(seen[2].blink).toBe(seen[3].blink);
  });

  it("with less motion asked for, the ring stands still", async () => {
    const page = await open(inApp({ get_sessions: [session("w"), session("q", { status: "waiting" })] }, { clock: Date.now() }));
    await page.clock.runFor(100);
    await page.waitForSelector(".rail .pill.working .ring");
    const ring = () => page.evaluate(() => getComputedStyle(document.querySelector(".pill.working .ring")!).transform);
    const before = await ring();
    await page.clock.runFor(900);
    expect(await ring()).toBe(before);
  });
});
