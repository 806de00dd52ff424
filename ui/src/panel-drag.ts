// Moving the panel along the screen edge by its grip and changing its width
// by its inner edge. While a drag lasts, native code moves the window once a
// frame; the value is kept when the button is released.

import type { RefObject } from "preact";
import { useRef, useState } from "preact/hooks";

import type { PageData } from "./data";
import { defaultPanelWidth, edgeMaxWidth, edgeWidth, gripPosition, gripTravel } from "./panel-logic";
import type { StatusReport } from "./types";

// Follows the pointer from a press until its release, also outside the
// element pressed: `move` runs at every pointer move, `release` once.
function trackDrag(move: (event: MouseEvent) => void, release: () => void): void {
  const onMove = (event: MouseEvent) => move(event);
  const onUp = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
    release();
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
}

// Sends at most one value per animation frame: the newest when the frame comes.
function frameSender(send: (value: number) => void) {
  let frame = 0;
  return {
    push(value: number) {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = 0;
        send(value);
      });
    },
    cancel() {
      cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}

type SetStatus = (update: (s: StatusReport | null) => StatusReport | null) => void;

export function usePanelDrag(data: PageData, status: StatusReport | null, setStatus: SetStatus, panelRef: RefObject<HTMLElement>) {
  // The width while the edge is dragged, ahead of the report that keeps it.
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const dragging = useRef(false);

  const onGripDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startY = event.screenY;
    const start = status?.vpos ?? 0.5;
    const travel = gripTravel(screen.availHeight, panelRef.current?.getBoundingClientRect().height ?? 200);
    const sender = frameSender((v) => data.setVpos(v, false));
    let position = start;
    dragging.current = true;
    trackDrag(
      (e) => {
        position = gripPosition(start, startY, e.screenY, travel);
        sender.push(position);
      },
      () => {
        sender.cancel();
        dragging.current = false;
        data.setVpos(position, true);
        setStatus((s) => (s ? { ...s, vpos: position } : s));
      },
    );
  };

  const onEdgeDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const startX = event.screenX;
    const start = status?.width ?? defaultPanelWidth;
    const direction = (status?.side ?? "right") === "left" ? 1 : -1;
    const maximum = edgeMaxWidth(screen.availWidth);
    const sender = frameSender((v) => data.setWidth(v, false));
    let width = start;
    dragging.current = true;
    trackDrag(
      (e) => {
        width = edgeWidth(start, direction, startX, e.screenX, maximum);
        setDragWidth(width);
        sender.push(width);
      },
      () => {
        sender.cancel();
        dragging.current = false;
        data.setWidth(width, true);
        setStatus((s) => (s ? { ...s, width } : s));
        setDragWidth(null);
      },
    );
  };

  const onEdgeDouble = (event: MouseEvent) => {
    event.stopPropagation();
    data.setWidth(defaultPanelWidth, true);
    setStatus((s) => (s ? { ...s, width: defaultPanelWidth } : s));
  };

  return { dragWidth, dragging, onGripDown, onEdgeDown, onEdgeDouble };
}
