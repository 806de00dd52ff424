// The page's only door to native code. Every command and event goes through
// the typed contract below, and the data source is chosen once at start-up:
// the program's bridge (with the sample standing in while the program is in
// demo mode) or, in a browser preview without a bridge, the sample alone. The
// views get plain values and never see which.

import { createDemoFeed, preview_status, type DemoFeed, type PreviewValues } from "./demo";
import { set_page_language } from "./lang";
import type { Decision, HookAgent, PermissionView, SessionView, StatusReport } from "./types";

export type Unlisten = () => void;

type NoArgs = Record<string, never>;

// Every command the page sends, with the arguments native code reads and what
// it answers; src/shell/commands.cpp lists the same names.
export interface Commands {
  get_sessions: { args: NoArgs; result: SessionView[] };
  get_permissions: { args: NoArgs; result: PermissionView[] };
  get_status: { args: NoArgs; result: StatusReport };
  // The session the flow window was last asked to show.
  flow_target: { args: NoArgs; result: string | null };
  dismiss_session: { args: { id: string }; result: null };
  // Answers a notice to show, or "" when the terminal came forward.
  focus_session: { args: { id: string }; result: string };
  open_flow: { args: { id: string | null }; result: null };
  // Both answer what was changed.
  set_hooks: { args: { install: boolean }; result: string };
  set_agent_hooks: { args: { agent: HookAgent; install: boolean }; result: string };
  // True when the held request took the answer, false when it came too late.
  answer_permission: { args: { id: string; decision: Decision }; result: boolean };
  set_pinned: { args: { pinned: boolean }; result: null };
  set_onboarded: { args: { done: boolean }; result: null };
  set_approve: { args: { on: boolean }; result: null };
  set_layout: { args: { expanded: boolean; height: number }; result: null };
  set_vpos: { args: { vpos: number; save: boolean }; result: null };
  set_width: { args: { width: number; save: boolean }; result: null };
}

// Every event native code sends the pages, with its payload;
// src/shell/page_events.hpp lists the same names.
export interface Events {
  sessions: SessionView[];
  permissions: PermissionView[];
  "permission-request": null;
  "permission-unapplied": null;
  "status-changed": null;
  "flow-select": string;
  hover: boolean;
}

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

// The bridge seen through the contract. Payloads still come from another
// process: the callers check the shape of what they keep.
export interface NativeLink {
  invoke<K extends keyof Commands>(name: K, args: Commands[K]["args"]): Promise<Commands[K]["result"]>;
  listen<E extends keyof Events>(name: E, handler: (payload: Events[E]) => void): Unlisten;
}

const noop: Unlisten = () => {};

export function nativeLink(bridge: Bridge): NativeLink {
  return {
    // A bridge that throws instead of rejecting is treated the same way.
    invoke: async (name, args) => (await bridge.invoke(name, args)) as never,
    listen(name, handler) {
      try {
        const unlisten = bridge.listen(name, handler as (payload: unknown) => void);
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
    },
  };
}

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

  // Each answers null when the data could not be had; the previous data then stays.
  fetch_sessions(): Promise<SessionView[] | null>;
  fetch_status(): Promise<StatusReport | null>;
  fetch_permissions(): Promise<PermissionView[] | null>;
  subscribe_sessions(callback: (sessions: SessionView[]) => void): Unlisten;
  subscribe_permissions(callback: (requests: PermissionView[]) => void): Unlisten;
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
  set_agent_hooks(agent: HookAgent, install: boolean): Promise<string>;
  open_flow(id: string | null): Promise<void>;
  flow_target(): Promise<string | null>;
  set_vpos(vpos: number, save: boolean): void;
  set_width(width: number, save: boolean): void;
  set_onboarded(done: boolean): Promise<void>;
  set_pinned(pinned: boolean): Promise<void>;
  answer_permission(id: string, decision: Decision): Promise<boolean>;
}

// Chooses the page's data source, once: the program's bridge when there is
// one, else the browser preview.
export function create_page_data(options: PageOptions = {}): PageData {
  const bridge = "bridge" in options ? options.bridge : findBridge();
  const query = options.query ?? new URLSearchParams(globalThis.location?.search ?? "");
  const demo = createDemoFeed({ loadMs: options.load_ms ?? Date.now(), withRequests: query.get("perms") !== "0" });
  return bridge ? appSource(nativeLink(bridge), bridge.label === "flow", query, demo) : previewSource(query, demo, options);
}

// Inside the program. In demo mode (known from the status report) the sample
// stands in for the session table and the held requests, and the commands
// about them stay on the page.
function appSource(link: NativeLink, is_flow_view: boolean, query: URLSearchParams, demo: DemoFeed): PageData {
  let demo_mode = false;
  const demo_refreshers = new Set<() => void>();

  const send = <K extends keyof Commands>(name: K, args: Commands[K]["args"]) => void link.invoke(name, args).catch(() => {});

  async function text_answer(name: "focus_session" | "set_hooks" | "set_agent_hooks", args: Commands[typeof name]["args"]): Promise<string> {
    const answer: unknown = await link.invoke(name, args as never).catch((e: unknown) => Promise.reject(error_text(e)));
    return typeof answer === "string" ? answer : "";
  }

  async function fetch_or_null<K extends keyof Commands>(name: K, accept: (value: unknown) => boolean): Promise<Commands[K]["result"] | null> {
    try {
      const value: unknown = await link.invoke(name, {} as Commands[K]["args"]);
      return accept(value) ? (value as Commands[K]["result"]) : null;
    } catch {
      return null;
    }
  }

  // A native list asked for before demo mode came on can arrive after the
  // sample was delivered (the page's first fetches go out together with the
  // status that reveals the mode); it must not replace the sample then.
  async function fetch_list<K extends "get_sessions" | "get_permissions">(name: K, sample: () => Commands[K]["result"]): Promise<Commands[K]["result"] | null> {
    if (demo_mode) return sample();
    const value = await fetch_or_null(name, Array.isArray);
    return demo_mode ? sample() : value;
  }

  const fetch_sessions = () => fetch_list("get_sessions", demo.sessions);
  const fetch_permissions = () => fetch_list("get_permissions", demo.requests);

  function set_demo_mode(flag: boolean): void {
    if (flag === demo_mode) return;
    demo_mode = flag;
    if (flag) demo.refill();
    demo.run(flag, true);
    for (const refresh of [...demo_refreshers]) refresh();
  }

  async function fetch_status(): Promise<StatusReport | null> {
    const report = await fetch_or_null("get_status", (v) => typeof v === "object" && v !== null && !Array.isArray(v));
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

  // A view's callback hears the native event outside demo mode, the sample
  // in it, and a refetch whenever the mode changes.
  function subscribe<E extends "sessions" | "permissions">(
    event: E,
    callback: (value: Events[E]) => void,
    refetch: () => Promise<Events[E] | null>,
    sample: (callback: (value: Events[E]) => void) => Unlisten,
  ): Unlisten {
    let active = true;
    const refresh = () => {
      void refetch().then((value) => {
        if (value !== null && active) callback(value);
      });
    };
    demo_refreshers.add(refresh);
    const stop_sample = sample(callback);
    const stop_event = link.listen(event, (payload) => {
      if (!demo_mode && Array.isArray(payload)) callback(payload);
    });
    return () => {
      if (!active) return;
      active = false;
      demo_refreshers.delete(refresh);
      stop_sample();
      stop_event();
    };
  }

  return {
    in_app: true,
    is_flow_view,
    query,
    demo_mode: () => demo_mode,
    fetch_sessions,
    fetch_status,
    fetch_permissions,
    subscribe_sessions: (callback) => subscribe("sessions", callback, fetch_sessions, demo.onSessions),
    subscribe_permissions: (callback) => subscribe("permissions", callback, fetch_permissions, demo.onRequests),
    on_status_changed: (callback) => link.listen("status-changed", () => callback()),
    on_permission_request: (callback) => link.listen("permission-request", () => callback()),
    on_permission_unapplied: (callback) => link.listen("permission-unapplied", () => callback()),
    on_hover: (callback) => link.listen("hover", (payload) => callback(payload === true)),
    on_flow_select: (callback) =>
      link.listen("flow-select", (payload) => {
        if (typeof payload === "string") callback(payload);
      }),

    focus_session: async (id) => (demo_mode ? "" : text_answer("focus_session", { id })),
    dismiss_session: (id) => {
      if (!demo_mode) send("dismiss_session", { id });
    },
    set_layout: (expanded, height) => send("set_layout", { expanded, height }),
    set_hooks: (install) => text_answer("set_hooks", { install }),
    set_agent_hooks: (agent, install) => text_answer("set_agent_hooks", { agent, install }),
    open_flow: async (id) => {
      await link.invoke("open_flow", { id }).catch((e: unknown) => Promise.reject(error_text(e)));
    },
    flow_target: async () => {
      const answer: unknown = await link.invoke("flow_target", {}).catch(() => null);
      return typeof answer === "string" ? answer : null;
    },
    set_vpos: (vpos, save) => send("set_vpos", { vpos, save }),
    set_width: (width, save) => send("set_width", { width, save }),
    set_onboarded: async (done) => {
      await link.invoke("set_onboarded", { done }).catch(() => {});
    },
    set_pinned: async (pinned) => {
      await link.invoke("set_pinned", { pinned }).catch(() => {});
    },
    answer_permission: async (id, decision) => {
      if (demo_mode) {
        demo.answer(id);
        return true;
      }
      const answer: unknown = await link.invoke("answer_permission", { id, decision }).catch((e: unknown) => Promise.reject(error_text(e)));
      return answer === true;
    },
  };
}

// A browser without the program: the sample, always moving, with requests
// that wait until answered, and the settings the page changes kept here.
function previewSource(query: URLSearchParams, demo: DemoFeed, options: PageOptions): PageData {
  const open_window = options.open_window ?? ((url: string) => void globalThis.open?.(url, "_blank"));
  const preview: PreviewValues = { pinned: false, onboarded: query.get("guide") !== "1" };
  demo.run(true, false);
  const ignore = (): Unlisten => noop;

  return {
    in_app: false,
    is_flow_view: query.get("view") === "flow",
    query,
    demo_mode: () => false,
    fetch_sessions: async () => demo.sessions(),
    fetch_status: async () => preview_status(query, preview),
    fetch_permissions: async () => demo.requests(),
    subscribe_sessions: demo.onSessions,
    subscribe_permissions: demo.onRequests,
    on_status_changed: ignore,
    on_permission_request: ignore,
    on_permission_unapplied: ignore,
    on_hover: ignore,
    on_flow_select: ignore,

    focus_session: async () => "",
    dismiss_session: () => {},
    set_layout: () => {},
    set_hooks: async () => "ok",
    set_agent_hooks: async () => "ok",
    open_flow: async (id) => open_window(id === null ? "?view=flow" : `?view=flow&session=${encodeURIComponent(id)}`),
    flow_target: async () => query.get("session"),
    set_vpos: () => {},
    set_width: () => {},
    set_onboarded: async (done) => {
      preview.onboarded = done;
    },
    set_pinned: async (pinned) => {
      preview.pinned = pinned;
    },
    answer_permission: async (id) => {
      demo.answer(id);
      return true;
    },
  };
}
