// The panel page inside a window that native code sizes from what the page
// asks for: what it asks must hold everything it shows, the open panel must
// not be squeezed into the rail's width while the window grows, and a rail
// taller than the screen must keep its grip and every waiting session.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { browserSuite, inApp, session, status } from "./harness";
import { calls, emit, release } from "./page";

const open = browserSuite();

interface Layout {
  expanded: boolean;
  height: number;
}

// Does what native code does with set_layout: the window takes the height
// asked for (and the open or the folded width) until the page asks for
// nothing new. Two animation frames after a resize the page has measured again.
async function followLayout(page: Page): Promise<Layout> {
  let last = "";
  for (let round = 0; round < 10; round++) {
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_layout"));
    const layout = (await calls(page, "set_layout")).at(-1)!.args as unknown as Layout;
    if (JSON.stringify(layout) === last) return layout;
    last = JSON.stringify(layout);
    await page.setViewportSize({ width: layout.expanded ? 372 : 58, height: layout.height });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  throw new Error(`the layout never settled: ${last}`);
}

// The element's box, and whether it lies wholly inside the panel and the window.
async function placed(page: Page, selector: string) {
  return page.evaluate((selector) => {
    const box = document.querySelector(selector)!.getBoundingClientRect();
    const panel = document.querySelector(".panel")!.getBoundingClientRect();
    const inside = box.top >= panel.top && box.bottom <= panel.bottom && box.top >= 0 && box.bottom <= window.innerHeight;
    return { top: box.top, bottom: box.bottom, width: box.width, inside };
  }, selector);
}

describe("a panel that fits its window", () => {
  it("asks for a height that holds the hooks banner and the empty state on the first run's 80 px window", async () => {
    const page = await open(inApp({ get_status: status({ hooksInstalled: false, lang: "en" }) }, { viewport: { width: 58, height: 80 } }));
    await page.waitForSelector(".rail .pill.empty");
    await followLayout(page);
    await emit(page, "hover", true);
    await page.waitForSelector(".panel.open .banner");
    const layout = await followLayout(page);

    expect(layout.expanded).toBe(true);
    expect(await page.locator(".banner-text").innerText()).toBe("Claude Code hooks aren't installed");
    expect(await page.locator(".empty-title").innerText()).toBe("All quiet");
    for (const selector of [".panel-header", ".banner", ".empty-state"]) {
      expect({ selector, ...(await placed(page, selector)) }).toMatchObject({ selector, inside: true });
    }
    // The panel is as tall as what it shows, no taller: the empty state's padding is its last part.
    const panel = await placed(page, ".panel");
    const empty = await placed(page, ".empty-state");
    expect(panel.bottom - empty.bottom).toBeLessThan(16);
  });

  it.each(["right", "left"] as const)("draws the open panel at its open width from its first frame, against the %s edge", async (side) => {
    const page = await open(
      inApp({ get_status: status({ hooksInstalled: false, side, lang: "en" }), get_sessions: [session("a")] }, { viewport: { width: 58, height: 300 } }),
    );
    await page.waitForSelector(".rail .pill");
    // The open panel's box when it is first laid out (unseen until native
    // code has taken its size), before any window resize.
    await page.evaluate(() => {
      const stage = document.querySelector(".stage")!;
      new MutationObserver((_records, observer) => {
        const panel = stage.querySelector(".panel.open");
        if (!panel) return;
        observer.disconnect();
        const box = panel.getBoundingClientRect();
        const banner = document.querySelector(".banner")?.getBoundingClientRect();
        (window as unknown as { __first: object }).__first = { left: box.left, right: box.right, width: box.width, banner: banner?.width ?? 0 };
      }).observe(stage, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await emit(page, "hover", true);
    await page.waitForFunction(() => "__first" in window);
    const first = await page.evaluate(() => (window as unknown as { __first: { left: number; right: number; width: number; banner: number } }).__first);

    expect(first.width).toBe(364);
    if (side === "right") expect(first.right).toBe(58);
    else expect(first.left).toBe(0);
    // The banner is laid out on one wide line, not a letter per line.
    expect(first.banner).toBeGreaterThan(300);
  });

  it("keeps the grip and every waiting session when the rail is taller than the screen, and counts the rest", async () => {
    // 25 sessions, the three waiting ones last; a 1000 px screen holds a window of 920.
    const live = Array.from({ length: 25 }, (_, i) => session(`s${i}`, { status: i >= 22 ? "waiting" : "working" }));
    const page = await open(inApp({ get_status: status({ lang: "en" }), get_sessions: live }, { viewport: { width: 58, height: 920 }, screen: { width: 1600, height: 1000 } }));
    await page.waitForSelector(".rail .pill.more");
    await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_layout"));

    const layout = (await calls(page, "set_layout")).at(-1)!.args as unknown as Layout;
    expect(layout.height).toBeLessThanOrEqual(920);
    expect(await page.locator(".rail .pill.more").innerText()).toBe("+6");
    expect(await page.locator(".rail .pill:not(.more)").count()).toBe(19);
    expect(await page.locator(".rail .pill").first().getAttribute("title")).toBe("s22 · Needs you");
    for (const selector of [".grip", ".pill.waiting:nth-child(1)", ".pill.waiting:nth-child(3)", ".pill.more"]) {
      expect({ selector, ...(await placed(page, selector)) }).toMatchObject({ selector, inside: true });
    }
  });
});

describe("the pill counting the sessions the rail has no place for", () => {
  // 58 sessions on a 1,050 px screen, whose rail holds 21 pills: 20 sessions and the count.
  it.each([
    { lang: "en" as const, waiting: 25, mark: true, tip: "38 more sessions · 5 of them waiting" },
    { lang: "ko" as const, waiting: 25, mark: true, tip: "세션 38개 더 · 그중 5개 확인 필요" },
    { lang: "en" as const, waiting: 20, mark: false, tip: "38 more sessions" },
    { lang: "ko" as const, waiting: 3, mark: false, tip: "세션 38개 더" },
  ])("with $waiting of 58 waiting: the waiting mark $mark, tooltip $tip", async (t) => {
    const live = Array.from({ length: 58 }, (_, i) => session(`s${i}`, { status: i % 2 === 1 && i < 2 * t.waiting ? "waiting" : "working" }));
    const page = await open(inApp({ get_status: status({ lang: t.lang }), get_sessions: live }, { viewport: { width: 58, height: 970 }, screen: { width: 1600, height: 1050 } }));
    const more = page.locator(".rail .pill.more");
    await more.waitFor();
    expect(await more.innerText()).toBe("+38");
    expect(await page.locator(".rail .pill:not(.more)").count()).toBe(20);
    expect(await more.getAttribute("title")).toBe(t.tip);
    expect(await more.evaluate((e) => e.classList.contains("waiting"))).toBe(t.mark);

    // The mark is the waiting pills' own: ring, halo and tint; without it the pill stays grey and dashed.
    const look = (selector: string) =>
      page.evaluate((selector) => {
        const pill = document.querySelector(selector)!;
        const ring = pill.querySelector(".ring");
        const style = getComputedStyle(pill);
        return {
          background: style.backgroundColor,
          border: style.borderTopStyle,
          ring: ring ? { color: getComputedStyle(ring).borderTopColor, width: getComputedStyle(ring).borderTopWidth } : null,
        };
      }, selector);
    if (t.mark) {
      expect(await look(".rail .pill.more")).toEqual(await look(".rail .pill.waiting:not(.more)"));
      expect((await look(".rail .pill.more")).ring?.color).toBe("rgb(242, 193, 78)");
    } else {
      expect(await look(".rail .pill.more")).toMatchObject({ border: "dashed", ring: null });
    }
    expect({ ...(await placed(page, ".pill.more")) }).toMatchObject({ inside: true });
  });
});

describe("a new layout and the window's size", () => {
  it.each(["right", "left"] as const)(
    "keeps the rail on screen until native code has taken the open size, then says it drew there, with its tag (%s edge)",
    async (side) => {
      const page = await open(
        inApp(
          { get_status: status({ hooksInstalled: false, side, lang: "en" }), get_sessions: [session("a")], set_layout: { hold: true } },
          { viewport: { width: 58, height: 300 } },
        ),
      );
      await page.waitForSelector(".rail .pill");
      const drawn = async () => (await calls(page, "layout_drawn")).map((c) => c.args);
      const tag = () => page.evaluate(() => getComputedStyle(document.querySelector(".frame-tag")!).backgroundColor);
      // Its first size is reported too, with the first tag in the corner.
      await expect.poll(drawn).toEqual([{ width: 58, height: 300, tag: 2 }]);
      expect(await tag()).toBe("rgba(255, 0, 0, 0.008)");
      await release(page, "set_layout", null);

      await emit(page, "hover", true);
      await page.waitForFunction(() => window.__calls.some((c) => c.command === "set_layout" && c.args.expanded === true));
      // Asked for, laid out unseen: the rail is what the window shows.
      const shown = () =>
        page.evaluate(() =>
          [...document.querySelectorAll(".panel")].filter((p) => getComputedStyle(p).visibility === "visible").map((p) => p.className),
        );
      expect(await shown()).toEqual([`panel ${side} closed`]);
      const asked = (await calls(page, "set_layout")).at(-1)!.args as unknown as Layout;
      await page.setViewportSize({ width: 372, height: asked.height });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      // Not drawn there yet: the open panel waits for the answer.
      expect(await drawn()).toHaveLength(1);

      await release(page, "set_layout", null);
      await expect.poll(shown).toEqual([`panel ${side} open`]);
      await expect.poll(drawn).toEqual([
        { width: 58, height: 300, tag: 2 },
        { width: 372, height: asked.height, tag: 1 },
      ]);
      expect(await tag()).toBe("rgba(255, 0, 0, 0.004)");
    },
  );
});
