// Clocks that re-render a view: a plain one for times and countdowns, and an
// animation clock that runs every frame only while something moves.

import { useEffect, useState } from "preact/hooks";

export function prefers_reduced_motion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export function use_clock(interval = 1_000): number {
  const [now, set_now] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), interval);
    return () => clearInterval(timer);
  }, [interval]);
  return now;
}

function page_visible(): boolean {
  return globalThis.document?.visibilityState !== "hidden";
}

// Frames only while `active`, the page is shown and motion is welcome: a
// hidden or minimised window costs one render a second (none with
// `every_second` off, for a view whose own clock already renders it).
export function use_animation_clock(active: boolean, every_second = true): number {
  const [now, set_now] = useState(() => Date.now());
  const [visible, set_visible] = useState(page_visible);
  useEffect(() => {
    const follow = () => set_visible(page_visible());
    globalThis.document?.addEventListener("visibilitychange", follow);
    return () => globalThis.document?.removeEventListener("visibilitychange", follow);
  }, []);
  const animate = active && visible && !prefers_reduced_motion();
  useEffect(() => {
    const timer = every_second ? setInterval(() => set_now(Date.now()), 1_000) : undefined;
    let frame = 0;
    const step = () => {
      set_now(Date.now());
      frame = requestAnimationFrame(step);
    };
    if (animate) frame = requestAnimationFrame(step);
    return () => {
      clearInterval(timer);
      cancelAnimationFrame(frame);
    };
  }, [animate, every_second]);
  return now;
}
