// The panel window's view: a rail of session pills at the screen edge that
// opens into the card list while the pointer rests on it (or while pinned,
// or while a request waits for an answer).

import type { JSX } from "preact";
import { memo } from "preact/compat";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { AgentText, isolated_text } from "./agent-text";
import { ApprovalBox } from "./approval";
import { SetupGuide } from "./guide";
import { Ticking, useNow } from "./clock";
import { error_text, type PageData } from "./data";
import {
  agent_color,
  agent_name,
  english_count,
  format_tokens,
  model_family,
  model_label,
  project_abbrev,
  own_subagents,
  running_count,
  running_subagents,
  session_title,
  status_class,
  status_text,
} from "./format";
import { page_is_english, pick_text } from "./lang";
import {
  answer_request,
  card_order,
  card_time,
  codex_needs_trust,
  collapse_delay,
  default_panel_width,
  edge_max_width,
  edge_width,
  env_class,
  env_tooltip,
  grip_position,
  grip_travel,
  guide_showing,
  layout_reporter,
  live_sessions,
  mode_chip_tooltip,
  needed_height,
  epoch_counter,
  open_panel_width,
  rail_capacity,
  rail_pills,
  requests_for,
  status_banners,
  toast_controller,
  trust_recheck_interval,
  unknown_session_requests,
} from "./panel-logic";
import { usePermissions, useSessions } from "./live-data";
import { MiniTimeline } from "./timeline";
import type { Decision, PermissionView, SessionView, StatusReport } from "./types";

type AnswerFor = (id: string) => (decision: Decision) => Promise<void>;

function RailStrip({ live, capacity }: { live: SessionView[]; capacity: number }) {
  if (live.length === 0) {
    return (
      <div class="rail">
        <div class="pill empty" title={pick_text("세션 없음", "No sessions")}>
          <span class="empty-dot" />
        </div>
      </div>
    );
  }
  const { shown, more } = rail_pills(live, capacity);
  return (
    <div class="rail">
      {shown.map((s) => (
        <SessionPill key={s.id} session={s} english={page_is_english()} />
      ))}
      {more > 0 && (
        <div class="pill more" title={pick_text(`세션 ${more}개 더`, `${more} more ${more === 1 ? "session" : "sessions"}`)}>
          +{more}
        </div>
      )}
    </div>
  );
}

// A count of running subagents that shows only while there are some. It
// follows the clock itself: a subagent shows once it outlives a placeholder.
function RunningBadge({ session, class: name }: { session: SessionView; class: string }) {
  const running = running_subagents(session, useNow());
  return running > 0 ? <span class={name}>{running}</span> : null;
}

// Drawn again only when its session's record or the page language changed.
const SessionPill = memo(function SessionPill({ session }: { session: SessionView; english: boolean }) {
  return (
    <div class={`pill ${status_class(session.status)} ${model_family(session.model)}`} title={`${isolated_text(session.project)} · ${status_text(session.status)}`}>
      <span class="ring" />
      <span class="abbrev">{project_abbrev(session.project)}</span>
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

function PanelHeader({ live, pinned, on_pin }: { live: SessionView[]; pinned: boolean; on_pin: () => void }) {
  const working = live.filter((s) => s.status === "working").length;
  const waiting = live.filter((s) => s.status === "waiting").length;
  return (
    <div class="panel-header">
      <span class="logo" />
      <span class="title">{pick_text("에이전트", "Agents")}</span>
      <span class="counts">
        {working > 0 && <span class="count working">● {working}</span>}
        {waiting > 0 && <span class="count waiting">⚠ {waiting}</span>}
        <span class="count total">{english_count(live.length, "session", "sessions")}</span>
      </span>
      <button
        type="button"
        class={`pin${pinned ? " on" : ""}`}
        aria-pressed={pinned}
        title={pinned ? pick_text("고정 해제 (마우스를 떼면 접힘)", "Unpin (folds when the mouse leaves)") : pick_text("항상 펼친 상태로 고정", "Keep expanded")}
        onClick={on_pin}
      >
        <PinGlyph />
      </button>
    </div>
  );
}

function StatusBanners({ status, guide, on_install }: { status: StatusReport | null; guide: boolean; on_install: () => void }) {
  const banners = status_banners(status, guide);
  if (banners.length === 0) return null;
  return (
    <div class="banners">
      {banners.map((b) => (
        <div key={b.id} class={`banner ${b.error ? "error" : "warn"}`} role={b.error ? "alert" : "status"}>
          <span class="banner-text">{b.text}</span>
          {b.install && (
            <button type="button" class="banner-install" onClick={on_install}>
              {pick_text("설치", "Install")}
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
      <div class="empty-title">{pick_text("조용하네요", "All quiet")}</div>
      <div class="empty-hint">
        {pick_text("터미널에서 ", "Run ")}
        <code>claude</code>
        {pick_text("를 실행하면 여기에 바로 나타나요.", " in a terminal and it shows up here.")}
      </div>
    </div>
  );
}

function UnknownSessionCard({ request, epoch, answer_for }: { request: PermissionView; epoch: number; answer_for: AnswerFor }) {
  return (
    <div class="card waiting unknown">
      <div class="row1">
        <span class="dot" />
        <span class="project">{pick_text("세션 정보 없음", "Unknown session")}</span>
      </div>
      <ApprovalBox request={request} further={0} epoch={epoch} onAnswer={answer_for(request.id)} />
    </div>
  );
}

interface SessionCardProps {
  session: SessionView;
  // The sessions started from this one, drawn in its timeline.
  child_sessions: SessionView[];
  depth: number;
  last: boolean;
  parent: SessionView | null;
  request: PermissionView | null;
  further: number;
  // Only a card with a request shows the epoch; the others get 0.
  epoch: number;
  answer_for: AnswerFor;
  on_click: (session: SessionView, event: MouseEvent) => void;
  on_dismiss: (session: SessionView) => void;
  // The page language, which every text of the card is picked in.
  english: boolean;
}

const sameItems = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// The caller's line shows only its agent and title.
const sameCaller = (a: SessionView | null, b: SessionView | null) =>
  a === b || (a !== null && b !== null && a.agent === b.agent && session_title(a) === session_title(b));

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
    a.answer_for === b.answer_for &&
    a.on_click === b.on_click &&
    a.on_dismiss === b.on_dismiss &&
    sameCaller(a.parent, b.parent) &&
    sameItems(a.child_sessions, b.child_sessions)
  );
}

function SubagentCount({ session }: { session: SessionView }) {
  const visible = own_subagents(session, useNow());
  if (visible.length === 0) return null;
  return (
    <span class="stat">
      {running_count(visible)}/{english_count(visible.length, "agent", "agents")}
    </span>
  );
}

const SessionCard = memo(function SessionCard(props: SessionCardProps) {
  const { session: s, depth, last, parent, request } = props;
  const renders = useRef(0);
  renders.current += 1;
  const status = status_class(s.status);
  const color = agent_color(s.agent);
  const mode = s.permissionMode;
  const classes = ["card", status];
  if (depth > 0) classes.push("child");
  if (last) classes.push("last");
  const style: JSX.CSSProperties = depth > 0 ? { "--indent": `${Math.min(depth, 3) * 16}px` } : {};
  // A tooltip on the whole card would stand over the buttons of a request
  // shown in it, so while there is one it is only on the card's top rows.
  const hint = card_hint();

  return (
    <div
      class={classes.join(" ")}
      style={style}
      data-session={s.id}
      data-renders={renders.current}
      title={request ? undefined : hint}
      onClick={(e) => props.on_click(s, e)}
    >
      <button
        type="button"
        class="dismiss"
        title={pick_text("목록에서 숨기기", "Hide from the list")}
        onClick={(e) => {
          e.stopPropagation();
          props.on_dismiss(s);
        }}
      >
        ×
      </button>
      <div class="row1" title={request ? hint : undefined}>
        <span class="dot" />
        <AgentText class="agent" text={agent_name(s.agent)} style={color ? { color } : undefined} />
        <AgentText class="project" text={session_title(s)} />
        <span class="tag">{status_text(s.status)}</span>
        <span class="time">
          <Ticking show={(now) => card_time(s, now)} />
        </span>
      </div>
      <div class="row2" title={request ? hint : undefined}>
        {s.model && <AgentText class={`chip model ${model_family(s.model)}`} text={model_label(s.model)} />}
        {s.env?.label && <AgentText class={`chip env ${env_class(s.env.kind)}`} text={s.env.label} title={env_tooltip(s)} />}
        {mode && mode !== "default" && <AgentText class="chip mode" text={mode} title={mode_chip_tooltip(mode)} />}
        <span class="stat">{format_tokens(s.ctxTokens)} ctx</span>
        <span class="stat">{english_count(s.tools, "tool", "tools")}</span>
        <SubagentCount session={s} />
      </div>
      {s.prompt && (
        <div class="prompt">
          “<AgentText text={s.prompt} />”
        </div>
      )}
      {request ? (
        <ApprovalBox key={request.id} request={request} further={props.further} epoch={props.epoch} onAnswer={props.answer_for(request.id)} />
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
      <MiniTimeline session={s} child_sessions={props.child_sessions} />
    </div>
  );
}, sameCard);

function card_hint(): string {
  return pick_text("클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기", "Click: go to this session's terminal · Ctrl-click: flow view");
}

function CalledFrom({ parent }: { parent: SessionView }) {
  const caller = (
    <>
      <AgentText text={agent_name(parent.agent)} /> · <AgentText text={session_title(parent)} />
    </>
  );
  return <div class="called-from">{page_is_english() ? <>↳ called from {caller}</> : <>↳ {caller}에서 호출</>}</div>;
}

interface CardListProps {
  guide: JSX.Element | null;
  live: SessionView[];
  all: SessionView[];
  pending: PermissionView[];
  epoch: number;
  answer_for: AnswerFor;
  on_click: (session: SessionView, event: MouseEvent) => void;
  on_dismiss: (session: SessionView) => void;
}

// The setup guide first, then requests of sessions the panel does not know, then the sessions in
// their order, each with its first request and the count of the others.
function CardList({ guide, live, all, pending, epoch, answer_for, on_click, on_dismiss }: CardListProps) {
  const live_by_id = new Map(live.map((s) => [s.id, s]));
  const children_of = new Map<string, SessionView[]>();
  for (const s of all) {
    if (!s.parentId || s.parentId === s.id) continue;
    const list = children_of.get(s.parentId);
    if (list) list.push(s);
    else children_of.set(s.parentId, [s]);
  }
  return (
    <>
      {guide}
      {unknown_session_requests(live, pending).map((r) => (
        <UnknownSessionCard key={r.id} request={r} epoch={epoch} answer_for={answer_for} />
      ))}
      {card_order(live, pending).map(({ session, depth, last }) => {
        const requests = requests_for(session.id, pending);
        const parent = session.parentId && session.parentId !== session.id ? (live_by_id.get(session.parentId) ?? null) : null;
        return (
          <SessionCard
            key={session.id}
            session={session}
            child_sessions={children_of.get(session.id) ?? no_children}
            depth={depth}
            last={last}
            parent={parent}
            request={requests[0] ?? null}
            further={Math.max(0, requests.length - 1)}
            epoch={requests.length > 0 ? epoch : 0}
            answer_for={answer_for}
            on_click={on_click}
            on_dismiss={on_dismiss}
            english={page_is_english()}
          />
        );
      })}
    </>
  );
}

const no_children: SessionView[] = [];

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
function unbounded_height(panel: HTMLElement, body: HTMLElement | null): number {
  const box = panel.getBoundingClientRect();
  if (!body) return box.height;
  const body_style = getComputedStyle(body);
  let bottom = body.getBoundingClientRect().top + parseFloat(body_style.paddingTop);
  for (const child of Array.from(body.children)) {
    bottom = Math.max(bottom, child.getBoundingClientRect().bottom + parseFloat(getComputedStyle(child).marginBottom));
  }
  const tail = parseFloat(body_style.paddingBottom) + parseFloat(getComputedStyle(panel).borderBottomWidth);
  return Math.max(box.height, bottom + tail - box.top);
}

// Follows the pointer from a press until its release, also outside the
// element pressed: `move` runs at every pointer move, `release` once.
function track_drag(move: (event: MouseEvent) => void, release: () => void): void {
  const on_move = (event: MouseEvent) => move(event);
  const on_up = () => {
    window.removeEventListener("mousemove", on_move);
    window.removeEventListener("mouseup", on_up);
    release();
  };
  window.addEventListener("mousemove", on_move);
  window.addEventListener("mouseup", on_up);
}

// Sends at most one value per animation frame: the newest when the frame comes.
function frame_sender(send: (value: number) => void) {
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
  const [status, set_status] = useState<StatusReport | null>(null);
  const [expanded, set_expanded] = useState(data.query.get("expanded") === "1");
  const [toast, set_toast] = useState("");
  const [drag_width, set_drag_width] = useState<number | null>(null);
  const dragging = useRef(false);
  const collapse_timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);
  const panel_ref = useRef<HTMLDivElement>(null);
  const list_ref = useRef<HTMLDivElement>(null);
  const list_inner_ref = useRef<HTMLDivElement>(null);
  const body_ref = useRef<HTMLDivElement>(null);

  const live = live_sessions(sessions);
  const pinned = status?.pinned === true;
  const guide = guide_showing(status);
  const open = expanded || pinned || guide || pending.length > 0;
  const side = status?.side === "left" ? "left" : "right";
  const panel_width = drag_width ?? status?.width ?? default_panel_width;
  const count_epoch = useMemo(epoch_counter, []);
  const epoch = count_epoch(pending);
  const needs_trust = codex_needs_trust(status);

  // Event handlers registered once read the newest values through this.
  const latest = useRef({ pinned, guide, open, status });
  latest.current = { pinned, guide, open, status };

  const toaster = useMemo(() => toast_controller(set_toast), []);
  const show_toast = toaster.show;
  const report_layout = useMemo(() => layout_reporter((e, h) => data.set_layout(e, h)), [data]);

  const store_status = () => {
    void data.fetch_status().then((s) => {
      if (mounted.current && s) set_status(s);
    });
  };

  const expand = () => {
    clearTimeout(collapse_timer.current);
    collapse_timer.current = undefined;
    set_expanded(true);
  };

  const collapse_request = () => {
    const { pinned, guide } = latest.current;
    if (pinned || dragging.current || guide) return;
    if (!data.in_app && data.query.get("expanded") === "1") return;
    clearTimeout(collapse_timer.current);
    collapse_timer.current = setTimeout(() => {
      collapse_timer.current = undefined;
      set_expanded(false);
    }, collapse_delay);
  };

  useEffect(() => {
    mounted.current = true;
    store_status();
    const stops = [
      data.on_status_changed(store_status),
      data.on_permission_request(expand),
      data.on_permission_unapplied(() =>
        show_toast(pick_text("그 선택은 적용되지 않았어요. 터미널에서 답해 주세요.", "That choice couldn't be applied. Please answer in the terminal.")),
      ),
      data.on_hover((inside) => (inside ? expand() : collapse_request())),
    ];
    return () => {
      mounted.current = false;
      stops.forEach((stop) => stop());
      clearTimeout(collapse_timer.current);
      toaster.dispose();
    };
  }, [data]);

  useEffect(() => {
    if (!needs_trust) return;
    const timer = setInterval(store_status, trust_recheck_interval);
    return () => clearInterval(timer);
  }, [needs_trust]);

  const measure = () => {
    const panel = panel_ref.current;
    if (!panel) return;
    const list = list_ref.current;
    report_layout(latest.current.open, needed_height(unbounded_height(panel, body_ref.current), list?.scrollHeight ?? 0, list?.clientHeight ?? 0));
  };

  useLayoutEffect(measure, [open, sessions, pending, status, toast]);

  // What the open panel shows above and below the list (banners, the empty
  // state, the toast) changes its height as much as the list does.
  const body_shape = `${guide} ${live.length === 0} ${toast !== ""} ${status_banners(status, guide).length}`;
  useEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    if (panel_ref.current) observer.observe(panel_ref.current);
    if (list_inner_ref.current) observer.observe(list_inner_ref.current);
    for (const child of Array.from(body_ref.current?.children ?? [])) observer.observe(child);
    return () => observer.disconnect();
  }, [open, body_shape]);

  const on_grip_down = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const start_y = event.screenY;
    const start = latest.current.status?.vpos ?? 0.5;
    const travel = grip_travel(screen.availHeight, panel_ref.current?.getBoundingClientRect().height ?? 200);
    const sender = frame_sender((v) => data.set_vpos(v, false));
    let position = start;
    dragging.current = true;
    track_drag(
      (e) => {
        position = grip_position(start, start_y, e.screenY, travel);
        sender.push(position);
      },
      () => {
        sender.cancel();
        dragging.current = false;
        data.set_vpos(position, true);
        set_status((s) => (s ? { ...s, vpos: position } : s));
      },
    );
  };

  const on_edge_down = (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const start_x = event.screenX;
    const start = latest.current.status?.width ?? default_panel_width;
    const direction = (latest.current.status?.side ?? "right") === "left" ? 1 : -1;
    const maximum = edge_max_width(screen.availWidth);
    const sender = frame_sender((v) => data.set_width(v, false));
    let width = start;
    dragging.current = true;
    track_drag(
      (e) => {
        width = edge_width(start, direction, start_x, e.screenX, maximum);
        set_drag_width(width);
        sender.push(width);
      },
      () => {
        sender.cancel();
        dragging.current = false;
        data.set_width(width, true);
        set_status((s) => (s ? { ...s, width } : s));
        set_drag_width(null);
      },
    );
  };

  const on_edge_double = (event: MouseEvent) => {
    event.stopPropagation();
    data.set_width(default_panel_width, true);
    set_status((s) => (s ? { ...s, width: default_panel_width } : s));
  };

  const on_pin = () => {
    void data.set_pinned(!pinned).then(store_status);
  };

  const on_install = () => {
    data.set_hooks(true).then(
      (text) => {
        show_toast(text);
        store_status();
      },
      (error) => show_toast(error_text(error)),
    );
  };

  const on_finish_guide = () => {
    void data.set_onboarded(true).then(store_status);
  };

  const on_card_click = useCallback((session: SessionView, event: MouseEvent) => {
    if (event.detail > 1) return;
    // Ctrl here: most Linux window managers keep Alt-click for moving windows,
    // so it seldom arrives; where it does, it still works.
    if (event.ctrlKey || event.altKey) {
      data.open_flow(session.id).catch((error) => show_toast(error_text(error)));
    } else {
      data.focus_session(session.id).then(
        (notice) => {
          if (notice) show_toast(notice);
        },
        (error) => show_toast(error_text(error)),
      );
    }
  }, [data]);

  const answer_for = useCallback<AnswerFor>((id) => (decision) => answer_request(data.answer_permission, id, decision, show_toast), [data]);
  const on_dismiss = useCallback((s: SessionView) => data.dismiss_session(s.id), [data]);

  const panel_classes = `panel ${side} ${open ? "open" : "closed"}`;
  // The open panel has its open width from its first frame, pressed against
  // the docked edge and clipped by the window until native code has grown it.
  const panel_style: JSX.CSSProperties | undefined = open ? { width: `${open_panel_width(panel_width, screen.width)}px` } : undefined;

  return (
    <div class={`stage ${side}`}>
      <div ref={panel_ref} class={panel_classes} style={panel_style} onMouseEnter={expand} onMouseLeave={collapse_request}>
        <div class="grip" title={pick_text("끌어서 위아래로 옮기기", "Drag to move up or down")} onMouseDown={on_grip_down}>
          <span class="grip-handle" />
        </div>
        {open ? (
          <>
            <div
              class="edge"
              title={pick_text("끌어서 너비 조절 · 두 번 클릭하면 기본 너비", "Drag to resize · double-click for the default width")}
              onMouseDown={on_edge_down}
              onDblClick={on_edge_double}
            />
            <div class="panel-body" ref={body_ref}>
              <PanelHeader live={live} pinned={pinned} on_pin={on_pin} />
              <StatusBanners status={status} guide={guide} on_install={on_install} />
              {!guide && live.length === 0 && <EmptyState />}
              <div class="card-list" ref={list_ref}>
                <div class="card-list-inner" ref={list_inner_ref}>
                  <CardList
                    guide={
                      guide && status ? (
                        <SetupGuide
                          status={status}
                          show_toast={show_toast}
                          refetch={store_status}
                          finish={on_finish_guide}
                          install={(agent) => (agent === "claude" ? data.set_hooks(true) : data.set_agent_hooks(agent, true))}
                        />
                      ) : null
                    }
                    live={live}
                    all={sessions}
                    pending={pending}
                    epoch={epoch}
                    answer_for={answer_for}
                    on_click={on_card_click}
                    on_dismiss={on_dismiss}
                  />
                </div>
              </div>
              <Toast text={toast} />
            </div>
          </>
        ) : (
          <RailStrip live={live} capacity={rail_capacity(screen.height)} />
        )}
      </div>
    </div>
  );
}
