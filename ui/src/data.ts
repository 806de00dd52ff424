// The page's only door to native code. Every command and event subscription
// goes through here, so the views get plain values and never see the bridge,
// and the browser preview (no bridge) is handled in one place.

export type Unlisten = () => void;

// What the program injects into every page it loads, before any script runs.
export interface Bridge {
  readonly label: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    perivoBridge?: Bridge;
  }
}

export interface DataLayer {
  // False in a plain browser: the page is a preview and sends nothing.
  readonly inApp: boolean;
  // The window's label; empty in the preview.
  readonly label: string;
  // The status report, or null when it could not be had (the command may be
  // missing or failing; the previous data then stays on screen).
  fetchStatus(): Promise<unknown | null>;
  onStatusChanged(callback: () => void): Unlisten;
  subscribeSessions(callback: (sessions: unknown[]) => void): Unlisten;
}

const noop: Unlisten = () => {};

function isBridge(value: unknown): value is Bridge {
  if (typeof value !== "object" || value === null) return false;
  const b = value as Record<string, unknown>;
  return typeof b.invoke === "function" && typeof b.listen === "function";
}

export function findBridge(): Bridge | undefined {
  const candidate = (globalThis as { perivoBridge?: unknown }).perivoBridge;
  return isBridge(candidate) ? candidate : undefined;
}

export function createDataLayer(bridge: Bridge | undefined = findBridge()): DataLayer {
  if (!bridge) {
    return {
      inApp: false,
      label: "",
      fetchStatus: () => Promise.resolve(null),
      onStatusChanged: () => noop,
      subscribeSessions: () => noop,
    };
  }

  // A failing command or subscription must not take the page down: the
  // native side may not know the command yet, or may answer with an error.
  async function invoke(command: string): Promise<unknown | null> {
    try {
      return await bridge!.invoke(command, {});
    } catch {
      return null;
    }
  }

  function listen(event: string, handler: (payload: unknown) => void): Unlisten {
    try {
      const unlisten = bridge!.listen(event, handler);
      return () => {
        try {
          if (typeof unlisten === "function") unlisten();
        } catch {
          // Nothing left to stop.
        }
      };
    } catch {
      return noop;
    }
  }

  return {
    inApp: true,
    label: typeof bridge.label === "string" ? bridge.label : "",
    fetchStatus: () => invoke("get_status"),
    onStatusChanged: (callback) => listen("status-changed", () => callback()),
    subscribeSessions: (callback) =>
      listen("sessions", (payload) => {
        if (Array.isArray(payload)) callback(payload);
      }),
  };
}
