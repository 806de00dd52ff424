// The panel's decisions that do not need a page: card order, banners,
// tooltips, drags, the mini timeline's rows, the height it asks for.

import { isolatedText } from "./agent-text";
import { errorText } from "./data";
import { formatDuration, isLive } from "./format";
import { pickText } from "./lang";
import type { Decision, PermissionView, SessionView, StatusReport, Subagent } from "./types";

export const defaultPanelWidth = 372;
export const collapseDelay = 350;
export const toastDuration = 2_600;
export const trustRecheckInterval = 5_000;
export const minPanelWidth = 320;
export const maxPanelWidth = 760;
const stageMargin = 16;

export function liveSessions(sessions: SessionView[]): SessionView[] {
  return sessions.filter(isLive);
}

export interface CardEntry {
  session: SessionView;
  depth: number;
  last: boolean;
}

// Callers first, each followed by the sessions it started; the callers whose
// family holds the oldest pending request stand at the top.
export function cardOrder(live: SessionView[], pending: PermissionView[]): CardEntry[] {
  const ids = new Set(live.map((s) => s.id));
  const children = new Map<string, SessionView[]>();
  for (const s of live) {
    if (s.parentId && s.parentId !== s.id && ids.has(s.parentId)) {
      const list = children.get(s.parentId) ?? [];
      list.push(s);
      children.set(s.parentId, list);
    }
  }
  const oldest = new Map<string, number>();
  for (const r of pending) oldest.set(r.sessionId, Math.min(oldest.get(r.sessionId) ?? Infinity, r.createdMs));

  function key(s: SessionView, seen: Set<string>): number {
    if (seen.has(s.id)) return Infinity;
    seen.add(s.id);
    let k = oldest.get(s.id) ?? Infinity;
    for (const child of children.get(s.id) ?? []) k = Math.min(k, key(child, seen));
    return k;
  }

  const roots = live
    .filter((s) => !s.parentId || s.parentId === s.id || !ids.has(s.parentId))
    .map((s, position) => ({ s, position, k: key(s, new Set()) }))
    .sort((a, b) => (a.k === b.k ? a.position - b.position : a.k < b.k ? -1 : 1))
    .map((r) => r.s);

  const out: CardEntry[] = [];
  const placed = new Set<string>();
  function walk(s: SessionView, depth: number, last: boolean) {
    if (placed.has(s.id)) return;
    placed.add(s.id);
    out.push({ session: s, depth, last });
    const list = (children.get(s.id) ?? []).filter((c) => !placed.has(c.id));
    list.forEach((c, i) => walk(c, depth + 1, i === list.length - 1));
  }
  for (const root of roots) walk(root, 0, false);
  // Sessions whose callers form a loop have no root; they still get a card.
  for (const s of live) walk(s, 0, false);
  return out;
}

export function requestsFor(sessionId: string, pending: PermissionView[]): PermissionView[] {
  return pending.filter((r) => r.sessionId === sessionId);
}

export function unknownSessionRequests(live: SessionView[], pending: PermissionView[]): PermissionView[] {
  const ids = new Set(live.map((s) => s.id));
  return pending.filter((r) => !ids.has(r.sessionId));
}

export function pendingEpoch(pending: PermissionView[]): string {
  return pending.map((r) => r.id).join(",");
}

// The approval boxes take the epoch as a number: it counts the changes of
// the pending ids, so any request added or removed anywhere gives a new one.
export function epochCounter() {
  let ids = "";
  let n = 0;
  return (pending: PermissionView[]): number => {
    const nowIds = pendingEpoch(pending);
    if (nowIds !== ids) {
      ids = nowIds;
      n += 1;
    }
    return n;
  };
}

export function codexNeedsTrust(status: StatusReport | null): boolean {
  return (status?.agents ?? []).some((a) => a.agent === "codex" && a.installed && a.needsTrust);
}

// The guide stands at the top of the panel from the first report that is not
// onboarded until one that is (before any report nothing is known).
export function guideShowing(status: StatusReport | null): boolean {
  return status !== null && !status.onboarded;
}

export type BannerId = "server" | "hooks" | "update" | "trust" | "permission";
export interface Banner {
  id: BannerId;
  error: boolean;
  text: string;
  install: boolean;
}

export function statusBanners(status: StatusReport | null, guide: boolean): Banner[] {
  if (!status) return [];
  const out: Banner[] = [];
  if (status.serverError) out.push({ id: "server", error: true, text: status.serverError, install: false });
  if (!guide && !status.hooksInstalled) {
    out.push({ id: "hooks", error: false, install: true, text: pickText("Claude Code hooks aren't installed", "Claude Code hook이 설치되지 않았어요") });
  }
  if (!guide && status.hooksInstalled && !status.hooksCurrent && (status.permissionHookInstalled || !status.approve)) {
    out.push({
      id: "update",
      error: false,
      install: true,
      text: pickText(
        "Hook update available. Reinstall once and later updates apply by themselves (restart open claude sessions)",
        "hook 업데이트가 있어요. 한 번 다시 설치하면 이후 업데이트는 자동으로 적용돼요 (열린 claude는 재시작)",
      ),
    });
  }
  if (!guide && codexNeedsTrust(status)) {
    out.push({
      id: "trust",
      error: false,
      install: false,
      text: pickText(
        "Codex hasn't approved the new hooks yet, so Codex sessions don't show. Open codex once in a terminal and approve them",
        "Codex가 새 hook을 아직 승인하지 않아 Codex 세션이 보이지 않아요. 터미널에서 codex를 한 번 열어 hook을 승인해 주세요",
      ),
    });
  }
  if (status.hooksInstalled && status.approve && !status.permissionHookInstalled) {
    out.push({
      id: "permission",
      error: false,
      install: true,
      text: pickText(
        "The hook for panel approvals is missing. Reinstall (restart open claude sessions)",
        "패널 승인에 필요한 hook이 없어요. 다시 설치해 주세요 (열린 claude는 재시작)",
      ),
    });
  }
  return out;
}

// The environment kinds that have a colour of their own; any other kind is
// drawn as "other" rather than becoming a class name.
const ENV_CLASSES = new Set([
  "desktop", "cmux", "iterm", "terminal", "ghostty", "warp", "wezterm", "vscode", "cursor", "windsurf", "jetbrains", "app",
]);
export function envClass(kind: string): string {
  return ENV_CLASSES.has(kind) ? kind : "other";
}

export function envTooltip(session: SessionView): string {
  const term = session.term;
  const parts: string[] = [];
  if (session.env?.kind === "desktop") parts.push(pickText("Click to open this session in the desktop app", "클릭하면 데스크톱 앱의 이 세션으로 이동"));
  if (session.env?.kind === "cmux") parts.push(pickText("Click to go to this cmux tab", "클릭하면 cmux 의 이 탭으로 이동"));
  if (term?.cmuxWorkspace) parts.push(`${pickText("cmux workspace", "cmux 작업공간")} ${isolatedText(term.cmuxWorkspace)}`);
  if (term?.tty) parts.push(`tty ${isolatedText(term.tty)}`);
  if (term?.program) parts.push(`TERM_PROGRAM=${isolatedText(term.program)}`);
  if (term?.bundleId) parts.push(isolatedText(term.bundleId));
  return parts.join(" · ");
}

export function modeTooltip(mode: string): string | null {
  switch (mode) {
    case "auto":
      return pickText(
        "auto mode: Claude Code decides most things itself, so panel approvals only show for questions and some requests",
        "auto 모드: Claude Code가 대부분 스스로 판단해 묻지 않아서, 패널 승인은 질문이나 일부 요청에서만 떠요",
      );
    case "acceptEdits":
      return pickText("acceptEdits mode: file edits aren't asked about", "acceptEdits 모드: 파일 편집은 묻지 않아요");
    case "bypassPermissions":
      return pickText("Permission checks skipped: no panel approvals", "권한 확인을 건너뛰는 모드: 패널 승인이 뜨지 않아요");
    case "plan":
      return pickText("plan mode: it plans and doesn't run anything", "plan 모드: 계획만 세우고 실행하지 않아요");
    default:
      return null;
  }
}

export function modeChipTooltip(mode: string): string {
  return modeTooltip(mode) ?? `${pickText("Permission mode", "권한 모드")}: ${isolatedText(mode)}`;
}

// Idle: how long ago it last did something; otherwise the time in its turn.
export function cardTime(session: SessionView, now: number): string {
  if (session.status !== "working" && session.status !== "waiting") {
    return formatDuration(now - session.lastMs) + pickText(" ago", " 전");
  }
  return session.turnStartedMs ? formatDuration(now - session.turnStartedMs) : "";
}

export const miniTimelineRecent = 120_000;
export const miniTimelineMaxRows = 4;

// The running subagents and those that ended in the last two minutes; at
// most four, drawn in the order of the session's list.
export function miniTimelineRows(subagents: Subagent[], now: number): { rows: Subagent[]; hidden: number } {
  const running = subagents.filter((s) => s.status === "running");
  const recent = subagents
    .filter((s) => s.status !== "running" && s.endedMs != null && s.endedMs >= now - miniTimelineRecent)
    .sort((a, b) => (b.endedMs ?? 0) - (a.endedMs ?? 0));
  const chosen = new Set([...running, ...recent].slice(0, miniTimelineMaxRows));
  return { rows: subagents.filter((s) => chosen.has(s)), hidden: running.length + recent.length - chosen.size };
}

// Where a grip drag puts the panel: the pointer's travel over the height it
// can move through, kept within the screen.
export function gripTravel(availableHeight: number, panelHeight: number): number {
  return Math.max(1, availableHeight - panelHeight - 40);
}

export function gripPosition(start: number, startY: number, y: number, travel: number): number {
  return Math.min(1, Math.max(0, start + (y - startY) / travel));
}

export function edgeMaxWidth(availableWidth: number): number {
  return Math.min(maxPanelWidth, availableWidth - 40);
}

export function edgeWidth(start: number, direction: number, startX: number, x: number, maximum: number): number {
  return Math.round(Math.min(maximum, Math.max(minPanelWidth, start + direction * (x - startX))));
}

// The width of the open panel: what the window will be given (native code
// keeps it 40 px short of the screen, but never below the minimum) less the
// stage's 8 px. It does not follow the window, which is still the rail's
// width on the first frames after opening.
export function openPanelWidth(width: number, screenWidth: number): number {
  const bound = screenWidth > 0 ? Math.max(minPanelWidth, screenWidth - 40) : width;
  return Math.min(width, bound) - 8;
}

// The rail's measures: a 1 px border above and below, the grip, 8 px of
// padding above and below the pills, 36 px pills 8 px apart.
const railFrame = 2 + 10 + 16;
const pillSize = 36;
const pillGap = 8;
// Native code keeps the window 80 px shorter than the screen; the stage
// keeps 8 px above and below the panel.
const windowHeightReserve = 80;

// How many pills the rail can hold on a screen this high (0: no limit known).
export function railCapacity(screenHeight: number): number {
  if (!(screenHeight > 0)) return Infinity;
  const room = screenHeight - windowHeightReserve - stageMargin - railFrame;
  return Math.max(1, Math.floor((room + pillGap) / (pillSize + pillGap)));
}

// The pills of a rail that holds `capacity`: every session while they fit;
// otherwise the waiting ones first, then the others, each in the rail's
// order, with the last place kept for a pill counting the rest (`more`), of
// which `moreWaiting` wait for the user.
export function railPills(live: SessionView[], capacity: number): { shown: SessionView[]; more: number; moreWaiting: number } {
  if (live.length <= capacity) return { shown: live, more: 0, moreWaiting: 0 };
  const waiting = live.filter((s) => s.status === "waiting");
  const ordered = [...waiting, ...live.filter((s) => s.status !== "waiting")];
  const shown = ordered.slice(0, Math.max(0, capacity - 1));
  return { shown, more: live.length - shown.length, moreWaiting: Math.max(0, waiting.length - shown.length) };
}

// The tooltip of the pill counting the sessions the rail has no place for:
// how many there are and, when some of them wait, how many.
export function morePillTip(more: number, waiting: number): string {
  const count = pickText(`${more} more ${more === 1 ? "session" : "sessions"}`, `세션 ${more}개 더`);
  if (waiting <= 0) return count;
  return `${count} · ${pickText(`${waiting} of them waiting`, `그중 ${waiting}개 확인 필요`)}`;
}

// The open panel draws at first only as many cards as the tallest window
// native code gives it can show (a card with its gap is never shorter than
// this), so that it measures and asks for its size after drawing those,
// not after every card of a long list; the rest follow, a batch at a time,
// once the list is scrolled towards them.
const shortestCard = 56;
export const cardBatch = 20;

export function firstCardCount(screenHeight: number): number {
  if (!(screenHeight > 0)) return Infinity;
  return Math.ceil((screenHeight - windowHeightReserve) / shortestCard) + 1;
}

// Whether the list should draw its next batch: what it has drawn does not
// fill the tallest window yet, or, once the list was scrolled, less than a
// list's height of it is left below what it shows.
export function wantsMoreCards(scrollTop: number, clientHeight: number, scrollHeight: number, screenHeight: number): boolean {
  if (scrollHeight < screenHeight - windowHeightReserve) return true;
  return scrollTop > 0 && scrollHeight - scrollTop - clientHeight < clientHeight;
}

// The height the panel needs: what it shows plus what its list hides.
export function neededHeight(panelHeight: number, listScrollHeight: number, listClientHeight: number): number {
  return Math.ceil(panelHeight + Math.max(0, listScrollHeight - listClientHeight)) + stageMargin;
}

// Sends the answer and shows what became of it. Resolves once native code
// had it (delivered or too late); rejects when the call itself failed, so
// the box can let the user try again.
export async function answerRequest(
  answerPermission: (id: string, decision: Decision) => Promise<boolean>,
  id: string,
  decision: Decision,
  showToast: (text: string) => void,
): Promise<void> {
  let delivered: boolean;
  try {
    delivered = await answerPermission(id, decision);
  } catch (error) {
    const text = errorText(error);
    console.error("answer_permission failed", text);
    showToast(`${pickText("Couldn't send the answer:", "패널 답을 보내지 못했어요:")} ${text}`);
    throw error;
  }
  if (!delivered) showToast(pickText("Too late: the terminal is asking now", "이미 시간이 지나 터미널에서 묻고 있어요"));
}

// A toast stays its full time even when an earlier one's timer runs out:
// only the newest text's own timer clears it.
export function toastController(setText: (text: string) => void, duration = toastDuration) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    show(text: string) {
      if (timer !== undefined) clearTimeout(timer);
      setText(text);
      timer = setTimeout(() => {
        timer = undefined;
        setText("");
      }, duration);
    },
    dispose() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

// How long a new layout waits, unseen, for native code to take its size.
export const layoutAnswerWait = 1_500;

// Reports the open state and height only when one of them changed, so the
// window's resize echoing back as a page resize cannot start a loop.
// `placed` is called with the open state once native code has answered the
// report that carried it (as soon as it has, for one sent before).
export function layoutReporter(send: (expanded: boolean, height: number) => unknown) {
  let last: { open: boolean; height: number; sent: Promise<unknown> } | undefined;
  return (open: boolean, height: number, placed: (open: boolean) => void = () => {}) => {
    if (!last || last.open !== open || last.height !== height) {
      last = { open, height, sent: Promise.resolve(send(open, height)) };
    }
    void last.sent.then(() => placed(open));
  };
}
