// The panel's window is as tall as what the panel shows: native code gets
// the open state and the height needed after every change of the content
// and whenever a part of it changes size on its own.

import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";

import type { PageData } from "./data";
import { layoutReporter, neededHeight } from "./panel-logic";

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
// changes. `measured` runs after every measurement.
export function usePanelSize(data: PageData, parts: PanelParts, open: boolean, changes: unknown[], shape: string, measured: () => void) {
  const reportLayout = useMemo(() => layoutReporter((e, h) => data.setLayout(e, h)), [data]);
  // A size change calls the measurement of an earlier render: it reads the newest values through this.
  const latest = useRef({ open, measured });
  latest.current = { open, measured };

  const measure = () => {
    const panel = parts.panel.current;
    if (!panel) return;
    const list = parts.list.current;
    reportLayout(latest.current.open, neededHeight(unboundedHeight(panel, parts.body.current), list?.scrollHeight ?? 0, list?.clientHeight ?? 0));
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
