// The bridge the program injects into each of its pages at document start,
// before any of the page's own scripts run: `window.perivoBridge` with its
// three verbs (label, invoke, listen) and the two hidden functions the
// program's event scripts call. Built on its own (vite.bridge.config.ts) into
// one classic script, since a user script cannot be a module; the program
// wraps it in a function that hands it the window's settings.
//
// Nothing here may depend on the page's modules: it runs in every page the
// program loads, the page's bundle not loaded yet.

import type { Bridge, Unlisten } from "./data";

export interface BridgeSettings {
  // The window's label.
  label: string;
  // False in windows that may not use the shell's own operations: `listen` throws there.
  mayListen: boolean;
  // The name of the reply-capable script message handler the bridge posts to.
  channel: string;
}

type Post = (message: string) => unknown;

interface MessageHandlers {
  webkit?: { messageHandlers?: Record<string, { postMessage: Post } | undefined> };
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof (error as { message?: unknown }).message === "string") return (error as { message: string }).message;
  return String(error);
}

function findPost(host: MessageHandlers, channel: string): Post | null {
  const handler = host.webkit?.messageHandlers?.[channel];
  return handler ? handler.postMessage.bind(handler) : null;
}

// Installs the bridge on `host` (the window) unless a bridge is there
// already, which then stays: a page loaded twice into one window keeps the
// listeners it has.
export function installBridge(host: object, settings: BridgeSettings): void {
  if (Object.prototype.hasOwnProperty.call(host, "perivoBridge")) return;
  const { label, mayListen } = settings;
  const post = findPost(host as MessageHandlers, settings.channel);
  const listeners = new Map<string, Set<{ handler: (payload: unknown) => void }>>();

  function invoke(command: unknown, args?: unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      try {
        if (typeof command !== "string") throw new TypeError("the command name must be a string");
        if (!post) throw new Error("the native side of the bridge is missing");
        const message: { command: string; args?: unknown } = { command };
        if (args !== undefined && args !== null) message.args = args;
        // As JSON text: the structured clone of a posted object would turn
        // an own "__proto__" key into a prototype and drop it.
        Promise.resolve(post(JSON.stringify(message))).then(
          (answer) => {
            try {
              resolve(typeof answer === "string" ? JSON.parse(answer) : answer === undefined ? null : answer);
            } catch (error) {
              reject(errorText(error));
            }
          },
          (error) => reject(errorText(error)),
        );
      } catch (error) {
        reject(errorText(error));
      }
    });
  }

  function listen(event: unknown, handler: unknown): Unlisten {
    if (!mayListen) throw new Error(`window ${JSON.stringify(label)} may not listen to events`);
    if (typeof event !== "string") throw new TypeError("the event name must be a string");
    if (typeof handler !== "function") throw new TypeError("the event handler must be a function");
    // An entry of its own, so the same function listening twice is stopped once per listen.
    const entry = { handler: handler as (payload: unknown) => void };
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(entry);
    return () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    };
  }

  function deliverValue(event: string, payload: unknown): void {
    const set = listeners.get(event);
    if (!set) return;
    // A listener stopped by an earlier one during this delivery is skipped;
    // one that throws does not keep the payload from the others.
    for (const entry of Array.from(set)) {
      if (!set.has(entry)) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Payloads arrive as JSON text and are parsed with JSON.parse: an object
  // literal would treat a "__proto__" key as a prototype instead of a
  // property. Nobody listening: not parsed at all.
  function deliver(event: string, payloadText: string): void {
    if (!listeners.has(event)) return;
    deliverValue(event, JSON.parse(payloadText));
  }

  // Non-enumerable and non-writable, so the event scripts find them and the
  // page cannot replace them; records whose keys are all the program's own
  // arrive as script values instead, sparing a copy and a second parse.
  Object.defineProperty(host, "__perivoDeliver", { value: deliver });
  Object.defineProperty(host, "__perivoDeliverRecord", {
    value: (message: { event: string; payload: unknown }) => deliverValue(message.event, message.payload),
  });
  const bridge: Bridge = Object.freeze({ label, invoke, listen }) as Bridge;
  Object.defineProperty(host, "perivoBridge", { value: bridge, enumerable: true });
}
