// The page's only door to native code. Every command and event goes through
// the typed contract below, and the data source is chosen once at start-up:
// the program's bridge (with the sample standing in while the program is in
// demo mode) or, in a browser preview without a bridge, the sample alone. The
// views get plain values and never see which.

import { createDemoFeed, previewStatus, type DemoFeed, type PreviewValues } from "./demo";
import { pickText, setPageLanguage } from "./lang";
import type { Decision, HookAgent, PermissionView, SessionView, StatusReport } from "./types";

export type Unlisten = () => void;

type NoArgs = Record<string, never>;

// Every command the page sends, with the arguments native code reads and what
// it answers; src/app/commands.cpp lists the same names (the test
// tests/contract/page_contract.mjs fails when the two differ).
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
  // The page drew a frame at its window's new size (CSS pixels), and its
  // next frame has the corner pixel's red (premultiplied) at {tag}, 1 or 2.
  layout_drawn: { args: { width: number; height: number; tag: number }; result: null };
  set_vpos: { args: { vpos: number; save: boolean }; result: null };
  set_width: { args: { width: number; save: boolean }; result: null };
  // A text field of the page is being typed into, or no longer is.
  want_keyboard: { args: { wanted: boolean }; result: null };
}

// Every event native code sends the pages, with its payload;
// src/app/page_events.hpp lists the same names (held to them by the same test).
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
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

// A command whose caller takes no answer failed: its name and the error
// text (native code's own, or what went wrong on the way).
export interface CommandFailure {
  command: keyof Commands;
  text: string;
}

export interface PageOptions {
  bridge?: Bridge;
  // The page address's query (lang, view, session, side, hooks, perms, seen, guide, expanded).
  query?: URLSearchParams;
  // The sample's reference time.
  loadMs?: number;
  // Opens another browser window; the preview's stand-in for the flow window.
  openWindow?: (url: string) => void;
}

export interface PageData {
  readonly inApp: boolean;
  readonly isFlowView: boolean;
  readonly query: URLSearchParams;
  demoMode(): boolean;

  // Each answers null when the data could not be had; the previous data then stays.
  fetchSessions(): Promise<SessionView[] | null>;
  fetchStatus(): Promise<StatusReport | null>;
  fetchPermissions(): Promise<PermissionView[] | null>;
  subscribeSessions(callback: (sessions: SessionView[]) => void): Unlisten;
  subscribePermissions(callback: (requests: PermissionView[]) => void): Unlisten;
  onStatusChanged(callback: () => void): Unlisten;
  onPermissionRequest(callback: () => void): Unlisten;
  onPermissionUnapplied(callback: () => void): Unlisten;
  onHover(callback: (inside: boolean) => void): Unlisten;
  onFlowSelect(callback: (id: string) => void): Unlisten;
  // Every failure of a command below that does not reject, and of the
  // fetches above, which answer null: the view shows it.
  onCommandFailed(callback: (failure: CommandFailure) => void): Unlisten;

  // These reject with the error text, which their caller shows:
  // focusSession, setHooks, setAgentHooks, openFlow, answerPermission.
  focusSession(id: string): Promise<string>;
  dismissSession(id: string): void;
  // Resolves once native code has taken it (or refused it).
  setLayout(expanded: boolean, height: number): Promise<void>;
  layoutDrawn(width: number, height: number, tag: number): void;
  setHooks(install: boolean): Promise<string>;
  setAgentHooks(agent: HookAgent, install: boolean): Promise<string>;
  openFlow(id: string | null): Promise<void>;
  flowTarget(): Promise<string | null>;
  setVpos(vpos: number, save: boolean): void;
  setWidth(width: number, save: boolean): void;
  wantKeyboard(wanted: boolean): void;
  setOnboarded(done: boolean): Promise<void>;
  setPinned(pinned: boolean): Promise<void>;
  answerPermission(id: string, decision: Decision): Promise<boolean>;
}

// Chooses the page's data source, once: the program's bridge when there is
// one, else the browser preview.
export function createPageData(options: PageOptions = {}): PageData {
  const bridge = "bridge" in options ? options.bridge : findBridge();
  const query = options.query ?? new URLSearchParams(globalThis.location?.search ?? "");
  const demo = createDemoFeed({ loadMs: options.loadMs ?? Date.now(), withRequests: query.get("perms") !== "0" });
  return bridge ? appSource(nativeLink(bridge), bridge.label === "flow", query, demo) : previewSource(query, demo, options);
}

// Inside the program. In demo mode (known from the status report) the sample
// stands in for the session table and the held requests, and the commands
// about them stay on the page.
function appSource(link: NativeLink, isFlowView: boolean, query: URLSearchParams, demo: DemoFeed): PageData {
  let demoMode = false;
  const demoRefreshers = new Set<() => void>();
  const failureListeners = new Set<(failure: CommandFailure) => void>();

  // Also on the console: a page with no view listening still leaves a trace.
  function failed(command: keyof Commands, error: unknown): void {
    const text = errorText(error);
    console.error(`${command} failed`, text);
    for (const listener of [...failureListeners]) listener({ command, text });
  }

  const send = <K extends keyof Commands>(name: K, args: Commands[K]["args"]) =>
    void link.invoke(name, args).catch((e: unknown) => failed(name, e));

  async function textAnswer(name: "focus_session" | "set_hooks" | "set_agent_hooks", args: Commands[typeof name]["args"]): Promise<string> {
    const answer: unknown = await link.invoke(name, args as never).catch((e: unknown) => Promise.reject(errorText(e)));
    return typeof answer === "string" ? answer : "";
  }

  async function fetchOrNull<K extends keyof Commands>(name: K, accept: (value: unknown) => boolean): Promise<Commands[K]["result"] | null> {
    let value: unknown;
    try {
      value = await link.invoke(name, {} as Commands[K]["args"]);
    } catch (error) {
      failed(name, error);
      return null;
    }
    if (accept(value)) return value as Commands[K]["result"];
    failed(name, pickText("the program answered with something the page cannot read", "프로그램이 페이지가 읽을 수 없는 답을 보냈어요"));
    return null;
  }

  // A native list asked for before demo mode came on can arrive after the
  // sample was delivered (the page's first fetches go out together with the
  // status that reveals the mode); it must not replace the sample then.
  async function fetchList<K extends "get_sessions" | "get_permissions">(name: K, sample: () => Commands[K]["result"]): Promise<Commands[K]["result"] | null> {
    if (demoMode) return sample();
    const value = await fetchOrNull(name, Array.isArray);
    return demoMode ? sample() : value;
  }

  const fetchSessions = () => fetchList("get_sessions", demo.sessions);
  const fetchPermissions = () => fetchList("get_permissions", demo.requests);

  function setDemoMode(flag: boolean): void {
    if (flag === demoMode) return;
    demoMode = flag;
    if (flag) demo.refill();
    demo.run(flag, true);
    for (const refresh of [...demoRefreshers]) refresh();
  }

  async function fetchStatus(): Promise<StatusReport | null> {
    const report = await fetchOrNull("get_status", (v) => typeof v === "object" && v !== null && !Array.isArray(v));
    if (report === null) return null;
    setPageLanguage(report.lang);
    setDemoMode(report.demo === true);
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
    demoRefreshers.add(refresh);
    const stopSample = sample(callback);
    const stopEvent = link.listen(event, (payload) => {
      if (!demoMode && Array.isArray(payload)) callback(payload);
    });
    return () => {
      if (!active) return;
      active = false;
      demoRefreshers.delete(refresh);
      stopSample();
      stopEvent();
    };
  }

  return {
    inApp: true,
    isFlowView,
    query,
    demoMode: () => demoMode,
    fetchSessions,
    fetchStatus,
    fetchPermissions,
    subscribeSessions: (callback) => subscribe("sessions", callback, fetchSessions, demo.onSessions),
    subscribePermissions: (callback) => subscribe("permissions", callback, fetchPermissions, demo.onRequests),
    onStatusChanged: (callback) => link.listen("status-changed", () => callback()),
    onPermissionRequest: (callback) => link.listen("permission-request", () => callback()),
    onPermissionUnapplied: (callback) => link.listen("permission-unapplied", () => callback()),
    onHover: (callback) => link.listen("hover", (payload) => callback(payload === true)),
    onFlowSelect: (callback) =>
      link.listen("flow-select", (payload) => {
        if (typeof payload === "string") callback(payload);
      }),
    onCommandFailed: (callback) => {
      failureListeners.add(callback);
      return () => {
        failureListeners.delete(callback);
      };
    },

    focusSession: async (id) => (demoMode ? "" : textAnswer("focus_session", { id })),
    dismissSession: (id) => {
      if (!demoMode) send("dismiss_session", { id });
    },
    // Settles either way: the new layout is shown once native code has
    // answered, taken or refused (the refusal in the toast like any other).
    setLayout: (expanded, height) =>
      link.invoke("set_layout", { expanded, height }).then(
        () => undefined,
        (e: unknown) => failed("set_layout", e),
      ),
    layoutDrawn: (width, height, tag) => send("layout_drawn", { width, height, tag }),
    setHooks: (install) => textAnswer("set_hooks", { install }),
    setAgentHooks: (agent, install) => textAnswer("set_agent_hooks", { agent, install }),
    openFlow: async (id) => {
      await link.invoke("open_flow", { id }).catch((e: unknown) => Promise.reject(errorText(e)));
    },
    flowTarget: async () => {
      const answer: unknown = await link.invoke("flow_target", {}).catch((e: unknown) => {
        failed("flow_target", e);
        return null;
      });
      return typeof answer === "string" ? answer : null;
    },
    setVpos: (vpos, save) => send("set_vpos", { vpos, save }),
    setWidth: (width, save) => send("set_width", { width, save }),
    wantKeyboard: (wanted) => send("want_keyboard", { wanted }),
    setOnboarded: async (done) => {
      await link.invoke("set_onboarded", { done }).catch((e: unknown) => failed("set_onboarded", e));
    },
    setPinned: async (pinned) => {
      await link.invoke("set_pinned", { pinned }).catch((e: unknown) => failed("set_pinned", e));
    },
    answerPermission: async (id, decision) => {
      if (demoMode) {
        demo.answer(id);
        return true;
      }
      const answer: unknown = await link.invoke("answer_permission", { id, decision }).catch((e: unknown) => Promise.reject(errorText(e)));
      return answer === true;
    },
  };
}

// A browser without the program: the sample, always moving, with requests
// that wait until answered, and the settings the page changes kept here.
function previewSource(query: URLSearchParams, demo: DemoFeed, options: PageOptions): PageData {
  const openWindow = options.openWindow ?? ((url: string) => void globalThis.open?.(url, "_blank"));
  const preview: PreviewValues = { pinned: false, onboarded: query.get("guide") !== "1" };
  demo.run(true, false);
  const ignore = (): Unlisten => noop;

  return {
    inApp: false,
    isFlowView: query.get("view") === "flow",
    query,
    demoMode: () => false,
    fetchSessions: async () => demo.sessions(),
    fetchStatus: async () => previewStatus(query, preview),
    fetchPermissions: async () => demo.requests(),
    subscribeSessions: demo.onSessions,
    subscribePermissions: demo.onRequests,
    onStatusChanged: ignore,
    onPermissionRequest: ignore,
    onPermissionUnapplied: ignore,
    onHover: ignore,
    onFlowSelect: ignore,
    onCommandFailed: ignore,

    focusSession: async () => "",
    dismissSession: () => {},
    setLayout: async () => {},
    layoutDrawn: () => {},
    setHooks: async () => "ok",
    setAgentHooks: async () => "ok",
    openFlow: async (id) => openWindow(id === null ? "?view=flow" : `?view=flow&session=${encodeURIComponent(id)}`),
    flowTarget: async () => query.get("session"),
    setVpos: () => {},
    setWidth: () => {},
    wantKeyboard: () => {},
    setOnboarded: async (done) => {
      preview.onboarded = done;
    },
    setPinned: async (pinned) => {
      preview.pinned = pinned;
    },
    answerPermission: async (id) => {
      demo.answer(id);
      return true;
    },
  };
}
