// The flow window's view: a tab per live session and, for the selected one,
// its main agent and subagents as lanes on a time axis, its log and totals.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { AgentText, isolated_text } from "./agent-text";
import { onTick, prefers_reduced_motion, Ticking, use_animation_clock, useNow } from "./clock";
import type { PageData } from "./data";
import {
  agent_color,
  agent_name,
  clock_text,
  ease_out_back,
  first_index,
  format_duration,
  format_tokens,
  model_color,
  model_label,
  own_subagents,
  running_subagents,
  session_title,
  smooth_toward,
  status_class,
  status_text,
  with_child_sessions,
  type SmoothMemory,
} from "./format";
import {
  branch_draw,
  dot_pop,
  flow_geometry,
  flow_time_range,
  grid_step,
  grid_times,
  initial_flow_range,
  lane_y,
  lanes_hint,
  lanes_moving,
  last_activity_text,
  log_newest_first,
  main_lane_y,
  newest_seq,
  plot_height,
  select_flow_session,
  shown_lanes,
  subagent_tools,
  wait_start,
  type FlowSelection,
} from "./flow-logic";
import { pick_text } from "./lang";
import { useSessions } from "./live-data";
import { live_sessions } from "./panel-logic";
import { Curve, lane_shape, type LaneCurve } from "./timeline";
import type { LogEntry, SessionView, Subagent } from "./types";

const BACKGROUND = "#0b0c0f";
const WAITING = "#f2c14e";
const MERGED = "#6fd08c";

// The count of running subagents on a tab; it follows the clock by itself
// (a subagent counts once it outlives a placeholder).
function TabBadge({ session }: { session: SessionView }) {
  const running = running_subagents(session, useNow());
  return running > 0 ? <span class="flow-badge running">{running}</span> : null;
}

function FlowTabs({ live, selected, on_select }: { live: SessionView[]; selected: string; on_select: (id: string) => void }) {
  return (
    <div class="flow-tabs" role="tablist" aria-label={pick_text("세션", "Sessions")}>
      {live.map((s) => {
        const status = status_class(s.status);
        const title = `${isolated_text(s.cwd)}\n${isolated_text(model_label(s.model))} · ${status_text(s.status)}`;
        return (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={s.id === selected}
            class={`flow-tab ${status}${s.id === selected ? " selected" : ""}`}
            data-session={s.id}
            title={title}
            onClick={() => on_select(s.id)}
          >
            <span class="flow-dot" />
            {s.agent !== "claude" && <AgentText class="flow-tab-agent" text={agent_name(s.agent)} style={{ color: agent_color(s.agent) }} />}
            <AgentText class="flow-tab-project" text={session_title(s)} />
            {status === "waiting" && <span class="flow-badge approve">{pick_text("승인", "Approve")}</span>}
            <TabBadge session={s} />
          </button>
        );
      })}
    </div>
  );
}

function turn_time(session: SessionView, now: number): string {
  return status_class(session.status) !== "idle" && session.turnStartedMs ? format_duration(now - session.turnStartedMs) : "";
}

function TurnTime({ session }: { session: SessionView }) {
  const time = turn_time(session, useNow());
  if (!time) return null;
  return (
    <span class="flow-turn narrow-hidden" title={pick_text("이번 턴 경과 시간", "Time in this turn")}>
      {time}
    </span>
  );
}

function FlowHeader({ session }: { session: SessionView }) {
  const status = status_class(session.status);
  const activity = last_activity_text(session);
  return (
    <div class="flow-header">
      <AgentText class="flow-project" text={session_title(session)} title={isolated_text(session.cwd)} />
      {session.model && <AgentText class="flow-model" text={model_label(session.model)} style={{ color: model_color(session.model) }} />}
      <span class={`flow-state ${status}`}>
        <span class="flow-dot" />
        {status_text(session.status)}
      </span>
      <TurnTime session={session} />
      <span class="flow-ctx narrow-hidden" title={pick_text("컨텍스트 토큰", "Context tokens")}>
        {format_tokens(session.ctxTokens)} ctx
      </span>
      <AgentText class={`flow-activity narrow-hidden${status === "waiting" ? " waiting" : ""}`} text={activity} title={isolated_text(activity)} />
    </div>
  );
}

interface Scale {
  x: (t: number) => number;
  left: number;
  right: number;
  now: number;
  reduced: boolean;
}

function Dots({ ticks, y, color, r, scale }: { ticks: number[] | undefined; y: number; color: string; r: number; scale: Scale }) {
  const list = ticks ?? [];
  const shown = list.slice(first_index(list, scale.left - 1_000));
  return (
    <g>
      {shown.map((t, i) => {
        const grow = scale.reduced ? 1 : ease_out_back((scale.now - t) / dot_pop);
        return <circle key={i} cx={scale.x(t)} cy={y} r={Math.max(0, r * grow)} fill={BACKGROUND} stroke={color} stroke-width={1.4} />;
      })}
    </g>
  );
}

// How often a pulsing halo is redrawn per period of its pulse. Every redraw
// repaints the window, which a software-rendered window pays for dearly
// (about 2 % of a core per redraw a second), so only a waiting session's halo
// pulses: four steps a period (about four redraws a second), while it waits
// for the user, which still reads as a blink. A working session's halo
// stands still.
const HALO_STEPS = 4;

// A halo of radius 7 + 3 sin(now / tau), set on the element directly so that
// the pulse never re-renders the view; still under reduced motion.
function Halo({ x, y, color, opacity, tau }: { x: number; y: number; color: string; opacity: number; tau: number | null }) {
  const circle = useRef<SVGCircleElement>(null);
  useEffect(() => {
    if (tau === null || prefers_reduced_motion()) return;
    const pulse = () => circle.current?.setAttribute("r", String(7 + 3 * Math.sin(Date.now() / tau)));
    pulse();
    const timer = setInterval(pulse, (2 * Math.PI * tau) / HALO_STEPS);
    return () => clearInterval(timer);
  }, [tau]);
  return <circle ref={circle} class="halo" cx={x} cy={y} r={7} fill={color} opacity={opacity} />;
}

const FLOW_CURVE: LaneCurve = { base: 34, slope: 0.16, min: 6, draw_in: branch_draw };

function SubagentLane({ sub, y, fallback, scale }: { sub: Subagent; y: number; fallback: string; scale: Scale }) {
  const { color, done, sx, ex, c, drawn, merged, line_end, branch, merge } = lane_shape(sub, y, main_lane_y, fallback, scale, FLOW_CURVE);
  return (
    <g class="lane" opacity={done ? 0.5 : 1}>
      <Curve d={branch} color={color} progress={drawn} width={1.2} opacity={0.55} />
      {drawn >= 1 && line_end > sx + c && <line x1={sx + c} y1={y} x2={line_end} y2={y} stroke={color} stroke-width={2} />}
      {done && drawn >= 1 && <Curve d={merge} color={MERGED} progress={merged} width={1.2} opacity={0.6} />}
      {done && drawn >= 1 && merged >= 1 && <circle cx={ex} cy={main_lane_y} r={3} fill="none" stroke={MERGED} stroke-width={1.4} />}
      <Dots ticks={sub.ticks} y={y} color={color} r={2.6} scale={scale} />
      {!done && drawn >= 1 && (
        <>
          <Halo x={scale.right} y={y} color={color} opacity={0.18} tau={null} />
          <circle cx={scale.right} cy={y} r={3} fill={color} />
        </>
      )}
    </g>
  );
}

function LaneLabels({ sub, y, geometry, now }: { sub: Subagent; y: number; geometry: { gutter: number; right: number }; now: number }) {
  const done = sub.status !== "running";
  const detail = sub.description || sub.lastTool || model_label(sub.model);
  return (
    <>
      <div class={`flow-label left${done ? " done" : ""}`} style={{ top: `${y - 16}px`, width: `${geometry.gutter - 34}px` }} title={isolated_text(sub.lastTool)}>
        <AgentText class="flow-label-name" text={sub.agentType} />
        <AgentText class="flow-label-detail" text={detail} />
      </div>
      <div class={`flow-label right${done ? " done" : ""}`} style={{ top: `${y - 10}px`, left: `${geometry.right + 12}px` }}>
        <span class="flow-label-name">{sub.tools}</span>
        {done ? <span class="flow-label-done">✓ {format_duration((sub.endedMs ?? now) - sub.startedMs)}</span> : <span>{format_duration(now - sub.startedMs)}</span>}
      </div>
    </>
  );
}

// The plot on its time axis: it follows the clock by itself, once a second,
// and every frame only while something in it moves.
function FlowLanes({ session: selected, all }: { session: SessionView; all: SessionView[] }) {
  const clock_now = useNow();
  const session = with_child_sessions(selected, all, Math.max(clock_now, Date.now()));
  const box = useRef<HTMLDivElement>(null);
  const [width, set_width] = useState(900);
  const memory = useRef<SmoothMemory>({ value: initial_flow_range, time: 0 });
  const [moving, set_moving] = useState(false);
  const now = Math.max(use_animation_clock(moving, false), clock_now, Date.now());

  useLayoutEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => set_width(element.clientWidth || 900));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const reduced = prefers_reduced_motion();
  const target = flow_time_range(session, now);
  const span = smooth_toward(memory.current, session.id, target, now, reduced);
  const geometry = flow_geometry(width);
  const { gutter: G, right: R } = geometry;
  const left = now - span;
  const x = (t: number) => G + ((R - G) * (t - left)) / span;
  const scale: Scale = { x, left, right: R, now, reduced };
  // Frames start as soon as something moves and stop when nothing does.
  const moves = lanes_moving(session, span, target, now);
  useEffect(() => {
    if (moves !== moving) set_moving(moves);
  });

  const { shown, hidden } = shown_lanes(session.subagents ?? [], left);
  const height = plot_height(shown.length);
  const step = grid_step(span);
  const idle = status_class(session.status) === "idle";
  const waiting = session.status === "waiting";
  const color = model_color(session.model);
  const ticks = session.ticks ?? [];
  const main_start = x(Math.max(left, session.turnStartedMs || ticks[0] || left));
  const main_end = idle ? x(Math.min(now, session.lastMs)) : R;
  const head = waiting ? WAITING : color;

  return (
    <div class="flow-lanes" ref={box}>
      <div class="flow-plot" style={{ height: `${height}px` }}>
        <svg width={width} height={height}>
          <defs>
            <clipPath id="flow-clip">
              <rect x={G - 6} y={0} width={Math.max(0, R + 12 - (G - 6))} height={height} />
            </clipPath>
          </defs>
          <g class="flow-grid">
            {grid_times(left, now, step).map((t) => (
              <g key={t}>
                <line x1={x(t)} y1={18} x2={x(t)} y2={height - 10} stroke="#ffffff12" stroke-width={1} />
                <text x={x(t) + 4} y={28} class="flow-grid-label">
                  {clock_text(t, step < 60_000)}
                </text>
              </g>
            ))}
          </g>
          <g clip-path="url(#flow-clip)">
            {main_end > main_start && (
              <line class="main-line" x1={main_start} y1={main_lane_y} x2={main_end} y2={main_lane_y} stroke={color} stroke-width={2} opacity={idle ? 0.45 : 0.9} />
            )}
            {waiting && <line class="wait-line" x1={Math.max(G, x(wait_start(session)))} y1={main_lane_y} x2={R} y2={main_lane_y} stroke={WAITING} stroke-width={2} />}
            {shown.map((sub, i) => (
              <SubagentLane key={sub.id} sub={sub} y={lane_y(i)} fallback={color} scale={scale} />
            ))}
            <Dots ticks={ticks} y={main_lane_y} color={color} r={2.8} scale={scale} />
            {!idle && (
              <>
                <Halo x={R} y={main_lane_y} color={head} opacity={0.16} tau={waiting ? 160 : null} />
                <circle cx={R} cy={main_lane_y} r={3.5} fill={head} />
              </>
            )}
          </g>
          {shown.length === 0 && (
            <text class="flow-hint" x={G} y={60 + 58 - 9}>
              {lanes_hint(hidden)}
            </text>
          )}
        </svg>
        <div class="flow-label left main" style={{ top: "34px", width: `${G - 34}px` }}>
          <span class="flow-label-name">main</span>
          <AgentText class="flow-label-detail" text={model_label(session.model)} />
        </div>
        <div class="flow-label right main" style={{ top: "34px", left: `${R + 12}px` }}>
          <span class="flow-label-name">{session.tools}</span>
          {waiting ? <span class="flow-label-wait">{pick_text("승인 대기", "Waiting for approval")}</span> : <span>{status_text(session.status)}</span>}
        </div>
        {shown.map((sub, i) => (
          <LaneLabels key={sub.id} sub={sub} y={lane_y(i)} geometry={geometry} now={now} />
        ))}
      </div>
    </div>
  );
}

function LogRow({ entry, fresh }: { entry: LogEntry; fresh: boolean }) {
  return (
    <div class={`flow-log-row ${entry.kind}${fresh ? " drop-in" : ""}`}>
      <span class="flow-log-time">{clock_text(entry.ms, true)}</span>
      <AgentText class={`flow-log-actor${entry.agentId ? " sub" : " main"}`} text={entry.actor} />
      <span class="flow-log-text">{entry.kind === "prompt" ? <>“<AgentText text={entry.text} />”</> : <AgentText text={entry.text} />}</span>
    </div>
  );
}

// Made anew for each session: the entries it already had when first shown
// stay put, later ones drop in.
function SessionLog({ log }: { log: LogEntry[] }) {
  const [known] = useState(() => newest_seq(log));
  const title = pick_text("세션 로그", "Session log");
  return (
    <section class="flow-log" aria-label={title}>
      <div class="flow-log-title">{title}</div>
      <div class="flow-log-rows">
        {log.length === 0 ? (
          <div class="flow-log-empty">{pick_text("아직 기록이 없어요", "Nothing yet")}</div>
        ) : (
          log_newest_first(log).map((entry) => <LogRow key={entry.seq} entry={entry} fresh={entry.seq > known} />)
        )}
      </div>
    </section>
  );
}

function FlowFooter({ session }: { session: SessionView }) {
  return <Ticking show={(now) => <FooterText session={session} now={now} />} />;
}

function FooterText({ session, now }: { session: SessionView; now: number }) {
  const extra = subagent_tools(session, now);
  return (
    <div class="flow-footer">
      <span>
        <span class="flow-footer-label">main </span>
        {status_text(session.status)}
      </span>
      <span>
        <span class="flow-footer-label">subagents </span>
        {running_subagents(session, now)}/{own_subagents(session, now).length}
      </span>
      <span>
        <span class="flow-footer-label">tools </span>
        {session.tools}
        {extra > 0 && ` + ${extra}`}
      </span>
      <span>
        <span class="flow-footer-label">ctx </span>
        {format_tokens(session.ctxTokens)}
      </span>
    </div>
  );
}

function FlowEmpty() {
  return (
    <div class="flow-empty">
      <div class="flow-empty-title">{pick_text("보여줄 세션이 없어요", "No sessions to show")}</div>
      <div class="flow-empty-hint">
        {pick_text("터미널에서 ", "Run ")}
        <code>claude</code>
        {pick_text("를 실행하면 여기에 흐름이 그려져요.", " in a terminal and its flow is drawn here.")}
      </div>
    </div>
  );
}

export function FlowView({ data }: { data: PageData }) {
  const [chosen, set_chosen] = useState<FlowSelection>({ id: "", manual: false });
  const [, set_lang] = useState<string | undefined>(undefined);

  // The status report first: it sets the language and demo mode the session
  // list is shown in.
  useEffect(() => {
    let alive = true;
    const select = (id: string) => {
      if (alive) set_chosen({ id, manual: true });
    };
    void data.fetch_status().then(async (status) => {
      if (!alive) return;
      if (status) set_lang(status.lang);
      const target = await data.flow_target();
      if (target) select(target);
    });
    const stops = [
      data.on_flow_select(select),
      data.on_status_changed(
        () =>
          void data.fetch_status().then((s) => {
            if (alive && s) set_lang(s.lang);
          }),
      ),
    ];
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, [data]);
  const sessions = useSessions(data);

  const live = live_sessions(sessions);
  const selection = select_flow_session(live, chosen, Date.now());
  // Stored from the newest choice, which a tab, flow_target or "flow-select"
  // may have made since this render.
  const follow_selection = () =>
    set_chosen((latest) => {
      const next = select_flow_session(live_now.current, latest, Date.now());
      return next.id === latest.id && next.manual === latest.manual ? latest : next;
    });
  const live_now = useRef(live);
  live_now.current = live;
  useEffect(() => {
    if (selection.id !== chosen.id || selection.manual !== chosen.manual) follow_selection();
  });
  // The choice also depends on time (which sessions run subagents): checked
  // every second, drawn again only when it changes.
  useEffect(() => onTick(1_000, follow_selection), []);

  const selected = live.find((s) => s.id === selection.id);
  if (!selected) {
    return (
      <div class="flow">
        <FlowEmpty />
      </div>
    );
  }
  return (
    <div class="flow">
      <FlowTabs live={live} selected={selected.id} on_select={(id) => set_chosen({ id, manual: true })} />
      <FlowHeader session={selected} />
      <FlowLanes key={selected.id} session={selected} all={sessions} />
      <SessionLog key={selected.id} log={selected.log ?? []} />
      <FlowFooter session={selected} />
    </div>
  );
}
