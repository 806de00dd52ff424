// The open panel's tooltips, which the page draws itself: where a pointer
// resting on each part of a card, a request's box or the panel's frame makes
// them appear, measured against the boxes being answered and the panel. The
// page's clock stands still and is moved past the tooltip's delay.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { makeRequest } from "../../ui/src/test-fixtures";
import { TOOLTIP_DELAY_MS } from "../../ui/src/tooltip";
import type { PermissionView, SessionView } from "../../ui/src/types";

import { browserSuite, card, inApp, session, status } from "./harness";
import { emit } from "./page";

const open = browserSuite();

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Seen {
  shown: boolean;
  text: string;
  tip: Box;
  panel: Box;
  // The visible part of every answer box.
  boxes: Box[];
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function seen(page: Page): Promise<Seen> {
  return page.evaluate(() => {
    const plain = (r: DOMRect) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    const tip = document.getElementById("panel-tooltip")!;
    const list = document.querySelector(".card-list")!.getBoundingClientRect();
    const boxes = Array.from(document.querySelectorAll(".ab-box")).flatMap((b) => {
      const r = b.getBoundingClientRect();
      const v = { left: Math.max(r.left, list.left), top: Math.max(r.top, list.top), right: Math.min(r.right, list.right), bottom: Math.min(r.bottom, list.bottom) };
      return v.left < v.right && v.top < v.bottom ? [v] : [];
    });
    return {
      shown: !tip.hidden && getComputedStyle(tip).visibility !== "hidden",
      text: tip.textContent ?? "",
      tip: plain(tip.getBoundingClientRect()),
      panel: plain(document.querySelector(".panel")!.getBoundingClientRect()),
      boxes,
    };
  });
}

// Rests the pointer on a point for the tooltip's delay, after leaving the
// panel so that whatever showed before has gone.
async function restAt(page: Page, x: number, y: number): Promise<Seen> {
  await page.mouse.move(1, 1);
  await page.clock.runFor(50);
  await page.mouse.move(x, y, { steps: 2 });
  await page.clock.runFor(TOOLTIP_DELAY_MS + 100);
  return seen(page);
}

// Whatever shows lies inside the panel, no wider than it, and clear of every box.
function expectInBounds(what: string, s: Seen) {
  if (!s.shown) return;
  expect({ what, inside: s.tip.left >= s.panel.left && s.tip.right <= s.panel.right && s.tip.top >= s.panel.top && s.tip.bottom <= s.panel.bottom }).toEqual({ what, inside: true });
  expect({ what, over: s.boxes.filter((b) => overlaps(s.tip, b)) }).toEqual({ what, over: [] });
}

// A session whose first event was its permission request: nothing known yet
// but its folder, so its card is two short rows over the box.
const fresh: Partial<SessionView> = ({ status: "waiting", model: "", prompt: "", lastTool: "", tools: 0, ctxTokens: 0, turnStartedMs: 0, message: "" });
const rule = "Bash(npm run build -- --config=/home/u/projects/perivo/configs/release-with-debug-info.json --verbose:*)";

function requests(): PermissionView[] {
  return [
    makeRequest("pa", "a", Date.now() - 1_000, { detail: "git push", options: [{ index: 0, label: rule, scope: "This project (just me)" }] }),
    makeRequest("pc", "c", Date.now(), {
      tool: "AskUserQuestion",
      detail: "",
      questions: [{ question: "Which?", multiSelect: false, options: [{ label: "One", description: "the first one" }, { label: "Two" }] }],
    }),
  ];
}

const PARTS = [
  { part: "the first-event card's top row", selector: '.card[data-session="a"] .row1 .project', hint: true },
  { part: "the first-event card's second row", selector: '.card[data-session="a"] .row2', hint: true },
  { part: "the countdown", selector: '.card[data-session="a"] .ab-countdown' },
  { part: "an allow-always option", selector: '.card[data-session="a"] .ab-always' },
  { part: "the option chip of a question", selector: '.card[data-session="c"] .ab-chip[data-tip]' },
  { part: "Skip", selector: '.card[data-session="c"] .ab-skip' },
  { part: "the last tool of a card without a request", selector: '.card[data-session="b"] .last-tool', hint: true },
  { part: "the pin", selector: ".pin" },
  { part: "the grip", selector: ".grip" },
  { part: "the resize edge", selector: ".edge" },
];

describe("tooltips the panel draws", () => {
  it.each([
    { lang: "en" as const, hint: "Click: go to this session's terminal · Ctrl-click: flow view" },
    { lang: "ko" as const, hint: "클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기" },
  ])("never cover a request's box nor reach past the panel, wherever the pointer rests ($lang)", async (t) => {
    const page = await open(
      inApp(
        {
          get_status: status({ lang: t.lang, pinned: true }),
          get_sessions: [session("b"), session("a", fresh), session("c", { status: "waiting" })],
          get_permissions: requests(),
        },
        { clock: Date.now() },
      ),
    );
    await page.clock.runFor(700);
    await page.waitForSelector('.card[data-session="c"] .ab-box:not(.ab-disarmed)');
    // The request came first: its card is the first in the list.
    expect(await page.locator(".card").first().getAttribute("data-session")).toBe("a");

    for (const { part, selector, hint } of PARTS) {
      const target = page.locator(selector).first();
      const want = hint ? t.hint : await target.getAttribute("data-tip");
      const b = (await target.boundingBox())!;
      // Its top, middle and bottom, an inch in from its left.
      for (const y of [b.y + 2, b.y + b.height / 2, b.y + b.height - 2]) {
        const s = await restAt(page, b.x + Math.min(b.width / 2, 40), y);
        expect({ part, y: Math.round(y - b.y), shown: s.shown, text: s.text }).toEqual({ part, y: Math.round(y - b.y), shown: true, text: want });
        expectInBounds(`${part} at ${Math.round(y - b.y)}`, s);
      }
    }
  });

  it("wraps a text wider than the panel inside it", async () => {
    const page = await open(
      inApp({ get_status: status({ lang: "en", pinned: true }), get_sessions: [session("a", fresh)], get_permissions: requests().slice(0, 1) }, { clock: Date.now() }),
    );
    await page.clock.runFor(700);
    const always = card(page, "a").locator(".ab-always");
    await always.waitFor();
    const b = (await always.boundingBox())!;
    const s = await restAt(page, b.x + b.width / 2, b.y + b.height / 2);
    expect(s.text).toBe(`Allow, and don't ask again in: This project (just me)\n${rule}`);
    expect(s.tip.right - s.tip.left).toBeLessThanOrEqual(s.panel.right - s.panel.left - 8);
    // The rule alone is wider than the panel: more lines than the text has.
    expect(s.tip.bottom - s.tip.top).toBeGreaterThan(3 * 14);
    expectInBounds("the wrapped option tooltip", s);
  });

  it("moves off or goes when a box comes up under it, and stays away after a press", async () => {
    const page = await open(inApp({ get_status: status({ lang: "en", pinned: true }), get_sessions: [session("a"), session("b")] }, { clock: Date.now() }));
    await page.clock.runFor(100);
    const row = card(page, "a").locator(".row1 .project");
    await row.waitFor();
    const b = (await row.boundingBox())!;
    const before = await restAt(page, b.x + 10, b.y + b.height / 2);
    expect(before.shown).toBe(true);

    // A request for that card: its box now stands where the tooltip was.
    await emit(page, "permissions", requests().slice(0, 1));
    await page.clock.runFor(100);
    await card(page, "a").locator(".ab-box").waitFor();
    const after = await seen(page);
    if (after.shown) expectInBounds("after the box came", after);
    // Resting on the row (the panel grew around it), it comes back, clear of the box.
    const moved = (await row.boundingBox())!;
    await page.mouse.move(moved.x + 12, moved.y + moved.height / 2);
    await page.clock.runFor(TOOLTIP_DELAY_MS + 100);
    const again = await seen(page);
    expect(again.shown).toBe(true);
    expectInBounds("again", again);

    // A press takes it away until the pointer moves to another part.
    await page.mouse.down();
    await page.mouse.up();
    await page.clock.runFor(TOOLTIP_DELAY_MS + 100);
    expect((await seen(page)).shown).toBe(false);
  });
});
