// Records for tests, unit and browser alike: complete, so a test names only
// what it is about.

import type { PermissionView, SessionView, StatusReport } from "./types";

export function makeSession(over: Partial<SessionView> = {}): SessionView {
  return {
    id: "s",
    cwd: "",
    project: "",
    status: "working",
    prompt: "",
    lastTool: "",
    message: "",
    tools: 0,
    startedMs: 0,
    lastMs: 0,
    turnStartedMs: 0,
    model: "",
    ctxTokens: 0,
    subagents: [],
    log: [],
    permissionMode: "",
    env: { kind: "", label: "" },
    agent: "claude",
    parentId: "",
    endedMs: 0,
    ...over,
  };
}

export function makeStatus(over: Partial<StatusReport> = {}): StatusReport {
  return {
    agents: [],
    hooksInstalled: true,
    hooksCurrent: true,
    permissionHookInstalled: true,
    serverError: null,
    side: "right",
    vpos: 0.5,
    pinned: false,
    approve: true,
    width: 372,
    onboarded: true,
    claudeDetected: true,
    seenAgents: [],
    ...over,
  };
}

export function makeRequest(id: string, sessionId: string, createdMs: number, over: Partial<PermissionView> = {}): PermissionView {
  return {
    id,
    sessionId,
    agentId: "",
    tool: "Bash",
    detail: "",
    truncated: false,
    questions: null,
    options: [],
    createdMs,
    expiresMs: createdMs + 30_000,
    ...over,
  };
}

// A text native code might send where the page expects one of a few names
// (a status, an agent): the page must still draw something sensible.
export const unlisted = (text: string): never => text as never;
