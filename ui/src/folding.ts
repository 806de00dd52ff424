// Whether the panel stands open: it opens while the pointer rests on it and
// when a request arrives, and folds a moment after the pointer left.

import { useEffect, useRef, useState } from "preact/hooks";

import type { PageData } from "./data";
import { collapseDelay } from "./panel-logic";

// `holdOpen` tells whether the panel must stay open anyway (pinned, the
// setup guide, a drag); it is asked when the pointer leaves, so the newest
// one given is used.
export function useFolding(data: PageData, holdOpen: () => boolean) {
  const [expanded, setExpanded] = useState(data.query.get("expanded") === "1");
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hold = useRef(holdOpen);
  hold.current = holdOpen;

  const expand = () => {
    clearTimeout(collapseTimer.current);
    collapseTimer.current = undefined;
    setExpanded(true);
  };

  const collapseRequest = () => {
    if (hold.current()) return;
    if (!data.inApp && data.query.get("expanded") === "1") return;
    clearTimeout(collapseTimer.current);
    collapseTimer.current = setTimeout(() => {
      collapseTimer.current = undefined;
      setExpanded(false);
    }, collapseDelay);
  };

  useEffect(() => {
    const stops = [data.onPermissionRequest(expand), data.onHover((inside) => (inside ? expand() : collapseRequest()))];
    return () => {
      stops.forEach((stop) => stop());
      clearTimeout(collapseTimer.current);
    };
  }, [data]);

  return { expanded, expand, collapseRequest };
}
