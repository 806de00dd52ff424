import { afterEach, describe, expect, it, vi } from "vitest";

import { createDataLayer, findBridge, type Bridge } from "./data";

afterEach(() => {
  delete (globalThis as { perivoBridge?: unknown }).perivoBridge;
});

describe("data layer", () => {
  it("treats a missing or malformed bridge as the browser preview", async () => {
    for (const injected of [undefined, null, {}, { label: "panel" }, { invoke: 1, listen: 2 }]) {
      (globalThis as { perivoBridge?: unknown }).perivoBridge = injected;
      expect(findBridge()).toBeUndefined();
      const data = createDataLayer();
      expect(data.inApp).toBe(false);
      await expect(data.fetchStatus()).resolves.toBeNull();
      const cb = vi.fn();
      data.subscribeSessions(cb)();
      data.onStatusChanged(cb)();
      expect(cb).not.toHaveBeenCalled();
    }
  });

  it("survives commands and subscriptions the native side refuses", async () => {
    const throwing: Bridge = {
      label: "panel",
      invoke: () => {
        throw new Error("unknown command");
      },
      listen: () => {
        throw new Error("no events");
      },
    };
    const rejecting: Bridge = { label: "panel", invoke: () => Promise.reject("unknown command"), listen: () => () => {} };
    for (const bridge of [throwing, rejecting]) {
      const data = createDataLayer(bridge);
      expect(data.inApp).toBe(true);
      await expect(data.fetchStatus()).resolves.toBeNull();
      expect(() => data.subscribeSessions(() => {})()).not.toThrow();
    }
  });

  it("calls get_status and delivers only array session payloads", async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    const unlisten = vi.fn();
    const invoke = vi.fn(() => Promise.resolve({ lang: "ko" }));
    const data = createDataLayer({
      label: "panel",
      invoke,
      listen: (event, handler) => {
        handlers.set(event, handler);
        return unlisten;
      },
    });
    await expect(data.fetchStatus()).resolves.toEqual({ lang: "ko" });
    expect(invoke).toHaveBeenCalledWith("get_status", {});

    const got: number[] = [];
    const stop = data.subscribeSessions((sessions) => got.push(sessions.length));
    handlers.get("sessions")!([{ id: "a" }, { id: "b" }]);
    handlers.get("sessions")!({ not: "an array" });
    handlers.get("sessions")!([]);
    expect(got).toEqual([2, 0]);
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});
