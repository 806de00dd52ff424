// Serves dist/ on a local port and opens the page in Debian's Chromium, in
// the browser preview or with a stand-in for the program's bridge.

import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

// From the module's URL: Node 18 has no import.meta.dirname.
const DIST = fileURLToPath(new URL("../../dist", import.meta.url));
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export const CHROMIUM = process.env.PERIVO_CHROMIUM ?? "/usr/bin/chromium";

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST + sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export async function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, headless: true });
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

// What the stand-in answers, per command; anything else answers null.
// { reject: text } fails the call; { hold: true } keeps it waiting until the
// test calls release().
export interface Answers {
  [command: string]: unknown;
}

declare global {
  interface Window {
    __calls: Call[];
    __answers: Answers;
    __emit: (event: string, payload: unknown) => void;
    __held: Record<string, ((value: unknown) => void)[]>;
    __liveIntervals: () => number;
  }
}

// Counts the page's repeating timers that are still set: a page at rest
// should wake for nothing it does not show.
function countIntervals() {
  const live = new Set<number>();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.setInterval = ((handler: TimerHandler, delay?: number, ...rest: unknown[]) => {
    const id = set(handler, delay, ...rest);
    live.add(id);
    return id;
  }) as typeof window.setInterval;
  window.clearInterval = ((id?: number) => {
    if (id !== undefined) live.delete(id);
    clear(id);
  }) as typeof window.clearInterval;
  window.__liveIntervals = () => live.size;
}

// The same three verbs as the program's bridge; the page cannot tell them apart.
function installBridge({ label, answers }: { label: string; answers: Answers }) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  window.__calls = [];
  window.__answers = answers;
  window.__held = {};
  window.__emit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(JSON.parse(JSON.stringify(payload)));
  };
  Object.defineProperty(window, "perivoBridge", {
    value: Object.freeze({
      label,
      invoke(command: string, args: Record<string, unknown>) {
        window.__calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
        const answer = window.__answers[command];
        if (answer && typeof answer === "object" && "reject" in answer) return Promise.reject((answer as { reject: string }).reject);
        if (answer && typeof answer === "object" && "hold" in answer) {
          return new Promise((resolve) => (window.__held[command] ??= []).push(resolve));
        }
        return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
      },
      listen(event: string, handler: (payload: unknown) => void) {
        const set = listeners.get(event) ?? new Set();
        set.add(handler);
        listeners.set(event, set);
        return () => set.delete(handler);
      },
    }),
  });
}

export interface OpenOptions {
  query?: string;
  // With a bridge the page runs as inside the program.
  bridge?: { label?: string; answers: Answers };
  viewport?: { width: number; height: number };
  screen?: { width: number; height: number };
  // The page's clock starts at this time and stands still until the test moves
  // it (page.clock.runFor). Motion is reduced on such a page: the clock then
  // steps through the page's timers, not through every animation frame.
  clock?: number;
  // Keeps full motion on a page with a fake clock, for a test that counts
  // the animation frames the page asks for.
  fullMotion?: boolean;
}

export async function openPage(browser: Browser, base: string, options: OpenOptions = {}): Promise<{ page: Page; context: BrowserContext }> {
  const viewport = options.viewport ?? { width: 420, height: 900 };
  const context = await browser.newContext({
    viewport,
    screen: options.screen ?? { width: 1600, height: 1000 },
    reducedMotion: options.clock === undefined || options.fullMotion ? "no-preference" : "reduce",
  });
  if (options.clock !== undefined) {
    // Set while no page exists, so the page starts from these settings alone.
    // Set on a live page, a running fake clock could pass the pause time
    // between the two calls on a busy machine, and the pause would fail.
    // Added before the clock, so the clock takes this as the real setTimeout.
    await context.addInitScript(yieldWithoutClamping);
    await context.clock.install({ time: options.clock });
    await context.clock.pauseAt(options.clock);
  }
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  if (options.bridge) {
    if (options.clock === undefined) await page.addInitScript(countIntervals);
    await page.addInitScript(installBridge, { label: options.bridge.label ?? "panel", answers: options.bridge.answers });
  }
  await page.goto(base + (options.query ? `?${options.query}` : ""));
  await page.waitForSelector(".stage, .flow");
  (page as Page & { scriptErrors?: string[] }).scriptErrors = errors;
  return { page, context };
}

// The stopped clock yields to the page with setTimeout(f) after every timer it
// fires. Chromium holds a chain of such timeouts to at least 4 ms each, so a
// long run of the clock took many times its due on a busy machine. A message
// on a channel runs as soon as the page is idle instead. Only the clock sees
// this: the page's own timers are the clock's.
function yieldWithoutClamping() {
  const real = window.setTimeout.bind(window);
  const waiting: (() => void)[] = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => waiting.shift()?.();
  // Its yield names no delay; any timeout with a delay is still a real one.
  window.setTimeout = ((handler: TimerHandler, delay?: number, ...rest: unknown[]) => {
    if (delay === undefined && typeof handler === "function" && rest.length === 0) {
      waiting.push(handler as () => void);
      channel.port2.postMessage(null);
      return 0;
    }
    return real(handler, delay, ...rest);
  }) as typeof window.setTimeout;
}

// Returns once the page has drawn what it was given and run the effects that
// follow a paint: two animation frames and a task. Only for a page on the real
// clock (a stopped fake clock runs no frames).
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done)))));
}

export function pageErrors(page: Page): string[] {
  return (page as Page & { scriptErrors?: string[] }).scriptErrors ?? [];
}

export async function calls(page: Page, command?: string): Promise<Call[]> {
  const all = await page.evaluate(() => window.__calls);
  return command ? all.filter((c) => c.command === command) : all;
}

export async function clearCalls(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.__calls = [];
  });
}

// Answers the oldest held call of the command with the value.
export async function release(page: Page, command: string, value: unknown): Promise<void> {
  await page.evaluate(([c, v]) => window.__held[c as string]?.shift()?.(v), [command, value] as const);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => window.__emit(e as string, p), [event, payload] as const);
}
