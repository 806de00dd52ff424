// The setup guide in the panel page: the browser preview's guide=1 report in
// both languages, and inside the program its install buttons, the Codex
// step that ticks itself, and the finishing button.

import { describe, expect, it } from "vitest";

import { browserSuite, inApp, isOpen, status, texts } from "./harness";
import { calls, clearCalls, emit, release } from "./page";

const open = browserSuite();

describe("setup guide in the browser preview", () => {
  it.each([
    {
      query: "guide=1&hooks=0",
      counter: "2/3",
      steps: ["완료", "완료", "3단계"],
      rows: ["Claude Code\n연결", "Codex\n연결됨", "agy (Antigravity)\n연결"],
      check: "기다리는 중이에요. 새 터미널에서 codex를 실행해 보세요 (앱에서 쓰는 Codex·Antigravity는 새 대화를 시작하면 돼요). 이미 열려 있던 세션은 다시 시작해야 연결돼요.",
      finish: "나중에 하기",
    },
    {
      query: "guide=1&hooks=0&seen=codex,&lang=en",
      counter: "3/3",
      steps: ["Done", "Done", "Done"],
      rows: ["Claude Code\nConnect", "Codex\nConnected", "agy (Antigravity)\nConnect"],
      check: "Heard from Codex.",
      finish: "Get started",
    },
  ])("$query: rows, steps, counter and the finishing button", async (t) => {
    const page = await open({ query: t.query });
    const guide = page.locator(".guide");
    await guide.waitFor();
    expect(await isOpen(page)).toBe(true);
    expect(await guide.locator(".guide-counter").innerText()).toBe(t.counter);
    expect(await guide.locator(".guide-mark").evaluateAll((marks) => marks.map((m) => m.getAttribute("aria-label")))).toEqual(t.steps);
    expect(await texts(page, ".guide-row")).toEqual(t.rows);
    expect(await guide.locator(".guide-step").last().locator(".guide-step-content").innerText()).toBe(t.check);
    expect(await guide.locator(".guide-tips li").count()).toBe(5);
    // The hooks banner waits until the guide is done with.
    expect(await page.locator(".banner").count()).toBe(0);
    expect(await guide.locator(".guide-finish").innerText()).toBe(t.finish);

    await guide.locator(".guide-finish").click();
    await guide.waitFor({ state: "detached" });
    expect(await texts(page, ".banner-text")).toEqual([t.query.includes("lang=en") ? "Claude Code hooks aren't installed" : "Claude Code hook이 설치되지 않았어요"]);
  });

  it("opens and closes the explanation of what connecting changes, with each agent's file", async () => {
    const page = await open({ query: "guide=1&lang=en" });
    const link = page.locator(".guide-link");
    expect(await link.innerText()).toBe("What does connecting change?");
    await link.click();
    expect(await link.innerText()).toBe("Hide");
    expect(await page.locator(".guide-explain").innerText()).toBe(
      [
        "It adds an entry that notifies this app to each agent's hook settings file. The original stays next to it as a backup (.bak-…), and other hooks are left alone.",
        "~/.claude/settings.json",
        "~/.codex/hooks.json",
        "~/.gemini/config/hooks.json",
        "Events only go to this computer (127.0.0.1). You can remove the hooks any time: tray icon → Agent hooks.",
      ].join("\n"),
    );
    await link.click();
    await page.locator(".guide-explain").waitFor({ state: "detached" });
  });
});

describe("setup guide inside the program", () => {
  const notOnboarded = (over = {}) =>
    status({
      onboarded: false,
      hooksInstalled: false,
      claudeDetected: false,
      seenAgents: [],
      agents: [
        { agent: "codex", detected: true, installed: false, needsTrust: false },
        { agent: "agy", detected: true, installed: false, needsTrust: false },
      ],
      ...over,
    });

  it("installs one agent at a time, toasts the answer, refetches, and keeps the panel open", async () => {
    const page = await open(inApp({ get_status: notOnboarded(), set_agent_hooks: { hold: true } }, { clock: Date.now() }));
    await page.clock.runFor(100);
    await page.locator(".guide").waitFor();
    expect(await texts(page, ".guide-row")).toEqual(["Codex\n연결", "agy (Antigravity)\n연결"]);
    expect(await page.locator(".guide-step").last().innerText()).toContain("먼저 에이전트를 연결해 주세요.");

    // Leaving the panel does not fold it while the guide shows.
    await emit(page, "hover", false);
    await page.clock.runFor(1_000);
    expect(await isOpen(page)).toBe(true);

    await clearCalls(page);
    await page.locator('.guide-row[data-agent="codex"] button').click();
    await expect.poll(() => texts(page, ".guide-row button")).toEqual(["설치 중…", "연결"]);
    expect(await page.locator(".guide-row button").evaluateAll((b) => b.map((x) => (x as HTMLButtonElement).disabled))).toEqual([true, true]);

    // Native code installed it; the report that follows shows Codex connected but not yet approved.
    await page.evaluate((s) => (window.__answers.get_status = s), notOnboarded({ agents: [{ agent: "codex", detected: true, installed: true, needsTrust: true }] }));
    await release(page, "set_agent_hooks", "Codex hooks installed");
    await page.locator(".toast", { hasText: "Codex hooks installed" }).waitFor();
    await expect.poll(() => page.locator(".guide-counter").innerText()).toBe("1/3");
    expect((await calls(page)).map((c) => [c.command, c.args])).toEqual(
      expect.arrayContaining([
        ["set_agent_hooks", { agent: "codex", install: true }],
        ["get_status", {}],
      ]),
    );
    expect((await calls(page, "set_agent_hooks")).length).toBe(1);
    // While the guide shows, the Codex approval is its step, not a banner.
    expect(await page.locator(".banner").count()).toBe(0);
    expect(await page.locator(".guide-step").nth(1).locator(".guide-step-body").innerText()).toBe(
      "Codex에서 승인\nCodex는 새 hook을 한 번 승인해야 실행해요. 터미널에서 codex를 열어 hook을 승인해 주세요. 승인되면 여기 저절로 표시돼요.",
    );
  });

  it("shows a failed install as a toast and keeps the row's button", async () => {
    const page = await open(inApp({ get_status: notOnboarded({ claudeDetected: true }), set_hooks: { reject: "settings.json: not valid JSON" } }));
    await page.locator('.guide-row[data-agent="claude"] button').click();
    await page.locator(".toast", { hasText: "settings.json: not valid JSON" }).waitFor();
    await expect.poll(() => texts(page, '.guide-row[data-agent="claude"] button')).toEqual(["연결"]);
    expect((await calls(page, "set_hooks")).map((c) => c.args)).toEqual([{ install: true }]);
    expect((await calls(page, "get_status")).length).toBeGreaterThanOrEqual(2);
  });

  it("ticks the Codex step by itself on the 5-second recheck, and Later sets onboarded", async () => {
    const T = Date.now();
    const untrusted = notOnboarded({ agents: [{ agent: "codex", detected: true, installed: true, needsTrust: true }] });
    const page = await open(inApp({ get_status: untrusted }, { clock: T }));
    await page.clock.runFor(100);
    await page.locator(".guide").waitFor();
    expect(await page.locator(".guide-counter").innerText()).toBe("1/3");

    await page.evaluate((s) => (window.__answers.get_status = s), { ...untrusted, agents: [{ agent: "codex", detected: true, installed: true, needsTrust: false }] });
    await page.clock.runFor(5_100);
    await expect.poll(() => page.locator(".guide-counter").innerText()).toBe("2/3");
    expect(await page.locator(".guide-step").nth(1).locator(".guide-step-content").innerText()).toBe("승인됐어요.");

    await clearCalls(page);
    await page.evaluate((s) => (window.__answers.get_status = s), { ...untrusted, onboarded: true });
    await page.locator(".guide-finish").click();
    await page.locator(".guide").waitFor({ state: "detached" });
    expect((await calls(page)).map((c) => c.command).filter((c) => c !== "set_layout" && c !== "layout_drawn")).toEqual(["set_onboarded", "get_status"]);
    expect((await calls(page, "set_onboarded"))[0].args).toEqual({ done: true });
  });

  it("comes back when native code clears onboarded", async () => {
    const page = await open(inApp({ get_status: status({ onboarded: true }) }));
    await page.locator(".panel.closed").waitFor();
    await page.evaluate((s) => (window.__answers.get_status = s), notOnboarded());
    await emit(page, "status-changed", null);
    await page.locator(".panel.open .guide").waitFor();
    const layout = await calls(page, "set_layout");
    expect(layout.at(-1)!.args.expanded).toBe(true);
  });
});
