// The panel window's view: a rail of session pills at the screen edge that
// opens into the card list while the pointer rests on it (or while pinned,
// or while a request waits for an answer).

import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { CardList, EmptyState, useCardLimit } from "./card-list";
import { errorText, type PageData } from "./data";
import { useFolding } from "./folding";
import { SetupGuide } from "./guide";
import { pickText } from "./lang";
import { usePermissions, useSessions } from "./live-data";
import { usePanelDrag } from "./panel-drag";
import { PanelHeader } from "./panel-header";
import { defaultPanelWidth, epochCounter, guideShowing, layoutAnswerWait, liveSessions, openPanelWidth, railCapacity, statusBanners } from "./panel-logic";
import { useDrawnReport, usePanelSize } from "./panel-size";
import { usePanelStatus } from "./panel-status";
import { RailStrip } from "./rail";
import { StatusBanners } from "./status-banners";
import { Toast, useCommandFailures, useToast } from "./toast";
import { useTooltips } from "./tooltip";

export function PanelView({ data }: { data: PageData }) {
  const sessions = useSessions(data);
  const pending = usePermissions(data);
  const { status, setStatus, refetch } = usePanelStatus(data);
  const { toast, showToast } = useToast();
  useCommandFailures(data, showToast);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const listInnerRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  const live = liveSessions(sessions);
  const pinned = status?.pinned === true;
  const guide = guideShowing(status);
  const drag = usePanelDrag(data, status, setStatus, panelRef);
  const { expanded, expand, collapseRequest } = useFolding(data, () => pinned || drag.dragging.current || guide);
  const open = expanded || pinned || guide || pending.length > 0;
  const side = status?.side === "left" ? "left" : "right";
  const panelWidth = drag.dragWidth ?? status?.width ?? defaultPanelWidth;
  const countEpoch = useMemo(epochCounter, []);
  const epoch = countEpoch(pending);

  // The layout on screen. A new one is laid out unseen until native code has
  // taken its size (its window then holds its pixels until the page has
  // drawn it): shown in the old window, the open panel would be cut to the
  // rail's width, or the rail would stand in a window the open panel's size.
  const [shown, setShown] = useState(open);
  const wanted = useRef(open);
  wanted.current = open;
  const showPlaced = (placed: boolean) => {
    if (placed === wanted.current) setShown(placed);
  };
  // Should the answer never come, the new layout is shown all the same.
  useEffect(() => {
    if (shown === open) return;
    const late = setTimeout(() => setShown(wanted.current), layoutAnswerWait);
    return () => clearTimeout(late);
  }, [shown, open]);
  useDrawnReport(data, shown === open);

  useEffect(
    () =>
      data.onPermissionUnapplied(() =>
        showToast(pickText("That choice couldn't be applied. Please answer in the terminal.", "그 선택은 적용되지 않았어요. 터미널에서 답해 주세요.")),
      ),
    [data],
  );

  // The open panel draws its own tooltips; the rail, narrower than any
  // text, keeps the window's. No answer box is ever under either: the
  // panel is open while a request waits.
  const tooltips = useTooltips(panelRef, ".ab-box", ".card-list", open);
  const cards = useCardLimit(open, live.length, listRef);

  // What the open panel shows above and below the list (banners, the empty
  // state, the toast) changes its height as much as the list does.
  const bodyShape = `${guide} ${live.length === 0} ${toast !== ""} ${statusBanners(status, guide).length}`;
  usePanelSize(
    data,
    { panel: panelRef, body: bodyRef, list: listRef, listInner: listInnerRef },
    open,
    [sessions, pending, status, toast, cards.limit],
    bodyShape,
    () => {
      tooltips.current?.recheck();
      cards.drawMore();
    },
    showPlaced,
  );

  const onPin = () => {
    void data.setPinned(!pinned).then(refetch);
  };

  const onInstall = () => {
    data.setHooks(true).then(
      (text) => {
        showToast(text);
        refetch();
      },
      (error) => showToast(errorText(error)),
    );
  };

  const onFinishGuide = () => {
    void data.setOnboarded(true).then(refetch);
  };

  const tooltip = (isOpen: boolean, text: string) => (isOpen ? { "data-tip": text } : { title: text });
  // The open panel has its open width from its first frame, pressed against
  // the docked edge and clipped by the window until native code has grown it.
  const panelStyle: JSX.CSSProperties = { width: `${openPanelWidth(panelWidth, screen.width)}px` };
  // The layout asked for carries the refs it is measured and watched by;
  // while another is shown, it is laid out unseen.
  const panelProps = (isOpen: boolean) => ({
    class: `panel ${side} ${isOpen ? "open" : "closed"}${isOpen === open && shown !== open ? " measuring" : ""}`,
    ref: isOpen === open ? panelRef : undefined,
    onMouseEnter: expand,
    onMouseLeave: collapseRequest,
  });
  const grip = (isOpen: boolean) => (
    <div class="grip" {...tooltip(isOpen, pickText("Drag to move up or down", "끌어서 위아래로 옮기기"))} onMouseDown={drag.onGripDown}>
      <span class="grip-handle" />
    </div>
  );
  const rail = (
    <div {...panelProps(false)}>
      {grip(false)}
      <RailStrip live={live} capacity={railCapacity(screen.height)} />
    </div>
  );
  const openPanel = (
    <div {...panelProps(true)} style={panelStyle}>
      {grip(true)}
      <div
        class="edge"
        data-tip={pickText("Drag to resize · double-click for the default width", "끌어서 너비 조절 · 두 번 클릭하면 기본 너비")}
        onMouseDown={drag.onEdgeDown}
        onDblClick={drag.onEdgeDouble}
      />
      <div class="panel-body" ref={bodyRef}>
        <PanelHeader live={live} pinned={pinned} onPin={onPin} />
        <StatusBanners status={status} guide={guide} onInstall={onInstall} />
        {!guide && live.length === 0 && <EmptyState />}
        <div class="card-list" ref={listRef} onScroll={cards.drawMore}>
          <div class="card-list-inner" ref={listInnerRef}>
            <CardList
              guide={
                guide && status ? (
                  <SetupGuide
                    status={status}
                    showToast={showToast}
                    refetch={refetch}
                    finish={onFinishGuide}
                    install={(agent) => (agent === "claude" ? data.setHooks(true) : data.setAgentHooks(agent, true))}
                  />
                ) : null
              }
              live={live}
              all={sessions}
              pending={pending}
              limit={cards.limit}
              epoch={epoch}
              data={data}
              showToast={showToast}
            />
          </div>
        </div>
        <Toast text={toast} />
      </div>
    </div>
  );

  return (
    <div class={`stage ${side}`}>
      {(open || shown) && openPanel}
      {(!open || !shown) && rail}
    </div>
  );
}
