// The shapes of the payloads native code sends the page. Only the keys the
// page reads are listed; anything else in a payload is ignored.

// A session's state: busy, waiting for the user, or neither. A value the page
// does not know is drawn as idle.
export type SessionStatus = "idle" | "working" | "waiting";

// A subagent's state while its session lives.
export type ActivityStatus = "running" | "done";

// The agent a session belongs to, as native code names it (anything a hook
// names otherwise arrives as "claude").
export type AgentKind = "claude" | "codex" | "agy";

// The agents whose hooks are installed one by one from the panel.
export type HookAgent = Exclude<AgentKind, "claude">;

// Where a session runs, as native code classifies its terminal ("app" for a
// desktop app's own sessions, "" when unknown). A value the page does not know
// is drawn as "other".
export type EnvKind =
  | "desktop"
  | "cmux"
  | "iterm"
  | "terminal"
  | "ghostty"
  | "warp"
  | "wezterm"
  | "vscode"
  | "cursor"
  | "windsurf"
  | "jetbrains"
  | "app"
  | "other"
  | "";

export interface SessionEnv {
  kind: EnvKind;
  label: string;
}

export interface TerminalContext {
  program: string;
  tty: string;
  bundleId: string;
  cmuxWorkspace: string;
  // Carried by native payloads and the sample data; the page does not read them.
  itermSession?: string;
  cmuxSurface?: string;
  cmuxSocket?: string;
  agent?: string;
  agentPid?: number;
  agentEvent?: string;
}

// What a line of a session's log records.
export type LogKind = "prompt" | "tool" | "spawn" | "done" | "stop" | "wait" | "resume";

export interface LogEntry {
  seq: number;
  ms: number;
  actor: string;
  agentId: string;
  kind: LogKind;
  text: string;
}

export interface Subagent {
  id: string;
  agentType: string;
  description: string;
  status: ActivityStatus;
  startedMs: number;
  endedMs?: number | null;
  tools: number;
  lastTool: string;
  model: string;
  ticks?: number[];
  // Set only on entries made from child sessions: the child's agent kind.
  external?: AgentKind;
  ctxTokens?: number;
}

export interface SessionView {
  id: string;
  cwd: string;
  project: string;
  status: SessionStatus;
  prompt: string;
  lastTool: string;
  message: string;
  tools: number;
  startedMs: number;
  lastMs: number;
  turnStartedMs: number;
  model: string;
  ctxTokens: number;
  subagents: Subagent[];
  log: LogEntry[];
  permissionMode: string;
  env: SessionEnv;
  agent: AgentKind;
  parentId: string;
  endedMs?: number;
  ticks?: number[];
  term?: TerminalContext;
  // In the records but not read by the page.
  transcript?: string;
  waitingSinceMs?: number;
  rawPid?: number;
  pid?: number;
}

export interface PermissionOption {
  index: number;
  label: string;
  // Where the rule applies, as native code words it in the page's language:
  // shown as text, never compared.
  scope: string;
}

export interface UserQuestionOption {
  label: string;
  description?: string;
}

export interface UserQuestion {
  question: string;
  header?: string;
  multiSelect?: boolean;
  options?: UserQuestionOption[];
}

export interface PermissionView {
  id: string;
  sessionId: string;
  agentId: string;
  tool: string;
  summary?: string;
  detail: string;
  truncated: boolean;
  questions: UserQuestion[] | null;
  options: PermissionOption[];
  createdMs: number;
  expiresMs: number;
}

// The panel's answer to a held request, as answer_permission carries it.
export type Decision =
  | { kind: "allow" }
  | { kind: "allowAlways"; index: number }
  | { kind: "deny" }
  | { kind: "terminal" }
  | { kind: "skip" }
  | { kind: "answer"; answers: Record<string, string> };

export interface AgentStatus {
  agent: AgentKind;
  detected: boolean;
  installed: boolean;
  needsTrust: boolean;
}

// The screen edge the panel is docked to.
export type PanelSide = "left" | "right";

export type PageLanguage = "ko" | "en";
export type LanguageSetting = "system" | PageLanguage;

export interface StatusReport {
  agents: AgentStatus[];
  hooksInstalled: boolean;
  hooksCurrent: boolean;
  permissionHookInstalled: boolean;
  serverError: string | null;
  side: PanelSide;
  port?: number;
  vpos: number;
  pinned: boolean;
  approve: boolean;
  width: number;
  onboarded: boolean;
  claudeDetected: boolean;
  seenAgents: AgentKind[];
  // Absent from the browser preview's stand-in report.
  demo?: boolean;
  // The language the texts are in, and the setting it comes from.
  lang?: PageLanguage;
  langSetting?: LanguageSetting;
}
