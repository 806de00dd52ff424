// The flow window's view: a tab per live session and, for the selected one,
// its main agent and subagents as lanes on a time axis, its log and totals.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { AgentText, isolatedText } from "./agent-text";
import { onTick, prefersReducedMotion, Ticking, useAnimationClock, useNow, useSteppedMotion } from "./clock";
import type { PageData } from "./data";
import {
  agentColor,
  agentName,
  clockText,
  easeOutBack,
  firstIndex,
  formatDuration,
  formatTokens,
  modelColor,
  modelLabel,
  ownSubagents,
  runningSubagents,
  sessionTitle,
  smoothToward,
  statusClass,
  statusText,
  withChildSessions,
  type SmoothMemory,
} from "./format";
import {
  branchDraw,
  dotPop,
  flowGeometry,
  flowTimeRange,
  gridStep,
  gridTimes,
  initialFlowRange,
  laneY,
  lanesHint,
  lanesMoving,
  lastActivityText,
  logNewestFirst,
  mainLaneY,
  newestSeq,
  plotHeight,
  selectFlowSession,
  shownLanes,
  subagentTools,
  waitStart,
  type FlowSelection,
} from "./flow-logic";
import { pickText } from "./lang";
import { useSessions } from "./live-data";
import { liveSessions } from "./panel-logic";
import { Curve, laneShape, type LaneCurve } from "./timeline";
import { Toast, useCommandFailures, useToast } from "./toast";
import type { LogEntry, SessionView, Subagent } from "./types";

const BACKGROUND = "#0b0c0f";
const WAITING = "#f2c14e";
const MERGED = "#6fd08c";

// The count of running subagents on a tab; it follows the clock by itself
// (a subagent counts once it outlives a placeholder).
function TabBadge({ session }: { session: SessionView }) {
  const running = runningSubagents(session, useNow());
  return running > 0 ? <span class="flow-badge running">{running}</span> : null;
}

function FlowTabs({ live, selected, onSelect }: { live: SessionView[]; selected: string; onSelect: (id: string) => void }) {
  useSteppedMotion(live.some((s) => statusClass(s.status) === "waiting"));
  return (
    <div class="flow-tabs" role="tablist" aria-label={pickText("Sessions", "세션")}>
      {live.map((s) => {
        const status = statusClass(s.status);
        const title = `${isolatedText(s.cwd)}\n${isolatedText(modelLabel(s.model))} · ${statusText(s.status)}`;
        return (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={s.id === selected}
            class={`flow-tab ${status}${s.id === selected ? " selected" : ""}`}
            data-session={s.id}
            title={title}
            onClick={() => onSelect(s.id)}
          >
            <span class="flow-dot" />
            {s.agent !== "claude" && <AgentText class="flow-tab-agent" text={agentName(s.agent)} style={{ color: agentColor(s.agent) }} />}
            <AgentText class="flow-tab-project" text={sessionTitle(s)} />
            {status === "waiting" && <span class="flow-badge approve">{pickText("Approve", "승인")}</span>}
            <TabBadge session={s} />
          </button>
        );
      })}
    </div>
  );
}

function turnTime(session: SessionView, now: number): string {
  return statusClass(session.status) !== "idle" && session.turnStartedMs ? formatDuration(now - session.turnStartedMs) : "";
}

function TurnTime({ session }: { session: SessionView }) {
  const time = turnTime(session, useNow());
  if (!time) return null;
  return (
    <span class="flow-turn narrow-hidden" title={pickText("Time in this turn", "이번 턴 경과 시간")}>
      {time}
    </span>
  );
}

function FlowHeader({ session }: { session: SessionView }) {
  const status = statusClass(session.status);
  useSteppedMotion(status === "waiting");
  const activity = lastActivityText(session);
  return (
    <div class="flow-header">
      <AgentText class="flow-project" text={sessionTitle(session)} title={isolatedText(session.cwd)} />
      {session.model && <AgentText class="flow-model" text={modelLabel(session.model)} style={{ color: modelColor(session.model) }} />}
      <span class={`flow-state ${status}`}>
        <span class="flow-dot" />
        {statusText(session.status)}
      </span>
      <TurnTime session={session} />
      <span class="flow-ctx narrow-hidden" title={pickText("Context tokens", "컨텍스트 토큰")}>
        {formatTokens(session.ctxTokens)} ctx
      </span>
      <AgentText class={`flow-activity narrow-hidden${status === "waiting" ? " waiting" : ""}`} text={activity} title={isolatedText(activity)} />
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
  const shown = list.slice(firstIndex(list, scale.left - 1_000));
  return (
    <g>
      {shown.map((t, i) => {
        const grow = scale.reduced ? 1 : easeOutBack((scale.now - t) / dotPop);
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
    if (tau === null || prefersReducedMotion()) return;
    const pulse = () => circle.current?.setAttribute("r", String(7 + 3 * Math.sin(Date.now() / tau)));
    pulse();
    const timer = setInterval(pulse, (2 * Math.PI * tau) / HALO_STEPS);
    return () => clearInterval(timer);
  }, [tau]);
  return <circle ref={circle} class="halo" cx={x} cy={y} r={7} fill={color} opacity={opacity} />;
}

const FLOW_CURVE: LaneCurve = { base: 34, slope: 0.16, min: 6, drawIn: branchDraw };

function SubagentLane({ sub, y, fallback, scale }: { sub: Subagent; y: number; fallback: string; scale: Scale }) {
  const { color, done, sx, ex, c, drawn, merged, lineEnd, branch, merge } = laneShape(sub, y, mainLaneY, fallback, scale, FLOW_CURVE);
  return (
    <g class="lane" opacity={done ? 0.5 : 1}>
      <Curve d={branch} color={color} progress={drawn} width={1.2} opacity={0.55} />
      {drawn >= 1 && lineEnd > sx + c && <line x1={sx + c} y1={y} x2={lineEnd} y2={y} stroke={color} stroke-width={2} />}
      {done && drawn >= 1 && <Curve d={merge} color={MERGED} progress={merged} width={1.2} opacity={0.6} />}
      {done && drawn >= 1 && merged >= 1 && <circle cx={ex} cy={mainLaneY} r={3} fill="none" stroke={MERGED} stroke-width={1.4} />}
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
  const detail = sub.description || sub.lastTool || modelLabel(sub.model);
  return (
    <>
      <div class={`flow-label left${done ? " done" : ""}`} style={{ top: `${y - 16}px`, width: `${geometry.gutter - 34}px` }} title={isolatedText(sub.lastTool)}>
        <AgentText class="flow-label-name" text={sub.agentType} />
        <AgentText class="flow-label-detail" text={detail} />
      </div>
      <div class={`flow-label right${done ? " done" : ""}`} style={{ top: `${y - 10}px`, left: `${geometry.right + 12}px` }}>
        <span class="flow-label-name">{sub.tools}</span>
        {done ? <span class="flow-label-done">✓ {formatDuration((sub.endedMs ?? now) - sub.startedMs)}</span> : <span>{formatDuration(now - sub.startedMs)}</span>}
      </div>
    </>
  );
}

// The plot on its time axis: it follows the clock by itself, once a second,
// and every frame only while something in it draws in.
function FlowLanes({ session: selected, all }: { session: SessionView; all: SessionView[] }) {
  const clockNow = useNow();
  const session = withChildSessions(selected, all, Math.max(clockNow, Date.now()));
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(900);
  const memory = useRef<SmoothMemory>({ value: initialFlowRange, time: 0 });
  const [moving, setMoving] = useState(false);
  const now = Math.max(useAnimationClock(moving, false), clockNow, Date.now());

  useLayoutEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth || 900));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const reduced = prefersReducedMotion();
  const target = flowTimeRange(session, now);
  const span = smoothToward(memory.current, session.id, target, now, reduced);
  const geometry = flowGeometry(width);
  const { gutter: G, right: R } = geometry;
  const left = now - span;
  const x = (t: number) => G + ((R - G) * (t - left)) / span;
  const scale: Scale = { x, left, right: R, now, reduced };
  // Frames start as soon as something moves and stop when nothing does.
  const moves = lanesMoving(session, span, target, now);
  useEffect(() => {
    if (moves !== moving) setMoving(moves);
  });

  const { shown, hidden } = shownLanes(session.subagents ?? [], left);
  const height = plotHeight(shown.length);
  const step = gridStep(span);
  const idle = statusClass(session.status) === "idle";
  const waiting = session.status === "waiting";
  const color = modelColor(session.model);
  const ticks = session.ticks ?? [];
  const mainStart = x(Math.max(left, session.turnStartedMs || ticks[0] || left));
  const mainEnd = idle ? x(Math.min(now, session.lastMs)) : R;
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
            {gridTimes(left, now, step).map((t) => (
              <g key={t}>
                <line x1={x(t)} y1={18} x2={x(t)} y2={height - 10} stroke="#ffffff12" stroke-width={1} />
                <text x={x(t) + 4} y={28} class="flow-grid-label">
                  {clockText(t, step < 60_000)}
                </text>
              </g>
            ))}
          </g>
          <g clip-path="url(#flow-clip)">
            {mainEnd > mainStart && (
              <line class="main-line" x1={mainStart} y1={mainLaneY} x2={mainEnd} y2={mainLaneY} stroke={color} stroke-width={2} opacity={idle ? 0.45 : 0.9} />
            )}
            {waiting && <line class="wait-line" x1={Math.max(G, x(waitStart(session)))} y1={mainLaneY} x2={R} y2={mainLaneY} stroke={WAITING} stroke-width={2} />}
            {shown.map((sub, i) => (
              <SubagentLane key={sub.id} sub={sub} y={laneY(i)} fallback={color} scale={scale} />
            ))}
            <Dots ticks={ticks} y={mainLaneY} color={color} r={2.8} scale={scale} />
            {!idle && (
              <>
                <Halo x={R} y={mainLaneY} color={head} opacity={0.16} tau={waiting ? 160 : null} />
                <circle cx={R} cy={mainLaneY} r={3.5} fill={head} />
              </>
            )}
          </g>
          {shown.length === 0 && (
            <text class="flow-hint" x={G} y={60 + 58 - 9}>
              {lanesHint(hidden)}
            </text>
          )}
        </svg>
        <div class="flow-label left main" style={{ top: "34px", width: `${G - 34}px` }}>
          <span class="flow-label-name">main</span>
          <AgentText class="flow-label-detail" text={modelLabel(session.model)} />
        </div>
        <div class="flow-label right main" style={{ top: "34px", left: `${R + 12}px` }}>
          <span class="flow-label-name">{session.tools}</span>
          {waiting ? <span class="flow-label-wait">{pickText("Waiting for approval", "승인 대기")}</span> : <span>{statusText(session.status)}</span>}
        </div>
        {shown.map((sub, i) => (
          <LaneLabels key={sub.id} sub={sub} y={laneY(i)} geometry={geometry} now={now} />
        ))}
      </div>
    </div>
  );
}

function LogRow({ entry, fresh }: { entry: LogEntry; fresh: boolean }) {
  return (
    // The kind, any text native code sends, goes into an attribute of its
    // own: as a class it met the panel's rules of the same name.
    <div class={`flow-log-row${fresh ? " drop-in" : ""}`} data-kind={entry.kind}>
      <span class="flow-log-time">{clockText(entry.ms, true)}</span>
      <AgentText class={`flow-log-actor${entry.agentId ? " sub" : " main"}`} text={entry.actor} />
      <span class="flow-log-text">{entry.kind === "prompt" ? <>“<AgentText text={entry.text} />”</> : <AgentText text={entry.text} />}</span>
    </div>
  );
}

// Made anew for each session: the entries it already had when first shown
// stay put, later ones drop in.
function SessionLog({ log }: { log: LogEntry[] }) {
  const [known] = useState(() => newestSeq(log));
  const title = pickText("Session log", "세션 로그");
  return (
    <section class="flow-log" aria-label={title}>
      <div class="flow-log-title">{title}</div>
      <div class="flow-log-rows">
        {log.length === 0 ? (
          <div class="flow-log-empty">{pickText("Nothing yet", "아직 기록이 없어요")}</div>
        ) : (
          logNewestFirst(log).map((entry) => <LogRow key={entry.seq} entry={entry} fresh={entry.seq > known} />)
        )}
      </div>
    </section>
  );
}

function FlowFooter({ session }: { session: SessionView }) {
  return <Ticking show={(now) => <FooterText session={session} now={now} />} />;
}

function FooterText({ session, now }: { session: SessionView; now: number }) {
  const extra = subagentTools(session, now);
  return (
    <div class="flow-footer">
      <span>
        <span class="flow-footer-label">main </span>
        {statusText(session.status)}
      </span>
      <span>
        <span class="flow-footer-label">subagents </span>
        {runningSubagents(session, now)}/{ownSubagents(session, now).length}
      </span>
      <span>
        <span class="flow-footer-label">tools </span>
        {session.tools}
        {extra > 0 && ` + ${extra}`}
      </span>
      <span>
        <span class="flow-footer-label">ctx </span>
        {formatTokens(session.ctxTokens)}
      </span>
    </div>
  );
}

function FlowEmpty() {
  return (
    <div class="flow-empty">
      <div class="flow-empty-title">{pickText("No sessions to show", "보여줄 세션이 없어요")}</div>
      <div class="flow-empty-hint">
        {pickText("Run ", "터미널에서 ")}
        <code>claude</code>
        {pickText(" in a terminal and its flow is drawn here.", "를 실행하면 여기에 흐름이 그려져요.")}
      </div>
    </div>
  );
}

export function FlowView({ data }: { data: PageData }) {
  const [chosen, setChosen] = useState<FlowSelection>({ id: "", manual: false });
  const [, setLang] = useState<string | undefined>(undefined);
  const { toast, showToast } = useToast();
  useCommandFailures(data, showToast);

  // The status report first: it sets the language and demo mode the session
  // list is shown in.
  useEffect(() => {
    let alive = true;
    const select = (id: string) => {
      if (alive) setChosen({ id, manual: true });
    };
    void data.fetchStatus().then(async (status) => {
      if (!alive) return;
      if (status) setLang(status.lang);
      const target = await data.flowTarget();
      if (target) select(target);
    });
    const stops = [
      data.onFlowSelect(select),
      data.onStatusChanged(
        () =>
          void data.fetchStatus().then((s) => {
            if (alive && s) setLang(s.lang);
          }),
      ),
    ];
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, [data]);
  const sessions = useSessions(data);

  const live = liveSessions(sessions);
  const selection = selectFlowSession(live, chosen, Date.now());
  // Stored from the newest choice, which a tab, flow_target or "flow-select"
  // may have made since this render.
  const followSelection = () =>
    setChosen((latest) => {
      const next = selectFlowSession(liveNow.current, latest, Date.now());
      return next.id === latest.id && next.manual === latest.manual ? latest : next;
    });
  const liveNow = useRef(live);
  liveNow.current = live;
  useEffect(() => {
    if (selection.id !== chosen.id || selection.manual !== chosen.manual) followSelection();
  });
  // The choice also depends on time (which sessions run subagents): checked
  // every second, drawn again only when it changes.
  useEffect(() => onTick(1_000, followSelection), []);

  const selected = live.find((s) => s.id === selection.id);
  if (!selected) {
    return (
      <div class="flow">
        <FlowEmpty />
        <Toast text={toast} />
      </div>
    );
  }
  return (
    <div class="flow">
      <FlowTabs live={live} selected={selected.id} onSelect={(id) => setChosen({ id, manual: true })} />
      <FlowHeader session={selected} />
      <FlowLanes key={selected.id} session={selected} all={sessions} />
      <SessionLog key={selected.id} log={selected.log ?? []} />
      <FlowFooter session={selected} />
      <Toast text={toast} />
    </div>
  );
}
