// The open panel's tooltips, drawn by the page (see tooltip-logic.ts for
// why). An element shows one when it has a `data-tip` attribute: after the
// pointer has rested on it for a moment, the text appears in one element of
// the page's body, no wider than the panel, placed inside the panel and clear
// of every answer box.

import type { RefObject } from "preact";
import { useEffect, useRef } from "preact/hooks";

import { intersection, placeTooltip, TIP_MARGIN, type Point, type Rect } from "./tooltip-logic";

// As long as the toolkit's own tooltips take to appear.
export const TOOLTIP_DELAY_MS = 500;

export interface Tooltips {
  // Places the tooltip shown again after the panel's content changed (a
  // box appeared, a card moved), or takes it away when it no longer fits
  // or its element is gone.
  recheck(): void;
  dispose(): void;
}

const TIP_ID = "panel-tooltip";

function rectOf(r: DOMRect): Rect {
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

// `avoid` gives the selector of the parts no tooltip may cover, `clip` the
// scrolling list they may be cut by (only their visible part is avoided).
export function attachTooltips(root: HTMLElement, avoid: string, clip: string): Tooltips {
  const tip = document.createElement("div");
  tip.id = TIP_ID;
  tip.className = "tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.appendChild(tip);

  let anchor: Element | null = null;
  let shownFor: Element | null = null;
  // After a press on an element its tooltip stays away until the pointer
  // moves on to another one, as the toolkit's do.
  let pressed = false;
  let pointer: Point = { x: 0, y: 0 };
  let timer: ReturnType<typeof setTimeout> | undefined;

  const area = (): Rect | null => {
    const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const panel = rectOf(root.getBoundingClientRect());
    const inset = { left: panel.left + TIP_MARGIN, top: panel.top + TIP_MARGIN, right: panel.right - TIP_MARGIN, bottom: panel.bottom - TIP_MARGIN };
    return intersection(inset, view);
  };

  const obstacles = (): Rect[] => {
    const list = root.querySelector(clip);
    const seen = list ? rectOf(list.getBoundingClientRect()) : null;
    const out: Rect[] = [];
    for (const element of Array.from(root.querySelectorAll(avoid))) {
      const r = rectOf(element.getBoundingClientRect());
      const visible = seen ? intersection(r, seen) : r;
      if (visible) out.push(visible);
    }
    return out;
  };

  const hide = () => {
    clearTimeout(timer);
    timer = undefined;
    if (shownFor) shownFor.removeAttribute("aria-describedby");
    shownFor = null;
    tip.hidden = true;
  };

  // Puts the tooltip where it fits, or hides it: true when it is shown.
  const place = (): boolean => {
    const bounds = area();
    if (!bounds || !shownFor) return false;
    tip.style.maxWidth = `${bounds.right - bounds.left}px`;
    const size = tip.getBoundingClientRect();
    const at = placeTooltip({ width: size.width, height: size.height }, pointer, bounds, obstacles());
    if (!at) return false;
    tip.style.left = `${at.x}px`;
    tip.style.top = `${at.y}px`;
    tip.style.visibility = "";
    return true;
  };

  // The element with a tooltip under the pointer now: the page may have
  // changed under a pointer at rest (a box came, a card moved).
  const under = (): Element | null => {
    const hit = document.elementFromPoint(pointer.x, pointer.y)?.closest("[data-tip]") ?? null;
    return hit && root.contains(hit) ? hit : null;
  };

  const show = () => {
    timer = undefined;
    anchor = under();
    const text = anchor?.getAttribute("data-tip") ?? "";
    if (!anchor || text === "") return;
    tip.textContent = text;
    // Measured where it cannot be seen, then placed.
    tip.style.visibility = "hidden";
    tip.style.left = "0px";
    tip.style.top = "0px";
    tip.hidden = false;
    shownFor = anchor;
    if (place()) shownFor.setAttribute("aria-describedby", TIP_ID);
    else hide();
  };

  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(show, TOOLTIP_DELAY_MS);
  };

  // Every pointer move: a new element starts the wait afresh; on the same
  // one the wait restarts while nothing shows (the pointer has not rested
  // yet), and what shows goes when the pointer comes onto it.
  const onPointer = (event: MouseEvent) => {
    pointer = { x: event.clientX, y: event.clientY };
    const target = event.target instanceof Element ? event.target.closest("[data-tip]") : null;
    const next = target && root.contains(target) ? target : null;
    if (next !== anchor) {
      hide();
      anchor = next;
      pressed = false;
      if (anchor) wait();
      return;
    }
    if (shownFor) {
      const r = tip.getBoundingClientRect();
      const m = TIP_MARGIN;
      if (pointer.x >= r.left - m && pointer.x <= r.right + m && pointer.y >= r.top - m && pointer.y <= r.bottom + m) hide();
    }
    if (anchor && !shownFor && !pressed) wait();
  };

  const onLeave = () => {
    hide();
    anchor = null;
    pressed = false;
  };

  const onPress = () => {
    hide();
    pressed = true;
  };

  root.addEventListener("mouseover", onPointer);
  root.addEventListener("mousemove", onPointer);
  root.addEventListener("mouseleave", onLeave);
  root.addEventListener("mousedown", onPress, true);
  root.addEventListener("wheel", onPress, { capture: true, passive: true });
  root.addEventListener("scroll", hide, true);
  window.addEventListener("keydown", hide, true);
  window.addEventListener("blur", onLeave);

  return {
    recheck() {
      if (!shownFor) return;
      if (!shownFor.isConnected || shownFor.getAttribute("data-tip") !== tip.textContent || !place()) hide();
    },
    dispose() {
      hide();
      root.removeEventListener("mouseover", onPointer);
      root.removeEventListener("mousemove", onPointer);
      root.removeEventListener("mouseleave", onLeave);
      root.removeEventListener("mousedown", onPress, true);
      root.removeEventListener("wheel", onPress, { capture: true } as EventListenerOptions);
      root.removeEventListener("scroll", hide, true);
      window.removeEventListener("keydown", hide, true);
      window.removeEventListener("blur", onLeave);
      tip.remove();
    },
  };
}

// The tooltips of the element `root` refers to for as long as it is there.
// `element` names the element `root` holds: the tooltips move with it.
export function useTooltips(root: RefObject<HTMLElement>, avoid: string, clip: string, element: unknown = null): RefObject<Tooltips | null> {
  const tooltips = useRef<Tooltips | null>(null);
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    tooltips.current = attachTooltips(element, avoid, clip);
    return () => {
      tooltips.current?.dispose();
      tooltips.current = null;
    };
  }, [element]);
  return tooltips;
}
