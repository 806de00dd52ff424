// The panel window's view: a rail of session pills at the screen edge that
// opens into the card list while the pointer rests on it (or while pinned,
// or while a request waits for an answer).

import type { JSX } from "preact";
import { memo } from "preact/compat";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { AgentText, isolatedText } from "./agent-text";
import { ApprovalBox } from "./approval";
import { SetupGuide } from "./guide";
import { Ticking, useNow, useSteppedMotion } from "./clock";
import { errorText, type PageData } from "./data";
import {
  agentColor,
  agentName,
  englishCount,
  formatTokens,
  hasRunningSubagent,
  modelFamily,
  modelLabel,
  projectAbbrev,
  ownSubagents,
  runningCount,
  runningSubagents,
  sessionTitle,
  statusClass,
  statusText,
} from "./format";
import { pageIsEnglish, pickText } from "./lang";
import {
  answerRequest,
  cardBatch,
  cardOrder,
  cardTime,
  codexNeedsTrust,
  collapseDelay,
  defaultPanelWidth,
  edgeMaxWidth,
  edgeWidth,
  envClass,
  envTooltip,
  gripPosition,
  gripTravel,
  guideShowing,
  layoutReporter,
  liveSessions,
  modeChipTooltip,
  morePillTip,
  neededHeight,
  epochCounter,
  firstCardCount,
  openPanelWidth,
  railCapacity,
  railPills,
  requestsFor,
  statusBanners,
  toastController,
  trustRecheckInterval,
  unknownSessionRequests,
  wantsMoreCards,
} from "./panel-logic";
import { usePermissions, useSessions } from "./live-data";
import { MiniTimeline } from "./timeline";
import { attachTooltips, type Tooltips } from "./tooltip";
import type { Decision, PermissionView, SessionView, StatusReport } from "./types";

type AnswerFor = (id: string) => (decision: Decision) => Promise<void>;

function RailStrip({ live, capacity }: { live: SessionView[]; capacity: number }) {
  if (live.length === 0) {
    return (
      <div class="rail">
        <div class="pill empty" title={pickText("No sessions", "세션 없음")}>
          <span class="empty-dot" />
        </div>
      </div>
    );
  }
  const { shown, more, moreWaiting } = railPills(live, capacity);
  return (
    <div class="rail">
      {shown.map((s) => (
        <SessionPill key={s.id} session={s} english={pageIsEnglish()} />
      ))}
      {more > 0 && <MorePill more={more} waiting={moreWaiting} />}
    </div>
  );
}

// The count of the sessions without a place on the rail. A waiting session
// among them gives it the waiting pills' mark, so that no session asking for
// the user is out of sight unannounced.
function MorePill({ more, waiting }: { more: number; waiting: number }) {
  useSteppedMotion(waiting > 0);
  return (
    <div class={`pill more${waiting > 0 ? " waiting" : ""}`} title={morePillTip(more, waiting)}>
      {waiting > 0 && <span class="ring" />}
      <span class="abbrev">+{more}</span>
    </div>
  );
}

// A count of running subagents that shows only while there are some. It
// follows the clock itself: a subagent shows once it outlives a placeholder.
function RunningBadge({ session, class: name }: { session: SessionView; class: string }) {
  const running = runningSubagents(session, useNow(1_000, hasRunningSubagent(session)));
  return running > 0 ? <span class={name}>{running}</span> : null;
}

// Drawn again only when its session's record or the page language changed.
const SessionPill = memo(function SessionPill({ session }: { session: SessionView; english: boolean }) {
  const status = statusClass(session.status);
  useSteppedMotion(status === "working" || status === "waiting");
  return (
    <div class={`pill ${status} ${modelFamily(session.model)}`} title={`${isolatedText(session.project)} · ${statusText(session.status)}`}>
      <span class="ring" />
      <span class="abbrev">{projectAbbrev(session.project)}</span>
      <RunningBadge session={session} class="badge" />
    </div>
  );
});

function PinGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M4 1h4l-.6 3.2L9.5 6.5v1H6.5V11L6 11.5 5.5 11V7.5h-3v-1l2.1-2.3z" fill="currentColor" />
    </svg>
  );
}

function PanelHeader({ live, pinned, onPin }: { live: SessionView[]; pinned: boolean; onPin: () => void }) {
  const working = live.filter((s) => s.status === "working").length;
  const waiting = live.filter((s) => s.status === "waiting").length;
  return (
    <div class="panel-header">
      <span class="logo" />
      <span class="title">{pickText("Agents", "에이전트")}</span>
      <span class="counts">
        {working > 0 && <span class="count working">● {working}</span>}
        {waiting > 0 && <span class="count waiting">⚠ {waiting}</span>}
        <span class="count total">{englishCount(live.length, "session", "sessions")}</span>
      </span>
      <button
        type="button"
        class={`pin${pinned ? " on" : ""}`}
        aria-pressed={pinned}
        data-tip={pinned ? pickText("Unpin (folds when the mouse leaves)", "고정 해제 (마우스를 떼면 접힘)") : pickText("Keep expanded", "항상 펼친 상태로 고정")}
        onClick={onPin}
      >
        <PinGlyph />
      </button>
    </div>
  );
}

function StatusBanners({ status, guide, onInstall }: { status: StatusReport | null; guide: boolean; onInstall: () => void }) {
  const banners = statusBanners(status, guide);
  if (banners.length === 0) return null;
  return (
    <div class="banners">
      {banners.map((b) => (
        <div key={b.id} class={`banner ${b.error ? "error" : "warn"}`} role={b.error ? "alert" : "status"}>
          <span class="banner-text">{b.text}</span>
          {b.install && (
            <button type="button" class="banner-install" onClick={onInstall}>
              {pickText("Install", "설치")}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}

function EmptyState() {
  return (
    <div class="empty-state">
      <div class="empty-title">{pickText("All quiet", "조용하네요")}</div>
      <div class="empty-hint">
        {pickText("Run ", "터미널에서 ")}
        <code>claude</code>
        {pickText(" in a terminal and it shows up here.", "를 실행하면 여기에 바로 나타나요.")}
      </div>
    </div>
  );
}

function UnknownSessionCard({ request, epoch, answerFor }: { request: PermissionView; epoch: number; answerFor: AnswerFor }) {
  return (
    <div class="card waiting unknown">
      <div class="row1">
        <span class="dot" />
        <span class="project">{pickText("Unknown session", "세션 정보 없음")}</span>
      </div>
      <ApprovalBox request={request} further={0} epoch={epoch} onAnswer={answerFor(request.id)} />
    </div>
  );
}

interface SessionCardProps {
  session: SessionView;
  // The sessions started from this one, drawn in its timeline.
  childSessions: SessionView[];
  depth: number;
  last: boolean;
  parent: SessionView | null;
  request: PermissionView | null;
  further: number;
  // Only a card with a request shows the epoch; the others get 0.
  epoch: number;
  answerFor: AnswerFor;
  onClick: (session: SessionView, event: MouseEvent) => void;
  onDismiss: (session: SessionView) => void;
  // The page language, which every text of the card is picked in.
  english: boolean;
}

const sameItems = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// The caller's line shows only its agent and title.
const sameCaller = (a: SessionView | null, b: SessionView | null) =>
  a === b || (a !== null && b !== null && a.agent === b.agent && sessionTitle(a) === sessionTitle(b));

// The sessions' records keep their identity while unchanged (see
// live-data.ts), so a card is drawn again only when something it shows did
// change; the times in it follow the clock on their own.
function sameCard(a: SessionCardProps, b: SessionCardProps): boolean {
  return (
    a.session === b.session &&
    a.request === b.request &&
    a.depth === b.depth &&
    a.last === b.last &&
    a.further === b.further &&
    a.epoch === b.epoch &&
    a.english === b.english &&
    a.answerFor === b.answerFor &&
    a.onClick === b.onClick &&
    a.onDismiss === b.onDismiss &&
    sameCaller(a.parent, b.parent) &&
    sameItems(a.childSessions, b.childSessions)
  );
}

function SubagentCount({ session }: { session: SessionView }) {
  const visible = ownSubagents(session, useNow(1_000, hasRunningSubagent(session)));
  if (visible.length === 0) return null;
  return (
    <span class="stat">
      {runningCount(visible)}/{englishCount(visible.length, "agent", "agents")}
    </span>
  );
}

const SessionCard = memo(function SessionCard(props: SessionCardProps) {
  const { session: s, depth, last, parent, request } = props;
  const renders = useRef(0);
  renders.current += 1;
  const status = statusClass(s.status);
  useSteppedMotion(status === "waiting");
  const color = agentColor(s.agent);
  const mode = s.permissionMode;
  const classes = ["card", status];
  if (depth > 0) classes.push("child");
  if (last) classes.push("last");
  const style: JSX.CSSProperties = depth > 0 ? { "--indent": `${Math.min(depth, 3) * 16}px` } : {};
  // The card's tooltip would tell of a click that the request's box does
  // not pass on, so while there is one it is only on the card's top rows.
  const hint = cardHint();

  return (
    <div
      class={classes.join(" ")}
      style={style}
      data-session={s.id}
      data-renders={renders.current}
      data-tip={request ? undefined : hint}
      onClick={(e) => props.onClick(s, e)}
    >
      <button
        type="button"
        class="dismiss"
        data-tip={pickText("Hide from the list", "목록에서 숨기기")}
        onClick={(e) => {
          e.stopPropagation();
          props.onDismiss(s);
        }}
      >
        ×
      </button>
      <div class="row1" data-tip={request ? hint : undefined}>
        <span class="dot" />
        <AgentText class="agent" text={agentName(s.agent)} style={color ? { color } : undefined} />
        <AgentText class="project" text={sessionTitle(s)} />
        <span class="tag">{statusText(s.status)}</span>
        <span class="time">
          <Ticking show={(now) => cardTime(s, now)} />
        </span>
      </div>
      <div class="row2" data-tip={request ? hint : undefined}>
        {s.model && <AgentText class={`chip model ${modelFamily(s.model)}`} text={modelLabel(s.model)} />}
        {s.env?.label && <AgentText class={`chip env ${envClass(s.env.kind)}`} text={s.env.label} tip={envTooltip(s)} />}
        {mode && mode !== "default" && <AgentText class="chip mode" text={mode} tip={modeChipTooltip(mode)} />}
        <span class="stat">{formatTokens(s.ctxTokens)} ctx</span>
        <span class="stat">{englishCount(s.tools, "tool", "tools")}</span>
        <SubagentCount session={s} />
      </div>
      {s.prompt && (
        <div class="prompt">
          “<AgentText text={s.prompt} />”
        </div>
      )}
      {request ? (
        <ApprovalBox key={request.id} request={request} further={props.further} epoch={props.epoch} onAnswer={props.answerFor(request.id)} />
      ) : s.status === "waiting" ? (
        <div class="waiting-line">
          ⚠ <AgentText text={s.message || "Claude needs your input"} />
        </div>
      ) : s.lastTool ? (
        <div class="last-tool">
          <span class="caret">›</span> <AgentText class="mono" text={s.lastTool} />
        </div>
      ) : null}
      {parent && <CalledFrom parent={parent} />}
      <MiniTimeline session={s} childSessions={props.childSessions} />
    </div>
  );
}, sameCard);

function cardHint(): string {
  return pickText("Click: go to this session's terminal · Ctrl-click: flow view", "클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기");
}

function CalledFrom({ parent }: { parent: SessionView }) {
  const caller = (
    <>
      <AgentText text={agentName(parent.agent)} /> · <AgentText text={sessionTitle(parent)} />
    </>
  );
  return <div class="called-from">{pageIsEnglish() ? <>↳ called from {caller}</> : <>↳ {caller}에서 호출</>}</div>;
}

interface CardListProps {
  guide: JSX.Element | null;
  live: SessionView[];
  all: SessionView[];
  pending: PermissionView[];
  // How many of the sessions' cards are drawn, from the top of the order.
  limit: number;
  epoch: number;
  answerFor: AnswerFor;
  onClick: (session: SessionView, event: MouseEvent) => void;
  onDismiss: (session: SessionView) => void;
}

// The setup guide first, then requests of sessions the panel does not know, then the sessions in
// their order, each with its first request and the count of the others.
function CardList({ guide, live, all, pending, limit, epoch, answerFor, onClick, onDismiss }: CardListProps) {
  const liveById = new Map(live.map((s) => [s.id, s]));
  const childrenOf = new Map<string, SessionView[]>();
  for (const s of all) {
    if (!s.parentId || s.parentId === s.id) continue;
    const list = childrenOf.get(s.parentId);
    if (list) list.push(s);
    else childrenOf.set(s.parentId, [s]);
  }
  return (
    <>
      {guide}
      {unknownSessionRequests(live, pending).map((r) => (
        <UnknownSessionCard key={r.id} request={r} epoch={epoch} answerFor={answerFor} />
      ))}
      {cardOrder(live, pending).slice(0, limit).map(({ session, depth, last }) => {
        const requests = requestsFor(session.id, pending);
        const parent = session.parentId && session.parentId !== session.id ? (liveById.get(session.parentId) ?? null) : null;
        return (
          <SessionCard
            key={session.id}
            session={session}
            childSessions={childrenOf.get(session.id) ?? noChildren}
            depth={depth}
            last={last}
            parent={parent}
            request={requests[0] ?? null}
            further={Math.max(0, requests.length - 1)}
            epoch={requests.length > 0 ? epoch : 0}
            answerFor={answerFor}
            onClick={onClick}
            onDismiss={onDismiss}
            english={pageIsEnglish()}
          />
        );
      })}
    </>
  );
}

const noChildren: SessionView[] = [];

function Toast({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div class="toast" role="status">
      {text}
    </div>
  );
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

export function PanelView({ data }: { data: PageData }) {
  const sessions = useSessions(data);
  const pending = usePermissions(data);
  const [status, setStatus] = useState<StatusReport | null>(null);
  const [expanded, setExpanded] = useState(data.query.get("expanded") === "1");
  const [toast, setToast] = useState("");
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const [cardLimit, setCardLimit] = useState(() => firstCardCount(screen.height));
  const dragging = useRef(false);
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const listInnerRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const tooltips = useRef<Tooltips | null>(null);

  const live = liveSessions(sessions);
  const pinned = status?.pinned === true;
  const guide = guideShowing(status);
  const open = expanded || pinned || guide || pending.length > 0;
  const side = status?.side === "left" ? "left" : "right";
  const panelWidth = dragWidth ?? status?.width ?? defaultPanelWidth;
  const countEpoch = useMemo(epochCounter, []);
  const epoch = countEpoch(pending);
  const needsTrust = codexNeedsTrust(status);

  // Event handlers registered once read the newest values through this.
  const latest = useRef({ pinned, guide, open, status });
  latest.current = { pinned, guide, open, status };

  const toaster = useMemo(() => toastController(setToast), []);
  const showToast = toaster.show;
  const reportLayout = useMemo(() => layoutReporter((e, h) => data.setLayout(e, h)), [data]);

  const storeStatus = () => {
    void data.fetchStatus().then((s) => {
      if (mounted.current && s) setStatus(s);
    });
  };

  const expand = () => {
    clearTimeout(collapseTimer.current);
    collapseTimer.current = undefined;
    setExpanded(true);
  };

  const collapseRequest = () => {
    const { pinned, guide } = latest.current;
    if (pinned || dragging.current || guide) return;
    if (!data.inApp && data.query.get("expanded") === "1") return;
    clearTimeout(collapseTimer.current);
    collapseTimer.current = setTimeout(() => {
      collapseTimer.current = undefined;
      setExpanded(false);
    }, collapseDelay);
  };

  useEffect(() => {
    mounted.current = true;
    storeStatus();
    const stops = [
      data.onStatusChanged(storeStatus),
      data.onPermissionRequest(expand),
      data.onPermissionUnapplied(() =>
        showToast(pickText("That choice couldn't be applied. Please answer in the terminal.", "그 선택은 적용되지 않았어요. 터미널에서 답해 주세요.")),
      ),
      data.onHover((inside) => (inside ? expand() : collapseRequest())),
    ];
    return () => {
      mounted.current = false;
      stops.forEach((stop) => stop());
      clearTimeout(collapseTimer.current);
      toaster.dispose();
    };
  }, [data]);

  // The open panel draws its own tooltips; the rail, narrower than any
  // text, keeps the window's. No answer box is ever under either: the
  // panel is open while a request waits.
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    tooltips.current = attachTooltips(panel, ".ab-box", ".card-list");
    return () => {
      tooltips.current?.dispose();
      tooltips.current = null;
    };
  }, []);

  useEffect(() => {
    if (!needsTrust) return;
    const timer = setInterval(storeStatus, trustRecheckInterval);
    return () => clearInterval(timer);
  }, [needsTrust]);

  // The next batch of cards while what the list draws does not fill the
  // tallest window, or once it is scrolled near the end of what it draws.
  const cardsLeft = useRef(false);
  cardsLeft.current = live.length > cardLimit;
  const drawMoreCards = () => {
    const list = listRef.current;
    if (!list || !cardsLeft.current) return;
    if (wantsMoreCards(list.scrollTop, list.clientHeight, list.scrollHeight, screen.height)) setCardLimit((n) => n + cardBatch);
  };

  const measure = () => {
    const panel = panelRef.current;
    if (!panel) return;
    const list = listRef.current;
    tooltips.current?.recheck();
    reportLayout(latest.current.open, neededHeight(unboundedHeight(panel, bodyRef.current), list?.scrollHeight ?? 0, list?.clientHeight ?? 0));
    drawMoreCards();
  };

  useLayoutEffect(measure, [open, sessions, pending, status, toast, cardLimit]);

  // Folded, the list starts again from the cards the window can show.
  useEffect(() => {
    if (!open) setCardLimit(firstCardCount(screen.height));
  }, [open]);

  // What the open panel shows above and below the list (banners, the empty
  // state, the toast) changes its height as much as the list does.
  const bodyShape = `${guide} ${live.length === 0} ${toast !== ""} ${statusBanners(status, guide).length}`;
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    if (panelRef.current) observer.observe(panelRef.current);
    if (listInnerRef.current) observer.observe(listInnerRef.current);
    for (const child of Array.from(bodyRef.current?.children ?? [])) observer.observe(child);
    return () => observer.disconnect();
  }, [open, bodyShape]);

  const onGripDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startY = event.screenY;
    const start = latest.current.status?.vpos ?? 0.5;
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
    const start = latest.current.status?.width ?? defaultPanelWidth;
    const direction = (latest.current.status?.side ?? "right") === "left" ? 1 : -1;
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

  const onPin = () => {
    void data.setPinned(!pinned).then(storeStatus);
  };

  const onInstall = () => {
    data.setHooks(true).then(
      (text) => {
        showToast(text);
        storeStatus();
      },
      (error) => showToast(errorText(error)),
    );
  };

  const onFinishGuide = () => {
    void data.setOnboarded(true).then(storeStatus);
  };

  const onCardClick = useCallback((session: SessionView, event: MouseEvent) => {
    if (event.detail > 1) return;
    // Ctrl here: most Linux window managers keep Alt-click for moving windows,
    // so it seldom arrives; where it does, it still works.
    if (event.ctrlKey || event.altKey) {
      data.openFlow(session.id).catch((error) => showToast(errorText(error)));
    } else {
      data.focusSession(session.id).then(
        (notice) => {
          if (notice) showToast(notice);
        },
        (error) => showToast(errorText(error)),
      );
    }
  }, [data]);

  const answerFor = useCallback<AnswerFor>((id) => (decision) => answerRequest(data.answerPermission, id, decision, showToast), [data]);
  const onDismiss = useCallback((s: SessionView) => data.dismissSession(s.id), [data]);

  const panelClasses = `panel ${side} ${open ? "open" : "closed"}`;
  const tooltip = (text: string) => (open ? { "data-tip": text } : { title: text });
  // The open panel has its open width from its first frame, pressed against
  // the docked edge and clipped by the window until native code has grown it.
  const panelStyle: JSX.CSSProperties | undefined = open ? { width: `${openPanelWidth(panelWidth, screen.width)}px` } : undefined;

  return (
    <div class={`stage ${side}`}>
      <div ref={panelRef} class={panelClasses} style={panelStyle} onMouseEnter={expand} onMouseLeave={collapseRequest}>
        <div class="grip" {...tooltip(pickText("Drag to move up or down", "끌어서 위아래로 옮기기"))} onMouseDown={onGripDown}>
          <span class="grip-handle" />
        </div>
        {open ? (
          <>
            <div
              class="edge"
              data-tip={pickText("Drag to resize · double-click for the default width", "끌어서 너비 조절 · 두 번 클릭하면 기본 너비")}
              onMouseDown={onEdgeDown}
              onDblClick={onEdgeDouble}
            />
            <div class="panel-body" ref={bodyRef}>
              <PanelHeader live={live} pinned={pinned} onPin={onPin} />
              <StatusBanners status={status} guide={guide} onInstall={onInstall} />
              {!guide && live.length === 0 && <EmptyState />}
              <div class="card-list" ref={listRef} onScroll={drawMoreCards}>
                <div class="card-list-inner" ref={listInnerRef}>
                  <CardList
                    guide={
                      guide && status ? (
                        <SetupGuide
                          status={status}
                          showToast={showToast}
                          refetch={storeStatus}
                          finish={onFinishGuide}
                          install={(agent) => (agent === "claude" ? data.setHooks(true) : data.setAgentHooks(agent, true))}
                        />
                      ) : null
                    }
                    live={live}
                    all={sessions}
                    pending={pending}
                    limit={cardLimit}
                    epoch={epoch}
                    answerFor={answerFor}
                    onClick={onCardClick}
                    onDismiss={onDismiss}
                  />
                </div>
              </div>
              <Toast text={toast} />
            </div>
          </>
        ) : (
          <RailStrip live={live} capacity={railCapacity(screen.height)} />
        )}
      </div>
    </div>
  );
}
