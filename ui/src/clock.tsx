// The page's clocks. One shared tick a second re-renders only what shows
// time (a duration, a countdown, a plot on a time axis), each through its own
// small component, so the views around them stay as they are; an animation
// clock runs every frame only while something moves.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";

export type StopTicking = () => void;

export function prefersReducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

interface Tick {
  timer: ReturnType<typeof setInterval>;
  listeners: Set<(now: number) => void>;
}

const ticks = new Map<number, Tick>();

// Calls `listener` with the time every `interval` ms. Every listener of an
// interval shares one timer, so the texts it updates change in the same
// frame and the page wakes once, however many there are.
export function onTick(interval: number, listener: (now: number) => void): StopTicking {
  let tick = ticks.get(interval);
  if (tick === undefined) {
    const listeners = new Set<(now: number) => void>();
    const timer = setInterval(() => {
      const now = Date.now();
      for (const l of [...listeners]) l(now);
    }, interval);
    tick = { timer, listeners };
    ticks.set(interval, tick);
  }
  const entry = (now: number) => listener(now);
  const own = tick;
  own.listeners.add(entry);
  return () => {
    own.listeners.delete(entry);
    if (own.listeners.size === 0 && ticks.get(interval) === own) {
      clearInterval(own.timer);
      ticks.delete(interval);
    }
  };
}

// The time, following the shared tick while `active`. A view whose text
// cannot change with time (no subagent running, nothing counting down)
// passes false and wakes nothing; it reads the time when it renders anyway.
export function useNow(interval = 1_000, active = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    setNow(Date.now());
    return onTick(interval, setNow);
  }, [interval, active]);
  return active ? now : Date.now();
}

// Stepped motion: a working ring turns a quarter every 400 ms and a waiting
// mark blinks every 800 ms. While anything on the page moves, one tick sets
// two variables on the root (--spin-turn 0..3, --blink-on 0 or 1) and the
// style sheet turns them into the ring's angle and the blink, so the page is
// drawn a few times a second: CSS animations, even in steps, are serviced
// every frame. Steps closer than about 350 ms apart would also keep WebKit's
// display link running between them (60 wake-ups a second in both
// processes). Taken from the time, so every page steps together.
export const MOTION_STEP_MS = 400;
let motionUsers = 0;
let stopMotion: StopTicking | undefined;

function showMotionStep(now: number) {
  const step = Math.floor(now / MOTION_STEP_MS);
  const root = globalThis.document?.documentElement.style;
  root?.setProperty("--spin-turn", String(step % 4));
  root?.setProperty("--blink-on", String(Math.floor(step / 2) % 2));
}

export function useSteppedMotion(active: boolean): void {
  useEffect(() => {
    if (!active || prefersReducedMotion()) return undefined;
    if (motionUsers++ === 0) {
      showMotionStep(Date.now());
      stopMotion = onTick(MOTION_STEP_MS, showMotionStep);
    }
    return () => {
      if (--motionUsers === 0) {
        stopMotion?.();
        stopMotion = undefined;
      }
    };
  }, [active]);
}

// A text that shows time: the one thing the tick re-renders.
export function Ticking({ show }: { show: (now: number) => ComponentChildren }) {
  return <>{show(useNow())}</>;
}

function pageVisible(): boolean {
  return globalThis.document?.visibilityState !== "hidden";
}

// Frames only while `active`, the page is shown and motion is welcome: a
// hidden or minimised window costs one render a second (none with
// `everySecond` off, for a view whose own clock already renders it).
export function useAnimationClock(active: boolean, everySecond = true): number {
  const [now, setNow] = useState(() => Date.now());
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const follow = () => setVisible(pageVisible());
    globalThis.document?.addEventListener("visibilitychange", follow);
    return () => globalThis.document?.removeEventListener("visibilitychange", follow);
  }, []);
  const animate = active && visible && !prefersReducedMotion();
  useEffect(() => {
    const stopTicking = everySecond ? onTick(1_000, setNow) : undefined;
    let frame = 0;
    const step = () => {
      setNow(Date.now());
      frame = requestAnimationFrame(step);
    };
    if (animate) frame = requestAnimationFrame(step);
    return () => {
      stopTicking?.();
      cancelAnimationFrame(frame);
    };
  }, [animate, everySecond]);
  return now;
}
