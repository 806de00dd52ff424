// The page's only door to native code. Every command and event subscription
// goes through here, so the views get plain values and never see the bridge,
// and the browser preview (no bridge) and demo mode (the sample instead of
// native data) are handled in one place.

import {
  build_demo,
  demo_requests_copy,
  demo_sessions_copy,
  demo_tick,
  expire_demo_requests,
  preview_status,
  refill_demo_requests,
  remove_demo_request,
  type PreviewValues,
} from "./demo";
import { set_page_language } from "./lang";
import type { Decision, PermissionView, SessionView, StatusReport } from "./types";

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

export const demo_tick_interval = 750;
const demo_expiry_interval = 1_000;
const demo_refill_delay = 15_000;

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

// Native code rejects with its final, localised text; anything else thrown
// on the way is turned into text the same way.
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export interface PageOptions {
  bridge?: Bridge;
  // The page address's query (lang, view, session, side, hooks, perms, seen, guide, expanded).
  query?: URLSearchParams;
  // The sample's reference time.
  load_ms?: number;
  // Opens another browser window; the preview's stand-in for the flow window.
  open_window?: (url: string) => void;
}

export interface PageData {
  readonly in_app: boolean;
  readonly is_flow_view: boolean;
  readonly query: URLSearchParams;
  demo_mode(): boolean;
  uses_demo_data(): boolean;

  // Each answers null when the data could not be had; the previous data then stays.
  fetch_sessions(): Promise<SessionView[] | null>;
  fetch_status(): Promise<StatusReport | null>;
  fetch_permissions(): Promise<PermissionView[] | null>;
  subscribe_sessions(callback: (sessions: SessionView[]) => void): Unlisten;
  subscribe_permissions(callback: (requests: PermissionView[]) => void): Unlisten;
  set_demo_mode(flag: boolean): void;
  on_status_changed(callback: () => void): Unlisten;
  on_permission_request(callback: () => void): Unlisten;
  on_permission_unapplied(callback: () => void): Unlisten;
  on_hover(callback: (inside: boolean) => void): Unlisten;
  on_flow_select(callback: (id: string) => void): Unlisten;

  // The commands whose failure the user sees reject with the error text.
  focus_session(id: string): Promise<string>;
  dismiss_session(id: string): void;
  set_layout(expanded: boolean, height: number): void;
  set_hooks(install: boolean): Promise<string>;
  set_agent_hooks(agent: string, install: boolean): Promise<string>;
  open_flow(id: string | null): Promise<void>;
  flow_target(): Promise<string | null>;
  set_vpos(vpos: number, save: boolean): void;
  set_width(width: number, save: boolean): void;
  set_onboarded(done: boolean): Promise<void>;
  set_pinned(pinned: boolean): Promise<void>;
  answer_permission(id: string, decision: Decision): Promise<boolean>;
}

interface Entry<T> {
  deliver: (value: T) => void;
}

interface SharedTimer {
  start(): void;
  stop(): void;
}

function shared_timer(step: () => void, interval: number): SharedTimer {
  let timer: ReturnType<typeof setInterval> | undefined;
  return {
    start: () => {
      if (timer === undefined) timer = setInterval(step, interval);
    },
    stop: () => {
      clearInterval(timer);
      timer = undefined;
    },
  };
}

export function create_page_data(options: PageOptions = {}): PageData {
  const bridge = "bridge" in options ? options.bridge : findBridge();
  const query = options.query ?? new URLSearchParams(globalThis.location?.search ?? "");
  const in_app = bridge !== undefined;
  const is_flow_view = in_app ? bridge.label === "flow" : query.get("view") === "flow";
  const open_window = options.open_window ?? ((url: string) => void globalThis.open?.(url, "_blank"));
  const demo = build_demo(options.load_ms ?? Date.now());
  const preview: PreviewValues = { pinned: false, onboarded: query.get("guide") !== "1" };

  let demo_mode = false;
  const demo_refreshers = new Set<() => void>();
  const session_listeners = new Set<Entry<SessionView[]>>();
  const request_listeners = new Set<Entry<PermissionView[]>>();
  let demo_refill_timer: ReturnType<typeof setTimeout> | undefined;

  const uses_demo_data = () => !in_app || demo_mode;

  async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // A bridge that throws instead of rejecting is treated the same way.
    return await bridge!.invoke(command, args);
  }

  function send(command: string, args: Record<string, unknown>): void {
    invoke(command, args).catch(() => {});
  }

  async function fetch_or_null<T>(command: string, accept: (value: unknown) => value is T): Promise<T | null> {
    try {
      const value = await invoke(command);
      return accept(value) ? value : null;
    } catch {
      return null;
    }
  }

  function listen(event: string, handler: (payload: unknown) => void): Unlisten {
    if (!in_app) return noop;
    try {
      const unlisten = bridge.listen(event, handler);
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

  const is_list = (value: unknown): value is never[] => Array.isArray(value);
  const is_report = (value: unknown): value is StatusReport => typeof value === "object" && value !== null && !Array.isArray(value);

  const sample_sessions = () => demo_sessions_copy(demo);
  const sample_requests = () => (query.get("perms") === "0" ? [] : demo_requests_copy(demo.requests));

  function deliver_requests(): void {
    for (const entry of [...request_listeners]) entry.deliver(sample_requests());
  }

  // A native list asked for before demo mode came on can arrive after the
  // sample was delivered (the page's first fetches go out together with the
  // status that reveals the mode); it must not replace the sample then.
  async function fetch_list<T>(command: string, sample: () => T[]): Promise<T[] | null> {
    if (uses_demo_data()) return sample();
    const value = await fetch_or_null<T[]>(command, is_list);
    return uses_demo_data() ? sample() : value;
  }

  const fetch_sessions = () => fetch_list("get_sessions", sample_sessions);
  const fetch_permissions = () => fetch_list("get_permissions", sample_requests);

  async function fetch_status(): Promise<StatusReport | null> {
    if (!in_app) return preview_status(query, preview);
    const report = await fetch_or_null("get_status", is_report);
    if (report === null) return null;
    set_page_language(report.lang);
    set_demo_mode(report.demo === true);
    if (report.demo !== true) return report;
    // The sample needs no hooks: nothing about them should nag in demo mode.
    return {
      ...report,
      hooksInstalled: true,
      hooksCurrent: true,
      permissionHookInstalled: true,
      serverError: null,
      onboarded: true,
      agents: (report.agents ?? []).map((a) => ({ ...a, needsTrust: false })),
    };
  }

  function set_demo_mode(flag: boolean): void {
    if (flag === demo_mode) return;
    demo_mode = flag;
    if (demo_refill_timer !== undefined) clearTimeout(demo_refill_timer);
    demo_refill_timer = undefined;
    if (flag) refill_demo_requests(demo, Date.now());
    for (const refresh of [...demo_refreshers]) refresh();
  }

  function demo_step(): void {
    if (!uses_demo_data()) return;
    demo_tick(demo, Date.now());
    for (const entry of [...session_listeners]) entry.deliver(sample_sessions());
  }

  function expire_step(): void {
    if (!demo_mode) return;
    if (expire_demo_requests(demo, Date.now())) deliver_requests();
    if (demo.requests.length === 0 && demo_refill_timer === undefined) {
      demo_refill_timer = setTimeout(() => {
        demo_refill_timer = undefined;
        if (!demo_mode) return;
        refill_demo_requests(demo, Date.now());
        deliver_requests();
      }, demo_refill_delay);
    }
  }

  // Registers a view's callback with the shared timer, a refetch for demo
  // mode changes and, inside the app, the native event.
  function subscribe<T>(
    listeners: Set<Entry<T>>,
    callback: (value: T) => void,
    refetch: () => Promise<T | null>,
    event: string,
    timer: SharedTimer,
  ): Unlisten {
    const entry: Entry<T> = { deliver: callback };
    listeners.add(entry);
    if (listeners.size === 1) timer.start();
    const refresh = () => {
      void refetch().then((value) => {
        if (value !== null && listeners.has(entry)) callback(value);
      });
    };
    demo_refreshers.add(refresh);
    const stop_event = listen(event, (payload) => {
      if (!demo_mode && Array.isArray(payload)) callback(payload as T);
    });
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      listeners.delete(entry);
      demo_refreshers.delete(refresh);
      stop_event();
      if (listeners.size === 0) timer.stop();
    };
  }

  // One ticker and one expiry timer however many views subscribe, so the
  // sample never runs faster because a view subscribed twice.
  const demo_ticker = shared_timer(demo_step, demo_tick_interval);
  const expiry_timer = shared_timer(expire_step, demo_expiry_interval);

  const subscribe_sessions = (callback: (sessions: SessionView[]) => void) =>
    subscribe(session_listeners, callback, fetch_sessions, "sessions", demo_ticker);
  const subscribe_permissions = (callback: (requests: PermissionView[]) => void) =>
    subscribe(request_listeners, callback, fetch_permissions, "permissions", expiry_timer);

  // Commands sent inside the app whatever the mode; outside they do nothing.
  const in_app_only = (command: string, args: Record<string, unknown>) => {
    if (in_app) send(command, args);
  };

  async function text_answer(command: string, args: Record<string, unknown>): Promise<string> {
    const answer = await invoke(command, args).catch((e: unknown) => Promise.reject(error_text(e)));
    return typeof answer === "string" ? answer : "";
  }

  return {
    in_app,
    is_flow_view,
    query,
    demo_mode: () => demo_mode,
    uses_demo_data,
    fetch_sessions,
    fetch_status,
    fetch_permissions,
    subscribe_sessions,
    subscribe_permissions,
    set_demo_mode,
    on_status_changed: (callback) => listen("status-changed", () => callback()),
    on_permission_request: (callback) => listen("permission-request", () => callback()),
    on_permission_unapplied: (callback) => listen("permission-unapplied", () => callback()),
    on_hover: (callback) => listen("hover", (payload) => callback(payload === true)),
    on_flow_select: (callback) =>
      listen("flow-select", (payload) => {
        if (typeof payload === "string") callback(payload);
      }),

    focus_session: async (id) => (in_app && !demo_mode ? text_answer("focus_session", { id }) : ""),
    dismiss_session: (id) => {
      if (in_app && !demo_mode) send("dismiss_session", { id });
    },
    set_layout: (expanded, height) => in_app_only("set_layout", { expanded, height }),
    set_hooks: async (install) => (in_app ? text_answer("set_hooks", { install }) : "ok"),
    set_agent_hooks: async (agent, install) => (in_app ? text_answer("set_agent_hooks", { agent, install }) : "ok"),
    open_flow: async (id) => {
      if (in_app) {
        await invoke("open_flow", { id }).catch((e: unknown) => Promise.reject(error_text(e)));
      } else {
        open_window(id === null ? "?view=flow" : `?view=flow&session=${encodeURIComponent(id)}`);
      }
    },
    flow_target: async () => {
      if (!in_app) return query.get("session");
      const answer = await invoke("flow_target").catch(() => null);
      return typeof answer === "string" ? answer : null;
    },
    set_vpos: (vpos, save) => in_app_only("set_vpos", { vpos, save }),
    set_width: (width, save) => in_app_only("set_width", { width, save }),
    set_onboarded: async (done) => {
      if (in_app) await invoke("set_onboarded", { done }).catch(() => {});
      else preview.onboarded = done;
    },
    set_pinned: async (pinned) => {
      if (in_app) await invoke("set_pinned", { pinned }).catch(() => {});
      else preview.pinned = pinned;
    },
    answer_permission: async (id, decision) => {
      if (in_app && !demo_mode) {
        const answer = await invoke("answer_permission", { id, decision }).catch((e: unknown) => Promise.reject(error_text(e)));
        return answer === true;
      }
      remove_demo_request(demo, id);
      deliver_requests();
      return true;
    },
  };
}
