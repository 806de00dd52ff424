// The small lane plot under a session card: the main agent on top, each
// recent subagent on a row that branches off it and merges back when done.

import { useEffect, useRef, useState } from "preact/hooks";

import { AgentText, isolated_text } from "./agent-text";
import { prefers_reduced_motion, use_animation_clock, useNow } from "./clock";
import { ease_out_back, ease_out_cubic, first_index, lane_color, model_color, smooth_toward, with_child_sessions, type SmoothMemory } from "./format";
import { mini_timeline_rows } from "./panel-logic";
import type { SessionView, Subagent } from "./types";

const ROW = 15;
const WAITING = "#f2c14e";
const MERGED = "#6fd08c";
const DOT_FILL = "#15171d";
const DRAW_IN = 500;
const POP_IN = 300;
const FRESH = 700;

function latest_activity(session: SessionView): number {
  let at = session.ticks?.at(-1) ?? 0;
  for (const s of session.subagents ?? []) at = Math.max(at, s.endedMs ?? 0, s.ticks?.at(-1) ?? 0);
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
  const shown = ticks.slice(first_index(ticks, scale.start - 500));
  if (shown.length === 0) return null;
  const r = Math.max(0.9, Math.min(rmax, (scale.right - 4) / shown.length / 2.6));
  const stroke = r < 1.5 ? 0.8 : 1.1;
  return (
    <g>
      {shown.map((t, i) => {
        const grow = scale.reduced ? 1 : ease_out_back((scale.now - t) / POP_IN);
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
  draw_in: number;
}

export function lane_shape(sub: Subagent, y: number, main_y: number, fallback: string, scale: Pick<Scale, "x" | "right" | "now" | "reduced">, curve: LaneCurve) {
  const color = lane_color(sub, fallback);
  const done = sub.status !== "running";
  const sx = scale.x(sub.startedMs);
  const ex = done ? scale.x(sub.endedMs ?? scale.now) : scale.right;
  const c = Math.max(curve.min, Math.min(curve.base + (y - main_y) * curve.slope, (ex - sx) / (done ? 2 : 1)));
  return {
    color,
    done,
    sx,
    ex,
    c,
    drawn: scale.reduced ? 1 : ease_out_cubic((scale.now - sub.startedMs) / curve.draw_in),
    merged: scale.reduced ? 1 : ease_out_cubic((scale.now - (sub.endedMs ?? scale.now)) / curve.draw_in),
    line_end: done ? ex - c : scale.right,
    branch: `M${sx},${main_y} C${sx + c / 2},${main_y} ${sx + c / 2},${y} ${sx + c},${y}`,
    merge: `M${ex - c},${y} C${ex - c / 2},${y} ${ex - c / 2},${main_y} ${ex},${main_y}`,
  };
}

const MINI_CURVE: LaneCurve = { base: 8, slope: 0.35, min: 3, draw_in: DRAW_IN };

function SubagentRow({ sub, y, main_y, fallback, scale }: { sub: Subagent; y: number; main_y: number; fallback: string; scale: Scale }) {
  const { color, done, sx, c, drawn, merged, line_end, branch, merge } = lane_shape(sub, y, main_y, fallback, scale, MINI_CURVE);
  return (
    <g opacity={done ? 0.5 : 1}>
      <Curve d={branch} color={color} progress={drawn} width={1.6} />
      {drawn >= 1 && line_end > sx + c && <line x1={sx + c} y1={y} x2={line_end} y2={y} stroke={color} stroke-width={1.6} />}
      {done && drawn >= 1 && <Curve d={merge} color={MERGED} progress={merged} width={1.6} />}
      <Dots ticks={sub.ticks ?? []} y={y} color={color} rmax={1.9} scale={scale} />
      {!done && drawn >= 1 && <circle cx={scale.right} cy={y} r={2.4} fill={color} />}
    </g>
  );
}

// A plot on a time axis: it follows the clock (and, while something in it
// moves, the animation clock) by itself.
export function MiniTimeline({ session: own, child_sessions }: { session: SessionView; child_sessions: SessionView[] }) {
  const clock_now = useNow();
  const wall = Math.max(clock_now, Date.now());
  const session = with_child_sessions(own, child_sessions, wall);
  const { rows, hidden } = mini_timeline_rows(session.subagents ?? [], wall);
  const active = rows.some((r) => r.status === "running") || wall - latest_activity(session) < FRESH;
  const animated_now = use_animation_clock(active, false);
  const now = Math.max(animated_now, clock_now, Date.now());
  const plot = useRef<HTMLDivElement>(null);
  const [plot_width, set_plot_width] = useState(180);
  const memory = useRef<SmoothMemory>({ value: 30_000, time: 0 });

  useEffect(() => {
    const element = plot.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => set_plot_width(element.clientWidth || 180));
    observer.observe(element);
    return () => observer.disconnect();
  }, [rows.length > 0]);

  if (rows.length === 0) return null;

  const reduced = prefers_reduced_motion();
  let start = now - 30_000;
  for (const r of rows) start = Math.min(start, r.startedMs);
  const target = Math.min(300_000, Math.max(30_000, (now - start) * 1.06 + 1_000));
  const width = smooth_toward(memory.current, session.id, target, now, reduced);
  const right = Math.max(24, plot_width - 4);
  const left_time = now - width;
  const x = (t: number) => 4 + ((right - 4) * (t - left_time)) / width;
  const scale: Scale = { x, start: left_time, right, now, reduced };

  const main_y = ROW / 2;
  const idle = session.status !== "working" && session.status !== "waiting";
  const color = model_color(session.model);
  const x1 = x(Math.max(left_time, session.turnStartedMs || 0));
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
            title={isolated_text(r.description || r.lastTool)}
          >
            <AgentText text={r.agentType} />
          </div>
        ))}
      </div>
      <div class="mt-plot" ref={plot}>
        <svg width="100%" height={height}>
          {x2 > x1 && <line x1={x1} y1={main_y} x2={x2} y2={main_y} stroke={color} stroke-width={1.6} opacity={idle ? 0.45 : 0.85} />}
          <Dots ticks={session.ticks ?? []} y={main_y} color={color} rmax={2} scale={scale} />
          {!idle && <circle cx={x2} cy={main_y} r={2.6} fill={session.status === "waiting" ? WAITING : color} />}
          {rows.map((r, i) => (
            <SubagentRow key={r.id} sub={r} y={ROW * (i + 1) + ROW / 2} main_y={main_y} fallback={color} scale={scale} />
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
