import { afterEach, describe, expect, it, vi } from "vitest";

import { onTick } from "./clock";
import { followList, keepUnchanged } from "./live-data";
import { makeSession } from "./test-fixtures";
import type { SessionView } from "./types";

// As native code sends them: every update parsed anew.
const fresh = <T,>(value: T): T => JSON.parse(JSON.stringify(value));

describe("keepUnchanged", () => {
  const a = makeSession({ id: "a", tools: 1, subagents: [{ id: "x", agentType: "Explore", description: "", status: "running", startedMs: 1, tools: 0, lastTool: "", model: "", ticks: [1, 2] }] });
  const b = makeSession({ id: "b" });

  it.each<[string, (list: SessionView[]) => SessionView[], boolean[]]>([
    ["nothing changed", (l) => l, [true, true]],
    ["a nested value changed", (l) => [{ ...l[0], subagents: [{ ...l[0].subagents[0], ticks: [1, 2, 3] }] }, l[1]], [false, true]],
    ["a field appeared", (l) => [l[0], { ...l[1], endedMs: 5 }], [true, false]],
    ["the order changed", (l) => [l[1], l[0]], [true, true]],
    ["a record is new", (l) => [l[0], { ...l[1], id: "c" }], [true, false]],
  ])("%s: each record kept by identity only while equal", (_what, change, kept) => {
    const previous = [a, b];
    const next = keepUnchanged(previous, fresh(change(previous)));
    expect(next.map((s) => previous.includes(s))).toEqual(kept);
  });

  it("answers the previous list itself when nothing changed, and a new one when a record went", () => {
    const previous = [a, b];
    expect(keepUnchanged(previous, fresh(previous))).toBe(previous);
    const fewer = keepUnchanged(previous, fresh([a]));
    expect(fewer).not.toBe(previous);
    expect(fewer[0]).toBe(a);
  });
});

describe("followList", () => {
  function harness() {
    let answer!: (list: SessionView[] | null) => void;
    const listeners = new Set<(list: SessionView[]) => void>();
    const delivered: SessionView[][] = [];
    const stop = followList(
      () => new Promise<SessionView[] | null>((resolve) => (answer = resolve)),
      (callback) => {
        listeners.add(callback);
        return () => listeners.delete(callback);
      },
      (list) => delivered.push(list),
    );
    const update = (list: SessionView[]) => listeners.forEach((l) => l(fresh(list)));
    return { answer: (list: SessionView[] | null) => answer(list), update, delivered, stop, listeners };
  }

  it("an update that came while the first fetch was out wins over the fetch's answer", async () => {
    const h = harness();
    h.update([makeSession({ id: "new" })]);
    h.answer([makeSession({ id: "old" })]);
    await Promise.resolve();
    expect(h.delivered.map((l) => l.map((s) => s.id))).toEqual([["new"]]);
  });

  it("delivers the fetch's answer without updates, skips an update that changes nothing, and the newest of several", async () => {
    const h = harness();
    h.answer([makeSession({ id: "a" })]);
    await Promise.resolve();
    h.update([makeSession({ id: "a" })]);
    h.update([makeSession({ id: "a", tools: 1 })]);
    h.update([makeSession({ id: "a", tools: 2 })]);
    expect(h.delivered.map((l) => l[0].tools)).toEqual([0, 1, 2]);
  });

  it("a failed fetch delivers nothing, and after stop nothing arrives", async () => {
    const h = harness();
    h.answer(null);
    await Promise.resolve();
    h.stop();
    h.update([makeSession({ id: "late" })]);
    expect(h.delivered).toEqual([]);
    expect(h.listeners.size).toBe(0);
  });
});

describe("onTick", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shares one timer among its listeners and ends it with the last one", () => {
    vi.useFakeTimers({ now: 0 });
    const heard: string[] = [];
    const stops = ["a", "b", "c"].map((name) => onTick(1_000, () => heard.push(name)));
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1_000);
    expect(heard).toEqual(["a", "b", "c"]);
    stops[0]();
    stops[0]();
    stops[1]();
    vi.advanceTimersByTime(1_000);
    expect(heard).toEqual(["a", "b", "c", "c"]);
    stops[2]();
    expect(vi.getTimerCount()).toBe(0);
    const again = onTick(1_000, () => heard.push("d"));
    vi.advanceTimersByTime(1_000);
    expect(heard.at(-1)).toBe("d");
    again();
  });
});
