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

export function useNow(interval = 1_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => onTick(interval, setNow), [interval]);
  return now;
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
