// The small lane plot under a session card: the main agent on top, each
// recent subagent on a row that branches off it and merges back when done.

import { useEffect, useRef, useState } from "preact/hooks";

import { AgentText, isolatedText } from "./agent-text";
import { prefersReducedMotion, useAnimationClock, useNow } from "./clock";
import { easeOutBack, easeOutCubic, firstIndex, laneColor, modelColor, smoothToward, withChildSessions, type SmoothMemory } from "./format";
import { miniTimelineRows } from "./panel-logic";
import type { SessionView, Subagent } from "./types";

const ROW = 15;
const WAITING = "#f2c14e";
const MERGED = "#6fd08c";
const DOT_FILL = "#15171d";
const DRAW_IN = 500;
const POP_IN = 300;
const FRESH = 700;

// The newest thing that animates: a tool call's dot popping in, a subagent's
// branch drawing in or its merge drawing back.
function latestActivity(session: SessionView): number {
  let at = session.ticks?.at(-1) ?? 0;
  for (const s of session.subagents ?? []) at = Math.max(at, s.startedMs, s.endedMs ?? 0, s.ticks?.at(-1) ?? 0);
  return at;
}

interface Scale {
  x: (t: number) => number;
  start: number;
  right: number;
  now: number;
  reduced: boolean;
}

function Dots({ ticks, y, color, rmax, scale }: { ticks: number[]; y: number; color: string; rmax: number; scale: Scale }) {
  const shown = ticks.slice(firstIndex(ticks, scale.start - 500));
  if (shown.length === 0) return null;
  const r = Math.max(0.9, Math.min(rmax, (scale.right - 4) / shown.length / 2.6));
  const stroke = r < 1.5 ? 0.8 : 1.1;
  return (
    <g>
      {shown.map((t, i) => {
        const grow = scale.reduced ? 1 : easeOutBack((scale.now - t) / POP_IN);
        return <circle key={i} cx={scale.x(t)} cy={y} r={Math.max(0, r * grow)} fill={DOT_FILL} stroke={color} stroke-width={stroke} />;
      })}
    </g>
  );
}

// A curve that draws itself in: `progress` 0..1 of its length is shown.
export function Curve({ d, color, progress, width, opacity }: { d: string; color: string; progress: number; width: number; opacity?: number }) {
  return (
    <path
      d={d}
      fill="none"
      stroke={color}
      stroke-width={width}
      opacity={opacity}
      pathLength={1}
      stroke-dasharray="1"
      stroke-dashoffset={1 - progress}
    />
  );
}

// How a subagent's lane leaves the main lane and comes back, for both plots:
// the curve's length c grows with the lane's distance from the main lane
// (base + slope per pixel, at least min), never longer than the lane allows.
export interface LaneCurve {
  base: number;
  slope: number;
  min: number;
  drawIn: number;
}

export function laneShape(sub: Subagent, y: number, mainY: number, fallback: string, scale: Pick<Scale, "x" | "right" | "now" | "reduced">, curve: LaneCurve) {
  const color = laneColor(sub, fallback);
  const done = sub.status !== "running";
  const sx = scale.x(sub.startedMs);
  const ex = done ? scale.x(sub.endedMs ?? scale.now) : scale.right;
  const c = Math.max(curve.min, Math.min(curve.base + (y - mainY) * curve.slope, (ex - sx) / (done ? 2 : 1)));
  return {
    color,
    done,
    sx,
    ex,
    c,
    drawn: scale.reduced ? 1 : easeOutCubic((scale.now - sub.startedMs) / curve.drawIn),
    merged: scale.reduced ? 1 : easeOutCubic((scale.now - (sub.endedMs ?? scale.now)) / curve.drawIn),
    lineEnd: done ? ex - c : scale.right,
    branch: `M${sx},${mainY} C${sx + c / 2},${mainY} ${sx + c / 2},${y} ${sx + c},${y}`,
    merge: `M${ex - c},${y} C${ex - c / 2},${y} ${ex - c / 2},${mainY} ${ex},${mainY}`,
  };
}

const MINI_CURVE: LaneCurve = { base: 8, slope: 0.35, min: 3, drawIn: DRAW_IN };

function SubagentRow({ sub, y, mainY, fallback, scale }: { sub: Subagent; y: number; mainY: number; fallback: string; scale: Scale }) {
  const { color, done, sx, c, drawn, merged, lineEnd, branch, merge } = laneShape(sub, y, mainY, fallback, scale, MINI_CURVE);
  return (
    <g opacity={done ? 0.5 : 1}>
      <Curve d={branch} color={color} progress={drawn} width={1.6} />
      {drawn >= 1 && lineEnd > sx + c && <line x1={sx + c} y1={y} x2={lineEnd} y2={y} stroke={color} stroke-width={1.6} />}
      {done && drawn >= 1 && <Curve d={merge} color={MERGED} progress={merged} width={1.6} />}
      <Dots ticks={sub.ticks ?? []} y={y} color={color} rmax={1.9} scale={scale} />
      {!done && drawn >= 1 && <circle cx={scale.right} cy={y} r={2.4} fill={color} />}
    </g>
  );
}

// A plot on a time axis: it follows the clock by itself, and every frame
// while something in it draws in. A running subagent's row only slides with
// the axis, which the second's clock moves.
export function MiniTimeline({ session: own, childSessions }: { session: SessionView; childSessions: SessionView[] }) {
  const clockNow = useNow();
  const wall = Math.max(clockNow, Date.now());
  const session = withChildSessions(own, childSessions, wall);
  const { rows, hidden } = miniTimelineRows(session.subagents ?? [], wall);
  const animatedNow = useAnimationClock(wall - latestActivity(session) < FRESH, false);
  const now = Math.max(animatedNow, clockNow, Date.now());
  const plot = useRef<HTMLDivElement>(null);
  const [plotWidth, setPlotWidth] = useState(180);
  const memory = useRef<SmoothMemory>({ value: 30_000, time: 0 });

  useEffect(() => {
    const element = plot.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPlotWidth(element.clientWidth || 180));
    observer.observe(element);
    return () => observer.disconnect();
  }, [rows.length > 0]);

  if (rows.length === 0) return null;

  const reduced = prefersReducedMotion();
  let start = now - 30_000;
  for (const r of rows) start = Math.min(start, r.startedMs);
  const target = Math.min(300_000, Math.max(30_000, (now - start) * 1.06 + 1_000));
  const width = smoothToward(memory.current, session.id, target, now, reduced);
  const right = Math.max(24, plotWidth - 4);
  const leftTime = now - width;
  const x = (t: number) => 4 + ((right - 4) * (t - leftTime)) / width;
  const scale: Scale = { x, start: leftTime, right, now, reduced };

  const mainY = ROW / 2;
  const idle = session.status !== "working" && session.status !== "waiting";
  const color = modelColor(session.model);
  const x1 = x(Math.max(leftTime, session.turnStartedMs || 0));
  const x2 = idle ? x(Math.min(now, session.lastMs)) : x(now);
  const height = ROW * (rows.length + 1);

  return (
    <div class="mini-timeline">
      <div class="mt-names">
        <div class="mt-name">main</div>
        {rows.map((r) => (
          <div
            key={r.id}
            class={`mt-name${r.external !== undefined ? " external" : ""}${r.status !== "running" ? " done" : ""}`}
            data-tip={isolatedText(r.description || r.lastTool)}
          >
            <AgentText text={r.agentType} />
          </div>
        ))}
      </div>
      <div class="mt-plot" ref={plot}>
        <svg width="100%" height={height}>
          {x2 > x1 && <line x1={x1} y1={mainY} x2={x2} y2={mainY} stroke={color} stroke-width={1.6} opacity={idle ? 0.45 : 0.85} />}
          <Dots ticks={session.ticks ?? []} y={mainY} color={color} rmax={2} scale={scale} />
          {!idle && <circle cx={x2} cy={mainY} r={2.6} fill={session.status === "waiting" ? WAITING : color} />}
          {rows.map((r, i) => (
            <SubagentRow key={r.id} sub={r} y={ROW * (i + 1) + ROW / 2} mainY={mainY} fallback={color} scale={scale} />
          ))}
        </svg>
      </div>
      <div class="mt-counts">
        <div class="mt-count">{session.tools}</div>
        {rows.map((r) => (
          <div key={r.id} class={`mt-count${r.status !== "running" ? " done" : ""}`}>
            {r.status !== "running" ? `✓${r.tools}` : r.tools}
          </div>
        ))}
      </div>
      {hidden > 0 && <div class="mt-hidden">+{hidden}</div>}
    </div>
  );
}
