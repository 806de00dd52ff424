import { afterEach, describe, expect, it, vi } from "vitest";

import { installBridge } from "./bridge";
import type { Bridge } from "./data";

// A stand-in window: the message handler answers each post from `replies`
// (text, or an Error to reject with) and records what was posted.
interface FakeWindow {
  posted: unknown[];
  perivoBridge?: Bridge;
  __perivoDeliver?: (event: string, payloadText: string) => void;
  __perivoDeliverRecord?: (message: { event: string; payload: unknown }) => void;
  webkit?: unknown;
}

function fakeWindow(replies: (string | Error | undefined)[] = [], withChannel = true): FakeWindow {
  const win: FakeWindow = { posted: [] };
  if (withChannel) {
    win.webkit = {
      messageHandlers: {
        perivo: {
          postMessage(message: unknown) {
            win.posted.push(message);
            const reply = replies.shift();
            return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
          },
        },
      },
    };
  }
  return win;
}

function install(win: FakeWindow, label = "panel", mayListen = true): Bridge {
  installBridge(win, { label, mayListen, channel: "perivo" });
  return win.perivoBridge!;
}

afterEach(() => vi.restoreAllMocks());

describe("the injected bridge", () => {
  it("posts each call as JSON text, so an own __proto__ key survives, and parses the answer", async () => {
    const win = fakeWindow(['{"a":[1,null]}', undefined, "null"]);
    const bridge = install(win);
    const args = JSON.parse('{"__proto__":{"x":1},"id":"s1"}') as Record<string, unknown>;
    await expect(bridge.invoke("first", args)).resolves.toEqual({ a: [1, null] });
    // No answer at all and the JSON text null both reach the page as null.
    await expect(bridge.invoke("second", undefined as never)).resolves.toBeNull();
    await expect(bridge.invoke("third", null as never)).resolves.toBeNull();
    expect(win.posted).toEqual([
      '{"command":"first","args":{"__proto__":{"x":1},"id":"s1"}}',
      '{"command":"second"}',
      '{"command":"third"}',
    ]);
  });

  it.each([
    ["the native side refuses", [new Error("command nope not found")], true, "nope", "command nope not found"],
    ["the answer is not JSON", ["{not json"], true, "x", expect.stringContaining("JSON")],
    ["the name is not a string", [], true, 42, "the command name must be a string"],
    ["the window has no message handler", [], false, "x", "the native side of the bridge is missing"],
  ])("rejects with a text when %s", async (_what, replies, withChannel, command, expected) => {
    const bridge = install(fakeWindow(replies, withChannel));
    await expect(bridge.invoke(command as string, {})).rejects.toEqual(expected);
  });

  it("keeps the first bridge when injected twice, and hides its delivery functions", () => {
    const win = fakeWindow();
    const first = install(win, "panel");
    const second = install(win, "other");
    expect(second).toBe(first);
    expect(first.label).toBe("panel");
    expect(Object.isFrozen(first)).toBe(true);
    expect(Object.keys(win)).not.toContain("__perivoDeliver");
    expect(Object.keys(win)).not.toContain("__perivoDeliverRecord");
  });

  it("refuses listening in a window that may not, while invoke still works there", async () => {
    const bridge = install(fakeWindow(['"fine"']), 'other "one"', false);
    expect(() => bridge.listen("sessions", () => {})).toThrow('window "other \\"one\\"" may not listen to events');
    await expect(bridge.invoke("still_works", {})).resolves.toBe("fine");
  });

  it("delivers to every listener: one that throws is logged, one stopped during delivery is skipped", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const win = fakeWindow();
    const bridge = install(win);
    const got: unknown[] = [];
    bridge.listen("hover", () => {
      throw new Error("listener failed");
    });
    let stopLast = (): void => {};
    bridge.listen("hover", (p) => {
      got.push(["a", p]);
      stopLast();
    });
    stopLast = bridge.listen("hover", (p) => got.push(["b", p]));
    win.__perivoDeliver!("hover", "true");
    win.__perivoDeliverRecord!({ event: "hover", payload: false });
    expect(got).toEqual([
      ["a", true],
      ["a", false],
    ]);
    expect(logged).toHaveBeenCalledTimes(2);
  });

  it("parses event text with JSON.parse only when someone listens, and stops a listener once", () => {
    const win = fakeWindow();
    const bridge = install(win);
    // Nobody listens: text that is not JSON is never read.
    expect(() => win.__perivoDeliver!("sessions", "{not json")).not.toThrow();
    const got: unknown[] = [];
    const stop = bridge.listen("flow-select", (p) => got.push(p));
    win.__perivoDeliver!("flow-select", '{"__proto__":{"polluted":true}}');
    stop();
    stop();
    win.__perivoDeliver!("flow-select", '"later"');
    expect(got).toHaveLength(1);
    expect(Object.prototype.hasOwnProperty.call(got[0], "__proto__")).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
