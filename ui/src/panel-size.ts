// The panel's window is as tall as what the panel shows: native code gets
// the open state and the height needed after every change of the content
// and whenever a part of it changes size on its own.

import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import type { PageData } from "./data";
import { layoutReporter, neededHeight } from "./panel-logic";

// `panel` is the layout asked for; the others are the open panel's.
export interface PanelParts {
  panel: RefObject<HTMLElement>;
  body: RefObject<HTMLElement>;
  list: RefObject<HTMLElement>;
  listInner: RefObject<HTMLElement>;
}

// The panel's height when nothing bounds it. The open panel is held to the
// window's height, which may still be smaller than what it shows (the first
// run starts with an 80 px window): the bottom of its body's content is
// measured, not its own box, and the list's hidden part is added by the caller.
function unboundedHeight(panel: HTMLElement, body: HTMLElement | null): number {
  const box = panel.getBoundingClientRect();
  if (!body) return box.height;
  const bodyStyle = getComputedStyle(body);
  let bottom = body.getBoundingClientRect().top + parseFloat(bodyStyle.paddingTop);
  for (const child of Array.from(body.children)) {
    bottom = Math.max(bottom, child.getBoundingClientRect().bottom + parseFloat(getComputedStyle(child).marginBottom));
  }
  const tail = parseFloat(bodyStyle.paddingBottom) + parseFloat(getComputedStyle(panel).borderBottomWidth);
  return Math.max(box.height, bottom + tail - box.top);
}

// `changes` are what the panel's content is drawn from: the height is
// measured after each render that changed one. `shape` names what the open
// panel shows above and below the list, whose parts are watched for size
// changes. `measured` runs after every measurement, `placed` with the open
// state once native code has taken it.
export function usePanelSize(
  data: PageData,
  parts: PanelParts,
  open: boolean,
  changes: unknown[],
  shape: string,
  measured: () => void,
  placed: (open: boolean) => void,
) {
  const reportLayout = useMemo(() => layoutReporter((e, h) => data.setLayout(e, h)), [data]);
  // A size change calls the measurement of an earlier render: it reads the newest values through this.
  const latest = useRef({ open, measured, placed });
  latest.current = { open, measured, placed };

  const measure = () => {
    const panel = parts.panel.current;
    if (!panel) return;
    // The open panel's parts stay while the rail is laid out beside it.
    const open = latest.current.open;
    const list = open ? parts.list.current : null;
    reportLayout(
      open,
      neededHeight(unboundedHeight(panel, open ? parts.body.current : null), list?.scrollHeight ?? 0, list?.clientHeight ?? 0),
      (open) => latest.current.placed(open),
    );
    latest.current.measured();
  };

  useLayoutEffect(measure, [open, ...changes]);

  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    if (parts.panel.current) observer.observe(parts.panel.current);
    if (parts.listInner.current) observer.observe(parts.listInner.current);
    for (const child of Array.from(parts.body.current?.children ?? [])) observer.observe(child);
    return () => observer.disconnect();
  }, [open, shape]);
}

function viewportSize() {
  return { width: window.innerWidth, height: window.innerHeight };
}

// One pixel at the page's top-left corner, in the transparent margin above
// the panel: red at 1 or 2 of 255 of opacity (nothing anyone can see). Each
// report of a drawn size turns it to the other, and native code, which gets
// WebKit's frames some time after the page drew them, holds the new size
// back until the window's pixel says that the frame after the report, and
// with it the page at that size, is there. The red of the pixel is the
// tag: what may lie under it (the panel's shadow) is black.
function frameMark(): (tag: 1 | 2) => void {
  const mark = document.createElement("div");
  mark.className = "frame-tag";
  mark.setAttribute("aria-hidden", "true");
  // Placed on the page, which never scrolls, not fixed to the window: a
  // fixed element would be a layer of its own for GL to put together.
  mark.style.cssText = "position:absolute;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.body.appendChild(mark);
  return (tag) => {
    mark.style.background = `rgba(255,0,0,${tag / 255})`;
  };
}

// Tells native code, two frames after the page has drawn at a new window
// size with the layout it asked for (`drawn` true), that it did: the window
// waits for that before it shows the new size. The first size is reported
// too: the window may have taken it before the page was there to see it.
export function useDrawnReport(data: PageData, drawn: boolean) {
  const [size, setSize] = useState(viewportSize);
  const reported = useRef({ width: 0, height: 0 });
  const mark = useMemo(frameMark, []);
  const tag = useRef<1 | 2>(1);
  useEffect(() => {
    const resized = () => setSize(viewportSize());
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  useEffect(() => {
    if (!drawn || (size.width === reported.current.width && size.height === reported.current.height)) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        reported.current = size;
        tag.current = tag.current === 1 ? 2 : 1;
        mark(tag.current);
        data.layoutDrawn(size.width, size.height, tag.current);
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [data, drawn, size]);
}
