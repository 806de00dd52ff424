// The approval box and question form in the panel page, in headless Chromium:
// the sample requests of the browser preview and of demo mode, and requests
// held by native code through a stand-in bridge. Where the 600 ms arming or a
// countdown matters, the page's clock is stopped and moved by the test.

import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { makeRequest } from "../../ui/src/test-fixtures";
import type { Decision, PermissionView, UserQuestion } from "../../ui/src/types";

import { browserSuite, card, inApp, isOpen, session, status, texts } from "./harness";
import { calls, clearCalls, emit } from "./page";

const open = browserSuite();

const box = (page: Page, sessionId: string) => card(page, sessionId).locator(".ab-box");
const classes = (target: Locator) => target.evaluate((e) => e.className);
const disabled = (target: Locator) => target.evaluateAll((list) => list.map((e) => (e as HTMLButtonElement).disabled));
const answers = async (page: Page) => (await calls(page, "answer_permission")).map((c) => c.args);

// A real pointer click at the middle of the element, as a user makes it: no
// waiting for the element to be enabled, and it lands on whatever is there.
async function centre(target: Locator): Promise<[number, number]> {
  await target.scrollIntoViewIfNeeded();
  const b = await target.boundingBox();
  if (!b) throw new Error("nothing to press");
  return [b.x + b.width / 2, b.y + b.height / 2];
}

async function press(page: Page, target: Locator): Promise<void> {
  await page.mouse.click(...(await centre(target)));
}

// Moves a stopped page clock on to the given time, firing its timers on the way.
async function runUntil(page: Page, time: number): Promise<void> {
  await page.clock.runFor(Math.max(0, time - (await page.evaluate(() => Date.now()))));
}

async function allArmed(page: Page, count: number): Promise<void> {
  await page.waitForFunction((n) => document.querySelectorAll(".ab-box").length === n && !document.querySelector(".ab-disarmed"), count);
}

// A request native code holds, created a moment ago.
function request(id: string, sessionId: string, over: Partial<PermissionView> = {}): PermissionView {
  return makeRequest(id, sessionId, Date.now() - 1_000, { detail: `git push ${id}`, ...over });
}

function asking(id: string, sessionId: string, questions: UserQuestion[]): PermissionView {
  return request(id, sessionId, { tool: "AskUserQuestion", detail: "", questions });
}

const LANGS = [
  {
    lang: "ko",
    query: "",
    permission: "권한 확인",
    question: "질문에 답하기",
    countdownTip: "이 시간이 지나면 원래 화면(터미널·앱)에서만 답할 수 있어요",
    deny: "거부",
    allow: "이번만 허용",
    link: "원래 화면에서 답하기",
    skip: "건너뛰기",
    skipTip: "답하지 않고 넘어가요. Claude는 답 없이 계속 진행해요",
    answer: "답하기",
    other: "기타",
    pickAny: " · 여러 개",
    placeholder: "직접 입력",
    alwaysTip: (scope: string, rule: string) => `허용하고, 앞으로 ${scope}에서는 묻지 않아요\n${rule}`,
    waiting: (n: number) => `+${n}건 대기`,
    subagent: "서브에이전트",
    unknown: "세션 정보 없음",
    truncated: "내용이 길어 다 보여 드리지 못했어요. 허용은 원래 화면에서 확인한 뒤 해 주세요.",
    duplicates: "같은 문구의 질문이 있어 여기서는 따로 답할 수 없어요. 원래 화면에서 답해 주세요.",
    tooLate: "이미 시간이 지나 터미널에서 묻고 있어요",
    failed: "패널 답을 보내지 못했어요: 연결이 끊겼어요",
    unapplied: "그 선택은 적용되지 않았어요. 터미널에서 답해 주세요.",
    sample: {
      label: "다시 묻지 않기 · Bash(npm run migrate:*)",
      scope: "이 프로젝트(나만)",
      questions: ["레벨 생성기를 어떻게 고칠까요?", "같이 할 일을 고르세요"],
      chips: [
        ["시드 고정", "검증 추가"],
        ["테스트", "문서", "벤치마크"],
      ],
      chipTips: ["같은 시드면 같은 레벨", "생성 뒤 풀 수 있는지 검사"],
    },
  },
  {
    lang: "en",
    query: "lang=en",
    permission: "Permission",
    question: "Answer the question",
    countdownTip: "After this, you can only answer on the original screen (terminal or app)",
    deny: "Deny",
    allow: "Allow once",
    link: "Answer on the original screen",
    skip: "Skip",
    skipTip: "Skip without answering. Claude carries on without an answer",
    answer: "Answer",
    other: "Other",
    pickAny: " · pick any",
    placeholder: "Type your answer",
    alwaysTip: (scope: string, rule: string) => `Allow, and don't ask again in: ${scope}\n${rule}`,
    waiting: (n: number) => `+${n} waiting`,
    subagent: "Subagent",
    unknown: "Unknown session",
    truncated: "This is too long to show in full. To allow it, check it on the original screen first.",
    duplicates: "Two questions have the same text, so they can't be answered here. Please answer on the original screen.",
    tooLate: "Too late: the terminal is asking now",
    failed: "Couldn't send the answer: 연결이 끊겼어요",
    unapplied: "That choice couldn't be applied. Please answer in the terminal.",
    sample: {
      label: "Don't ask again · Bash(npm run migrate:*)",
      scope: "This project (just me)",
      questions: ["How should I fix the level generator?", "Pick what to do alongside"],
      chips: [
        ["Fix the seed", "Add a check"],
        ["Tests", "Docs", "Benchmarks"],
      ],
      chipTips: ["Same seed, same level", "Check that each level can be solved"],
    },
  },
] as const;

describe("browser preview", () => {
  it.each(LANGS)("shows the sample requests in their cards, counting down to 0 without expiring ($lang)", async (t) => {
    const T = Date.now();
    const page = await open({ query: t.query, clock: T });
    await page.clock.runFor(100);
    expect(await page.locator(".panel.open .ab-box").count()).toBe(2);

    // mp1: a Bash request in m1's card, in place of the card's waiting line.
    const m1 = box(page, "m1");
    expect(await card(page, "m1").locator(".waiting-line").count()).toBe(0);
    expect(await m1.locator(".ab-title").innerText()).toBe(`${t.permission} · Bash`);
    expect(await m1.locator(".ab-tool").innerText()).toBe("Bash");
    expect(await m1.locator(".ab-tag").count()).toBe(0);
    expect(await m1.locator(".ab-countdown").innerText()).toBe("26s");
    expect(await m1.locator(".ab-countdown").getAttribute("data-tip")).toBe(t.countdownTip);
    expect(await m1.locator(".ab-detail").innerText()).toBe("npm run migrate -- --env staging && npm test -- payments/retry");
    expect(await m1.locator(".ab-note").count()).toBe(0);
    expect(await texts(page, '.card[data-session="m1"] .ab-row .ab-button')).toEqual([t.deny, t.allow]);
    const always = m1.locator(".ab-always");
    expect(await always.count()).toBe(1);
    expect(await always.locator(".ab-always-label").innerText()).toBe(t.sample.label);
    expect(await always.locator(".ab-always-scope").innerText()).toBe(t.sample.scope);
    expect(await always.getAttribute("data-tip")).toBe(t.alwaysTip(t.sample.scope, t.sample.label));
    expect(await m1.locator(".ab-link").innerText()).toBe(t.link);

    // mp2: two questions in m3's card.
    const m3 = box(page, "m3");
    expect(await m3.locator(".ab-title").innerText()).toBe(`${t.question} · AskUserQuestion`);
    expect(await m3.locator(".ab-countdown").innerText()).toBe("28s");
    expect(await m3.locator(".ab-detail").count()).toBe(0);
    expect(await m3.locator(".ab-deny, .ab-always").count()).toBe(0);
    expect(await m3.locator(".ab-question-text").allInnerTexts()).toEqual([t.sample.questions[0], t.sample.questions[1] + t.pickAny]);
    const chips = m3.locator(".ab-question");
    expect(await chips.nth(0).locator(".ab-chip").allInnerTexts()).toEqual([...t.sample.chips[0], t.other]);
    expect(await chips.nth(1).locator(".ab-chip").allInnerTexts()).toEqual([...t.sample.chips[1], t.other]);
    expect(await chips.nth(0).locator(".ab-chip").evaluateAll((list) => list.map((c) => c.getAttribute("data-tip")))).toEqual([...t.sample.chipTips, null]);
    expect(await m3.locator(".ab-skip").innerText()).toBe(t.skip);
    expect(await m3.locator(".ab-skip").getAttribute("data-tip")).toBe(t.skipTip);
    expect(await m3.locator(".ab-row .ab-allow").innerText()).toBe(t.answer);
    expect(await m3.locator(".ab-link").innerText()).toBe(t.link);

    // Both are disarmed at first, then armed; Answer waits for an answer to every question.
    expect(await classes(m1)).toContain("ab-disarmed");
    expect(await disabled(m1.locator("button"))).toEqual([true, true, true, true]);
    await page.clock.runFor(700);
    expect(await classes(m1)).not.toContain("ab-disarmed");
    expect(await disabled(m1.locator("button"))).toEqual([false, false, false, false]);
    expect(await disabled(m3.locator(".ab-row button"))).toEqual([false, true]);

    // The countdown follows the clock, turns urgent at 5 and stops at 0; the
    // preview never drops its requests.
    await page.clock.runFor(1_000);
    expect(await texts(page, ".ab-countdown")).toEqual(["25s", "27s"]);
    await page.clock.runFor(20_000);
    expect(await texts(page, ".ab-countdown")).toEqual(["5s", "7s"]);
    expect(await classes(m1.locator(".ab-countdown"))).toContain("ab-urgent");
    expect(await classes(m3.locator(".ab-countdown"))).not.toContain("ab-urgent");
    await page.clock.runFor(30_000);
    expect(await texts(page, ".ab-countdown")).toEqual(["0s", "0s"]);
    expect(await page.locator(".ab-box").count()).toBe(2);

    await press(page, chips.nth(0).locator(".ab-chip").last());
    expect(await m3.locator("textarea").getAttribute("placeholder")).toBe(t.placeholder);
  });

  it("answering a sample request removes it, and it stays gone", async () => {
    const page = await open({ query: "lang=en", clock: Date.now() });
    await page.clock.runFor(700);
    await press(page, box(page, "m1").locator(".ab-allow"));
    await page.clock.runFor(100);
    expect(await box(page, "m1").count()).toBe(0);
    expect(await card(page, "m1").locator(".waiting-line").innerText()).toBe("⚠ Claude needs your permission to use Bash");

    // The list changed, so the question box ignores a click for a moment.
    const m3 = box(page, "m3");
    expect(await classes(m3)).toContain("ab-disarmed");
    await press(page, m3.locator(".ab-skip"));
    await page.clock.runFor(100);
    expect(await m3.count()).toBe(1);
    await page.clock.runFor(600);
    await press(page, m3.locator(".ab-skip"));
    await page.clock.runFor(100);
    expect(await page.locator(".ab-box").count()).toBe(0);
    expect(await card(page, "m3").locator(".last-tool").innerText()).toBe("› Bash xcodebuild test");

    // No refill outside demo mode.
    await page.clock.runFor(60_000);
    expect(await page.locator(".ab-box").count()).toBe(0);
  });
});

describe("inside the program", () => {
  it("ignores clicks for 600 ms after the pending ids change, then sends Allow once", async () => {
    const T = Date.now();
    const page = await open(
      inApp({ get_sessions: [session("a"), session("b")], get_permissions: [request("ra", "a")], answer_permission: true }, { clock: T }),
    );
    await page.clock.runFor(700);
    const a = box(page, "a");
    expect(await classes(a)).not.toContain("ab-disarmed");
    await clearCalls(page);

    // A request for another session moves the box down and disarms it.
    await emit(page, "permissions", [request("ra", "a"), request("rb", "b")]);
    expect(await classes(a)).toContain("ab-disarmed");
    await press(page, a.locator(".ab-allow"));
    await page.clock.runFor(550);
    await press(page, a.locator(".ab-allow"));
    expect(await answers(page)).toEqual([]);
    await page.clock.runFor(100);
    expect(await classes(a)).not.toContain("ab-disarmed");
    await press(page, a.locator(".ab-allow"));
    await page.mouse.dblclick(...(await centre(a.locator(".ab-allow"))));
    await press(page, a.locator(".ab-deny"));
    await page.clock.runFor(100);
    expect(await answers(page)).toEqual([{ id: "ra", decision: { kind: "allow" } }]);
    expect(await classes(a)).toContain("ab-busy");

    // The same ids again (a fresh copy of the list) change nothing.
    const b = box(page, "b");
    await emit(page, "permissions", [request("ra", "a"), request("rb", "b")]);
    expect(await classes(b)).not.toContain("ab-disarmed");

    // One request replaced by another in the same update is a change.
    await emit(page, "permissions", [request("rc", "a"), request("rb", "b")]);
    expect(await classes(b)).toContain("ab-disarmed");
    expect(await a.locator(".ab-detail").innerText()).toBe("git push rc");
    await page.clock.runFor(700);

    // A request leaving disarms the others as well, also when the list
    // returns to ids it held before.
    await emit(page, "permissions", [request("rb", "b")]);
    expect(await classes(b)).toContain("ab-disarmed");
    await page.clock.runFor(400);
    await emit(page, "permissions", [request("rb", "b"), request("rc", "a")]);
    await page.clock.runFor(400);
    await emit(page, "permissions", [request("rb", "b")]);
    await press(page, b.locator(".ab-deny"));
    await page.clock.runFor(500);
    await press(page, b.locator(".ab-deny"));
    expect(await answers(page)).toHaveLength(1);
    await page.clock.runFor(200);
    await press(page, b.locator(".ab-deny"));
    await page.clock.runFor(100);
    expect(await answers(page)).toEqual([
      { id: "ra", decision: { kind: "allow" } },
      { id: "rb", decision: { kind: "deny" } },
    ]);
  });

  it("sends each decision as its JSON", async () => {
    const options = [
      { index: 0, label: "Bash(npm test:*)", scope: "이 프로젝트(나만)" },
      { index: 3, label: "Bash(git push:*)", scope: "이 컴퓨터" },
    ];
    const pick: UserQuestion[] = [
      { question: "Which way?", multiSelect: false, options: [{ label: "Left" }, { label: "Right" }] },
      { question: "Which ones?", multiSelect: true, options: [{ label: "A" }, { label: "B" }, { label: "C" }] },
    ];
    const cases: { request: PermissionView; act: (b: Locator) => Promise<void>; decision: Decision }[] = [
      { request: request("r1", "s1"), act: (b) => b.locator(".ab-deny").click(), decision: { kind: "deny" } },
      { request: request("r2", "s2", { options }), act: (b) => b.locator(".ab-always").nth(1).click(), decision: { kind: "allowAlways", index: 3 } },
      { request: request("r3", "s3", { options }), act: (b) => b.locator(".ab-link").click(), decision: { kind: "terminal" } },
      { request: asking("r4", "s4", pick), act: (b) => b.locator(".ab-link").click(), decision: { kind: "terminal" } },
      { request: asking("r5", "s5", pick), act: (b) => b.locator(".ab-skip").click(), decision: { kind: "skip" } },
      {
        request: asking("r6", "s6", pick),
        act: async (b) => {
          const [first, second] = [b.locator(".ab-question").nth(0), b.locator(".ab-question").nth(1)];
          await first.getByText("Right", { exact: true }).click();
          await second.getByText("C", { exact: true }).click();
          await second.getByText("A", { exact: true }).click();
          await second.getByText("기타", { exact: true }).click();
          await second.locator("textarea").fill("  x ");
          await b.locator(".ab-row .ab-allow").click();
        },
        decision: { kind: "answer", answers: { "Which way?": "Right", "Which ones?": "A, C, x" } },
      },
    ];
    const page = await open(
      inApp(
        {
          get_sessions: cases.map((c) => session(c.request.sessionId)),
          get_permissions: cases.map((c) => c.request),
          answer_permission: true,
        },
        { viewport: { width: 420, height: 2_400 } },
      ),
    );
    await allArmed(page, cases.length);
    await clearCalls(page);
    for (const c of cases) await c.act(box(page, c.request.sessionId));
    await page.waitForFunction(() => document.querySelectorAll(".ab-busy").length === 6);
    expect(await answers(page)).toEqual(cases.map((c) => ({ id: c.request.id, decision: c.decision })));
  });

  it.each(LANGS)("shows what the request asks for: truncated, subagent, further requests, unknown session, duplicate questions ($lang)", async (t) => {
    const same: UserQuestion[] = [
      { question: "Same?", options: [{ label: "Yes" }] },
      { question: "Same?", multiSelect: true, options: [{ label: "No" }] },
    ];
    const page = await open(
      inApp({
        get_status: status({ lang: t.lang }),
        get_sessions: [session("long"), session("sub"), session("dup")],
        get_permissions: [
          request("p-long", "long", { truncated: true, detail: "rm -rf build && make …", options: [{ index: 0, label: "Bash(rm:*)", scope: "here" }] }),
          request("p-sub1", "sub", { agentId: "agent-7" }),
          request("p-sub2", "sub"),
          request("p-sub3", "sub"),
          asking("p-dup", "dup", same),
          request("p-ghost", "gone"),
        ],
        answer_permission: true,
      }),
    );
    await allArmed(page, 4);

    // Truncated: the note, Deny and the link; no Allow, no allow-always.
    const long = box(page, "long");
    expect(await long.locator(".ab-detail").innerText()).toBe("rm -rf build && make …");
    expect(await long.locator(".ab-note").innerText()).toBe(t.truncated);
    expect(await long.locator("button").allInnerTexts()).toEqual([t.deny, t.link]);

    // One box per session, with the count of the others and the subagent tag.
    expect(await box(page, "sub").count()).toBe(1);
    expect(await box(page, "sub").locator(".ab-tag").allInnerTexts()).toEqual([t.subagent, t.waiting(2)]);
    expect(await box(page, "sub").locator(".ab-detail").innerText()).toBe("git push p-sub1");

    // Two questions with one text: only Skip and the link can be used.
    const dup = box(page, "dup");
    expect(await dup.locator(".ab-note").innerText()).toBe(t.duplicates);
    expect(await dup.locator("button").allInnerTexts()).toEqual(["Yes", t.other, "No", t.other, t.skip, t.answer, t.link]);
    expect(await disabled(dup.locator("button"))).toEqual([true, true, true, true, false, true, false]);

    // A request for a session the panel does not know gets a card of its own, first.
    const unknown = page.locator(".card.unknown");
    expect(await page.locator(".card").first().evaluate((c) => c.classList.contains("unknown"))).toBe(true);
    expect(await unknown.locator(".row1").innerText()).toBe(t.unknown);
    expect(await unknown.locator(".ab-detail").innerText()).toBe("git push p-ghost");
    expect(await unknown.locator(".ab-tag").count()).toBe(0);

    await clearCalls(page);
    await press(page, dup.locator(".ab-chip").first());
    await press(page, dup.locator(".ab-skip"));
    await long.locator(".ab-deny").click();
    await unknown.locator(".ab-allow").click();
    await page.waitForFunction(() => document.querySelectorAll(".ab-busy").length === 3);
    expect(await answers(page)).toEqual([
      { id: "p-dup", decision: { kind: "skip" } },
      { id: "p-long", decision: { kind: "deny" } },
      { id: "p-ghost", decision: { kind: "allow" } },
    ]);
  });

  it("question form: a single choice or the Other text; a blank open Other holds Answer back", async () => {
    const questions: UserQuestion[] = [
      { question: "One?", multiSelect: false, options: [{ label: "X" }, { label: "Y" }] },
      { question: "Many?", multiSelect: true, options: [{ label: "A" }, { label: "B" }] },
    ];
    const page = await open(
      inApp({ get_status: status({ lang: "en" }), get_sessions: [session("q")], get_permissions: [asking("pq", "q", questions)], answer_permission: true }),
    );
    await allArmed(page, 1);
    const q = box(page, "q");
    const [one, many] = [q.locator(".ab-question").nth(0), q.locator(".ab-question").nth(1)];
    const pressed = (question: Locator) => question.locator(".ab-chip").evaluateAll((list) => list.map((c) => c.getAttribute("aria-pressed")));
    const answer = q.locator(".ab-row .ab-allow");
    const focused = (box: Locator) => box.evaluate((e) => e === document.activeElement);

    await one.getByText("X", { exact: true }).click();
    await many.getByText("A", { exact: true }).click();
    expect(await pressed(one)).toEqual(["true", "false", "false"]);
    expect(await answer.isEnabled()).toBe(true);

    // Other in a single choice clears the choice, opens focused and blank: not ready.
    await one.getByText("Other", { exact: true }).click();
    expect(await pressed(one)).toEqual(["false", "false", "true"]);
    expect(await one.locator("textarea").getAttribute("placeholder")).toBe("Type your answer");
    await expect.poll(() => focused(one.locator("textarea"))).toBe(true);
    expect(await answer.isEnabled()).toBe(false);
    await page.keyboard.type("   ");
    expect(await answer.isEnabled()).toBe(false);

    // Choosing an option closes it again; reopening starts empty.
    await one.getByText("Y", { exact: true }).click();
    expect(await one.locator("textarea").count()).toBe(0);
    expect(await pressed(one)).toEqual(["false", "true", "false"]);
    await one.getByText("Other", { exact: true }).click();
    expect(await one.locator("textarea").inputValue()).toBe("");
    await expect.poll(() => focused(one.locator("textarea"))).toBe(true);
    await page.keyboard.type(" mine ");

    // In a multiple choice Other keeps the chosen ones, but a blank one still holds Answer back.
    await many.getByText("Other", { exact: true }).click();
    expect(await pressed(many)).toEqual(["true", "false", "true"]);
    expect(await answer.isEnabled()).toBe(false);
    await many.locator("textarea").fill("z");
    await expect.poll(() => answer.isEnabled()).toBe(true);

    await clearCalls(page);
    await answer.click();
    await page.waitForSelector(".ab-busy");
    expect(await answers(page)).toEqual([{ id: "pq", decision: { kind: "answer", answers: { "One?": "mine", "Many?": "A, z" } } }]);
  });

  it("a new request holds the answer back but leaves the Other text being typed into, with the keyboard", async () => {
    const T = Date.now();
    const questions: UserQuestion[] = [{ question: "Which database?", options: [{ label: "Postgres" }] }];
    const page = await open(
      inApp(
        { get_status: status({ lang: "en" }), get_sessions: [session("a"), session("b")], get_permissions: [asking("qa", "a", questions)], answer_permission: true },
        { clock: T },
      ),
    );
    await page.clock.runFor(700);
    const a = box(page, "a");
    expect(await classes(a)).not.toContain("ab-disarmed");
    await press(page, a.getByText("Other", { exact: true }));
    const field = a.locator("textarea");
    const state = () =>
      field.evaluate((e) => ({ enabled: !(e as HTMLTextAreaElement).disabled, focused: e === document.activeElement, text: (e as HTMLTextAreaElement).value }));
    await expect.poll(state).toEqual({ enabled: true, focused: true, text: "" });
    expect((await calls(page, "want_keyboard")).map((c) => c.args)).toEqual([{ wanted: true }]);
    await clearCalls(page);

    // One key every 0.2 s; a second in, another session asks.
    const typed = "redis please";
    for (const [i, key] of [...typed].entries()) {
      if (i === 5) {
        await emit(page, "permissions", [asking("qa", "a", questions), request("rb", "b")]);
        expect(await classes(a)).toContain("ab-disarmed");
        expect(await state()).toEqual({ enabled: true, focused: true, text: typed.slice(0, 5) });
        expect(await a.locator(".ab-row .ab-allow").isDisabled()).toBe(true);
      }
      await page.keyboard.type(key);
      await page.clock.runFor(200);
    }
    expect(await classes(a)).not.toContain("ab-disarmed");
    expect(await state()).toEqual({ enabled: true, focused: true, text: typed });
    // The keyboard was never given back on the way.
    expect((await calls(page, "want_keyboard")).map((c) => c.args)).toEqual([]);
    expect(await answers(page)).toEqual([]);

    await a.locator(".ab-row .ab-allow").click();
    await page.clock.runFor(100);
    expect(await answers(page)).toEqual([{ id: "qa", decision: { kind: "answer", answers: { "Which database?": "redis please" } } }]);
    // Once the field is left, the keyboard goes back.
    expect((await calls(page, "want_keyboard")).map((c) => c.args)).toEqual([{ wanted: false }]);
  });

  it.each(LANGS)("too late keeps the box busy; a failed call frees it to be answered again ($lang)", async (t) => {
    const page = await open(
      inApp({
        get_status: status({ lang: t.lang }),
        get_sessions: [session("late"), session("fail")],
        get_permissions: [request("p-late", "late"), request("p-fail", "fail")],
        answer_permission: false,
      }),
    );
    const consoleErrors: string[] = [];
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    await allArmed(page, 2);
    await clearCalls(page);

    const late = box(page, "late");
    await late.locator(".ab-allow").click();
    await page.waitForFunction((text) => document.querySelector(".toast")?.textContent === text, t.tooLate);
    expect(await classes(late)).toContain("ab-busy");
    expect(await disabled(late.locator("button"))).toEqual([true, true, true]);
    await press(page, late.locator(".ab-deny"));

    await page.evaluate(() => {
      window.__answers.answer_permission = { reject: "연결이 끊겼어요" };
    });
    const fail = box(page, "fail");
    await fail.locator(".ab-allow").click();
    await page.waitForFunction((text) => document.querySelector(".toast")?.textContent === text, t.failed);
    await page.waitForFunction(() => !document.querySelector('.card[data-session="fail"] .ab-busy'));
    expect(consoleErrors.some((text) => text.includes("answer_permission failed") && text.includes("연결이 끊겼어요"))).toBe(true);

    await page.evaluate(() => {
      window.__answers.answer_permission = true;
    });
    await fail.locator(".ab-deny").click();
    await page.waitForSelector('.card[data-session="fail"] .ab-busy');
    expect(await answers(page)).toEqual([
      { id: "p-late", decision: { kind: "allow" } },
      { id: "p-fail", decision: { kind: "allow" } },
      { id: "p-fail", decision: { kind: "deny" } },
    ]);
  });

  it("no click inside a box reaches the card, busy or not", async () => {
    const page = await open(
      inApp(
        {
          get_sessions: [session("a", { prompt: "do it" }), session("b", { prompt: "ask me" })],
          get_permissions: [request("pa", "a"), asking("pb", "b", [{ question: "Go?", options: [{ label: "Yes" }] }])],
          answer_permission: true,
        },
        { clock: Date.now(), viewport: { width: 420, height: 1_200 } },
      ),
    );
    await page.clock.runFor(100);
    expect(await page.locator(".ab-box.ab-disarmed").count()).toBe(2);
    await clearCalls(page);
    const [a, b] = [box(page, "a"), box(page, "b")];
    const inside = async () => {
      for (const part of [".ab-head", ".ab-countdown", ".ab-detail", ".ab-deny", ".ab-allow", ".ab-link"]) await press(page, a.locator(part));
      for (const part of [".ab-question-text", ".ab-chip >> nth=0", ".ab-skip", ".ab-link"]) await press(page, b.locator(part));
    };
    // Disarmed, then armed but untouched (the presses above answer), then busy.
    await inside();
    await page.clock.runFor(700);
    for (const part of [".ab-head", ".ab-countdown", ".ab-detail"]) await press(page, a.locator(part));
    await press(page, b.locator(".ab-question-text"));
    await inside();
    await page.clock.runFor(100);
    expect(await classes(a)).toContain("ab-busy");
    expect(await classes(b)).toContain("ab-busy");
    await inside();
    await page.clock.runFor(100);
    expect(await calls(page, "focus_session")).toEqual([]);
    expect(await answers(page)).toEqual([
      { id: "pa", decision: { kind: "deny" } },
      { id: "pb", decision: { kind: "skip" } },
    ]);

    // The card around it still takes its click.
    await press(page, card(page, "a").locator(".prompt"));
    await page.clock.runFor(100);
    expect(await calls(page, "focus_session")).toEqual([{ command: "focus_session", args: { id: "a" } }]);
  });

  it("shows a session's next request once the answered one is removed", async () => {
    const page = await open(
      inApp({
        get_status: status({ lang: "en" }),
        get_sessions: [session("a"), session("b")],
        get_permissions: [request("r1", "a"), request("r2", "a"), request("r3", "b")],
        answer_permission: true,
      }),
    );
    await allArmed(page, 2);
    const a = box(page, "a");
    expect(await a.locator(".ab-tag").allInnerTexts()).toEqual(["+1 waiting"]);
    await a.locator(".ab-allow").click();
    await page.waitForSelector('.card[data-session="a"] .ab-busy');

    // Still listed (native code has not settled it yet): the box stays busy.
    await emit(page, "permissions", [request("r1", "a"), request("r2", "a"), request("r3", "b")]);
    expect(await classes(a)).toContain("ab-busy");
    expect(await a.locator(".ab-detail").innerText()).toBe("git push r1");

    // Settled and removed: the next one gets a fresh box, disarmed at first.
    await emit(page, "permissions", [request("r2", "a"), request("r3", "b")]);
    await page.waitForFunction(() => document.querySelector('.card[data-session="a"] .ab-detail')?.textContent === "git push r2");
    expect(await classes(a)).not.toContain("ab-busy");
    expect(await a.locator(".ab-tag").count()).toBe(0);
    await page.waitForSelector('.card[data-session="a"] .ab-box:not(.ab-disarmed)');
    await a.locator(".ab-deny").click();
    await page.waitForSelector('.card[data-session="a"] .ab-busy');
    expect(await answers(page)).toEqual([
      { id: "r1", decision: { kind: "allow" } },
      { id: "r2", decision: { kind: "deny" } },
    ]);
    await emit(page, "permissions", [request("r3", "b")]);
    await page.waitForFunction(() => !document.querySelector('.card[data-session="a"] .ab-box'));
    expect(await card(page, "a").locator(".last-tool").innerText()).toBe("› Read a.txt");
  });

  it.each(LANGS)("a request arriving while folded opens the panel; an unapplied answer toasts ($lang)", async (t) => {
    const page = await open(inApp({ get_status: status({ lang: t.lang }), get_sessions: [session("a")] }));
    await page.waitForSelector(".panel.closed .rail .pill");
    // The list alone opens it (native code sends "permission-request" as well).
    await emit(page, "permissions", [request("p", "a")]);
    await page.waitForSelector('.panel.open .card[data-session="a"] .ab-box');
    expect(await box(page, "a").locator(".ab-title").innerText()).toBe(`${t.permission} · Bash`);
    await emit(page, "permission-unapplied", null);
    expect(await page.locator(".toast").innerText()).toBe(t.unapplied);
    expect(await isOpen(page)).toBe(true);
  });

  it("in demo mode the sample requests count down, expire, and come back 15 s after the last one goes", async () => {
    const T = Date.now();
    const page = await open(inApp({ get_status: status({ demo: true, pinned: true }) }, { clock: T }));
    await page.clock.runFor(100);
    expect(await page.locator(".ab-box").count()).toBe(2);
    const seconds = async () => (await texts(page, ".ab-countdown")).map((s) => Number(s.replace("s", "")));

    // Switching demo mode on refilled them: about 30 and 34 seconds, counting down.
    const [mp1, mp2] = await seconds();
    expect(mp1).toBeGreaterThanOrEqual(29);
    expect(mp1).toBeLessThanOrEqual(31);
    expect(mp2 - mp1).toBe(4);
    await runUntil(page, T + 1_500);
    const [one, two] = await seconds();
    await runUntil(page, T + 3_500);
    expect(await seconds()).toEqual([one - 2, two - 2]);

    // Native requests do not reach the page in demo mode, and answers stay in it.
    await emit(page, "permissions", [request("native", "m4")]);
    await page.clock.runFor(100);
    expect(await box(page, "m4").count()).toBe(0);
    await clearCalls(page);
    await press(page, box(page, "m1").locator(".ab-allow"));
    await page.clock.runFor(100);
    expect(await box(page, "m1").count()).toBe(0);
    expect(await calls(page, "answer_permission")).toEqual([]);

    // mp2 goes at its time; 15 s after the list empties both come back, fresh.
    await runUntil(page, T + 33_500);
    expect(await box(page, "m3").count()).toBe(1);
    await runUntil(page, T + 35_000);
    expect(await page.locator(".ab-box").count()).toBe(0);
    await runUntil(page, T + 48_500);
    expect(await page.locator(".ab-box").count()).toBe(0);
    await runUntil(page, T + 50_500);
    expect(await page.locator(".ab-box").count()).toBe(2);
    const [again1, again2] = await seconds();
    expect(again1).toBeGreaterThanOrEqual(29);
    expect(again1).toBeLessThanOrEqual(31);
    expect(again2 - again1).toBe(4);
  });
});

// Where each character of an element's text is drawn, in text order.
function glyphs(target: Locator) {
  return target.evaluate((element) => {
    const out: { ch: string; left: number; top: number }[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? "";
      for (let i = 0; i < text.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        out.push({ ch: text[i], left: r.left, top: Math.round(r.top) });
      }
    }
    return out;
  });
}

// The tooltip a pointer resting on the element would show: the one of the
// nearest element that has one.
function tooltipOver(target: Locator) {
  return target.evaluate((element) => element.closest("[data-tip]")?.getAttribute("data-tip") ?? null);
}

describe("text the user can read and trust", () => {
  it("shows a reversing control in a held command as a marker, the command in its real order", async () => {
    const attack = "rm -rf ~/important\u202Enur-yrd-- ";
    const page = await open(inApp({ get_sessions: [session("a")], get_permissions: [request("p", "a", { detail: attack })] }));
    const detail = box(page, "a").locator(".ab-detail");
    await detail.waitFor();
    expect(await detail.innerText()).toBe("rm -rf ~/important‹U+202E›nur-yrd-- ");
    expect(await box(page, "a").innerText()).not.toContain("--dry-run");

    // Drawn left to right in the order it runs, on one line.
    const drawn = await glyphs(detail);
    expect(drawn.map((g) => g.ch).join("")).toBe("rm -rf ~/important‹U+202E›nur-yrd-- ");
    expect(new Set(drawn.map((g) => g.top)).size).toBe(1);
    const lefts = drawn.map((g) => g.left);
    expect(lefts.every((left, i) => i === 0 || left > lefts[i - 1])).toBe(true);
  });

  it("keeps the card's tooltip off the approval box and the question form", async () => {
    const questions: UserQuestion[] = [{ question: "Which?", options: [{ label: "One" }, { label: "Two", description: "the second" }] }];
    const page = await open(
      inApp({
        get_status: status({ lang: "en" }),
        get_sessions: [session("a", { prompt: "do it" }), session("b"), session("c")],
        get_permissions: [request("pa", "a", { options: [{ index: 0, label: "Bash(git push:*)", scope: "here" }] }), asking("pb", "b", questions)],
      }),
    );
    await allArmed(page, 2);
    const hint = "Click: go to this session's terminal · Ctrl-click: flow view";
    await box(page, "b").locator(".ab-chip", { hasText: "Other" }).click();
    for (const id of ["a", "b"]) {
      const parts = box(page, id).locator("*");
      for (let i = 0; i < (await parts.count()); i++) expect(await tooltipOver(parts.nth(i))).not.toBe(hint);
    }
    // Its own tooltips stay, and the hint is still on the card's top rows.
    expect(await tooltipOver(box(page, "b").locator(".ab-chip", { hasText: "Two" }))).toBe("the second");
    expect(await tooltipOver(card(page, "a").locator(".row1 .project"))).toBe(hint);
    expect(await tooltipOver(card(page, "c").locator(".last-tool"))).toBe(hint);

    // Once the request goes, the whole card carries the hint again.
    await emit(page, "permissions", [asking("pb", "b", questions)]);
    await page.waitForFunction(() => !document.querySelector('.card[data-session="a"] .ab-box'));
    expect(await tooltipOver(card(page, "a").locator(".prompt"))).toBe(hint);
  });

  it("shows an allow-always rule whole, and wraps a command between words and folders", async () => {
    const rule = "Bash(npm run build -- --config=/home/u/projects/perivo/configs/release-with-debug-info.json --verbose:*)";
    const command =
      "cp /usr/share/applications/perivo-panel-settings.desktop /home/user/projects/perivo/build/release/output/another-long-name.txt && ls -la";
    const page = await open(
      inApp({
        get_status: status({ lang: "en" }),
        get_sessions: [session("a")],
        get_permissions: [request("p", "a", { detail: command, options: [{ index: 0, label: rule, scope: "This project (just me)" }] })],
      }),
    );
    const always = box(page, "a").locator(".ab-always");
    const label = always.locator(".ab-always-label");
    await label.waitFor();
    expect(await label.innerText()).toBe(rule);
    expect(await label.evaluate((e) => e.scrollWidth <= e.clientWidth && getComputedStyle(e).textOverflow !== "ellipsis")).toBe(true);
    expect(await always.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
    expect(new Set((await glyphs(label)).map((g) => g.top)).size).toBeGreaterThan(1);
    expect(await always.getAttribute("data-tip")).toBe(`Allow, and don't ask again in: This project (just me)\n${rule}`);

    // No word is split over two lines: breaks come at spaces, after "/" and
    // after a hyphen, where the line end still shows the separator.
    const detail = box(page, "a").locator(".ab-detail");
    expect(await detail.innerText()).toBe(command);
    const drawn = await glyphs(detail);
    expect(new Set(drawn.map((g) => g.top)).size).toBeGreaterThan(1);
    expect(splitWords(drawn, /[A-Za-z0-9_]/)).toEqual([]);
  });

  it("breaks Korean between words only: a scope however little room the rule leaves it, and a question", async () => {
    const rule = "Bash(npm run build -- --config=/home/u/projects/perivo/configs/release-with-debug-info.json:*)";
    const scopes = ["이 프로젝트(나만)", "이 프로젝트(공유)", "모든 프로젝트"];
    const question = "레벨 생성기를 어떻게 고칠까요? 시드를 고정하면 같은 시드에서 늘 같은 레벨이 나오고, 검증을 추가하면 생성한 뒤 풀 수 있는지 검사합니다.";
    const lines: number[] = [];
    for (const width of [320, 372, 480]) {
      const page = await open(
        inApp(
          {
            get_sessions: [session("a"), session("b")],
            get_permissions: [
              request("p", "a", { options: scopes.map((scope, index) => ({ index, label: rule, scope })) }),
              asking("q", "b", [{ question, options: [{ label: "시드 고정" }] }]),
            ],
          },
          { viewport: { width, height: 1_200 } },
        ),
      );
      const shown = box(page, "a").locator(".ab-always-scope");
      await shown.first().waitFor();
      const asked = await glyphs(box(page, "b").locator(".ab-question-text"));
      expect(asked.map((g) => g.ch).join("")).toBe(question);
      expect(new Set(asked.filter((g) => g.ch !== " ").map((g) => g.top)).size).toBeGreaterThan(1);
      expect(splitWords(asked, /\S/), `the question at ${width} px`).toEqual([]);
      for (const [i, scope] of scopes.entries()) {
        const drawn = await glyphs(shown.nth(i));
        expect(drawn.map((g) => g.ch).join("")).toBe(scope);
        expect(splitWords(drawn, /\S/), `${scope} at ${width} px`).toEqual([]);
        // (A space where the line breaks is drawn nowhere.)
        lines.push(new Set(drawn.filter((g) => g.ch !== " ").map((g) => g.top)).size);
      }
    }
    // The long rule squeezes the scope: it does wrap, at its space.
    expect(Math.max(...lines)).toBe(2);
  });
});

// The words (runs of characters that `letter` matches) drawn over more than one line.
function splitWords(drawn: { ch: string; top: number }[], letter: RegExp): string[] {
  const words: { text: string; tops: Set<number> }[] = [];
  let word: { text: string; tops: Set<number> } | null = null;
  for (const g of drawn) {
    if (letter.test(g.ch)) {
      if (!word) words.push((word = { text: "", tops: new Set() }));
      word.text += g.ch;
      word.tops.add(g.top);
    } else {
      word = null;
    }
  }
  return words.filter((w) => w.tops.size > 1).map((w) => w.text);
}
