// What every browser test file shares: one browser and one server per file,
// pages closed after each test with their script errors checked, and the
// records the stand-in bridge answers with.

import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";

import { makeSession, makeStatus } from "../../ui/src/test-fixtures";
import type { SessionView, StatusReport } from "../../ui/src/types";

import { launch, openPage, pageErrors, serveDist, type Answers, type OpenOptions } from "./page";

// Registers the file's hooks; the answer opens a page that is closed (and
// checked for uncaught errors) after the test.
export function browserSuite(): (options?: OpenOptions) => Promise<Page> {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let browser: Browser;
  const pages: Page[] = [];

  beforeAll(async () => {
    server = await serveDist();
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    for (const page of pages.splice(0)) {
      expect(pageErrors(page)).toEqual([]);
      await page.context().close();
    }
  });

  return async (options = {}) => {
    const { page } = await openPage(browser, server.url, options);
    // Long enough for a busy machine; a wait that fails still names itself
    // well before the test's own time-out.
    page.setDefaultTimeout(30_000);
    pages.push(page);
    return page;
  };
}

export const texts = (page: Page, selector: string) => page.locator(selector).allInnerTexts();
export const card = (page: Page, id: string) => page.locator(`.card[data-session="${id}"]`);
export const isOpen = (page: Page) => page.locator(".panel").evaluate((p) => p.classList.contains("open"));

export function status(over: Partial<StatusReport> = {}) {
  return makeStatus({
    agents: [
      { agent: "codex", detected: true, installed: false, needsTrust: false },
      { agent: "agy", detected: false, installed: false, needsTrust: false },
    ],
    port: 47321,
    seenAgents: ["claude"],
    demo: false,
    lang: "ko",
    langSetting: "system",
    ...over,
  });
}

// A session as native code sends it, busy for the last half minute.
export function session(id: string, over: Partial<SessionView> = {}) {
  const now = Date.now();
  return makeSession({
    id,
    cwd: `/home/u/${id}`,
    project: id,
    transcript: "",
    lastTool: "Read a.txt",
    tools: 3,
    startedMs: now - 60_000,
    lastMs: now - 1_000,
    turnStartedMs: now - 30_000,
    waitingSinceMs: 0,
    model: "claude-sonnet-5-5",
    ctxTokens: 12_000,
    permissionMode: "default",
    rawPid: 0,
    pid: 0,
    ticks: [],
    term: { program: "", itermSession: "", tty: "", bundleId: "", cmuxSurface: "", cmuxWorkspace: "", cmuxSocket: "", agent: "claude", agentPid: 0, agentEvent: "" },
    ...over,
  });
}

// The page as inside the program: a stand-in bridge answering with these
// (an empty panel and a Korean status unless a test says otherwise).
export function inApp(answers: Answers, over: Partial<OpenOptions> = {}): OpenOptions {
  return { bridge: { answers: { get_status: status(), get_sessions: [], get_permissions: [], ...answers } }, ...over };
}
