// One session's card in the open panel (and the card of a request whose
// session the panel does not know): what the session does, the request it
// waits on with its answer box, and its timeline.

import type { JSX } from "preact";
import { memo } from "preact/compat";
import { useRef } from "preact/hooks";

import { AgentText } from "./agent-text";
import { ApprovalBox } from "./approval";
import { Ticking, useNow, useSteppedMotion } from "./clock";
import {
  agentColor,
  agentName,
  englishCount,
  formatTokens,
  hasRunningSubagent,
  modelFamily,
  modelLabel,
  ownSubagents,
  runningCount,
  sessionTitle,
  statusClass,
  statusText,
} from "./format";
import { pageIsEnglish, pickText } from "./lang";
import { cardTime, envClass, envTooltip, modeChipTooltip } from "./panel-logic";
import { MiniTimeline } from "./timeline";
import type { Decision, PermissionView, SessionView } from "./types";

export type AnswerFor = (id: string) => (decision: Decision) => Promise<void>;

export function UnknownSessionCard({ request, epoch, answerFor }: { request: PermissionView; epoch: number; answerFor: AnswerFor }) {
  return (
    <div class="card waiting unknown">
      <div class="row1">
        <span class="dot" />
        <span class="project">{pickText("Unknown session", "세션 정보 없음")}</span>
      </div>
      <ApprovalBox request={request} further={0} epoch={epoch} onAnswer={answerFor(request.id)} />
    </div>
  );
}

interface SessionCardProps {
  session: SessionView;
  // The sessions started from this one, drawn in its timeline.
  childSessions: SessionView[];
  depth: number;
  last: boolean;
  parent: SessionView | null;
  request: PermissionView | null;
  further: number;
  // Only a card with a request shows the epoch; the others get 0.
  epoch: number;
  answerFor: AnswerFor;
  onClick: (session: SessionView, event: MouseEvent) => void;
  onDismiss: (session: SessionView) => void;
  // The page language, which every text of the card is picked in.
  english: boolean;
}

const sameItems = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// The caller's line shows only its agent and title.
const sameCaller = (a: SessionView | null, b: SessionView | null) =>
  a === b || (a !== null && b !== null && a.agent === b.agent && sessionTitle(a) === sessionTitle(b));

// The sessions' records keep their identity while unchanged (see
// live-data.ts), so a card is drawn again only when something it shows did
// change; the times in it follow the clock on their own.
function sameCard(a: SessionCardProps, b: SessionCardProps): boolean {
  return (
    a.session === b.session &&
    a.request === b.request &&
    a.depth === b.depth &&
    a.last === b.last &&
    a.further === b.further &&
    a.epoch === b.epoch &&
    a.english === b.english &&
    a.answerFor === b.answerFor &&
    a.onClick === b.onClick &&
    a.onDismiss === b.onDismiss &&
    sameCaller(a.parent, b.parent) &&
    sameItems(a.childSessions, b.childSessions)
  );
}

function SubagentCount({ session }: { session: SessionView }) {
  const visible = ownSubagents(session, useNow(1_000, hasRunningSubagent(session)));
  if (visible.length === 0) return null;
  return (
    <span class="stat">
      {runningCount(visible)}/{englishCount(visible.length, "agent", "agents")}
    </span>
  );
}

export const SessionCard = memo(function SessionCard(props: SessionCardProps) {
  const { session: s, depth, last, parent, request } = props;
  const renders = useRef(0);
  renders.current += 1;
  const status = statusClass(s.status);
  useSteppedMotion(status === "waiting");
  const color = agentColor(s.agent);
  const mode = s.permissionMode;
  const classes = ["card", status];
  if (depth > 0) classes.push("child");
  if (last) classes.push("last");
  const style: JSX.CSSProperties = depth > 0 ? { "--indent": `${Math.min(depth, 3) * 16}px` } : {};
  // The card's tooltip would tell of a click that the request's box does
  // not pass on, so while there is one it is only on the card's top rows.
  const hint = cardHint();

  return (
    <div
      class={classes.join(" ")}
      style={style}
      data-session={s.id}
      data-renders={renders.current}
      data-tip={request ? undefined : hint}
      onClick={(e) => props.onClick(s, e)}
    >
      <button
        type="button"
        class="dismiss"
        data-tip={pickText("Hide from the list", "목록에서 숨기기")}
        onClick={(e) => {
          e.stopPropagation();
          props.onDismiss(s);
        }}
      >
        ×
      </button>
      <div class="row1" data-tip={request ? hint : undefined}>
        <span class="dot" />
        <AgentText class="agent" text={agentName(s.agent)} style={color ? { color } : undefined} />
        <AgentText class="project" text={sessionTitle(s)} />
        <span class="tag">{statusText(s.status)}</span>
        <span class="time">
          <Ticking show={(now) => cardTime(s, now)} />
        </span>
      </div>
      <div class="row2" data-tip={request ? hint : undefined}>
        {s.model && <AgentText class={`chip model ${modelFamily(s.model)}`} text={modelLabel(s.model)} />}
        {s.env?.label && <AgentText class={`chip env ${envClass(s.env.kind)}`} text={s.env.label} tip={envTooltip(s)} />}
        {mode && mode !== "default" && <AgentText class="chip mode" text={mode} tip={modeChipTooltip(mode)} />}
        <span class="stat">{formatTokens(s.ctxTokens)} ctx</span>
        <span class="stat">{englishCount(s.tools, "tool", "tools")}</span>
        <SubagentCount session={s} />
      </div>
      {s.prompt && (
        <div class="prompt">
          “<AgentText text={s.prompt} />”
        </div>
      )}
      {request ? (
        <ApprovalBox key={request.id} request={request} further={props.further} epoch={props.epoch} onAnswer={props.answerFor(request.id)} />
      ) : s.status === "waiting" ? (
        <div class="waiting-line">
          ⚠ <AgentText text={s.message || "Claude needs your input"} />
        </div>
      ) : s.lastTool ? (
        <div class="last-tool">
          <span class="caret">›</span> <AgentText class="mono" text={s.lastTool} />
        </div>
      ) : null}
      {parent && <CalledFrom parent={parent} />}
      <MiniTimeline session={s} childSessions={props.childSessions} />
    </div>
  );
}, sameCard);

function cardHint(): string {
  return pickText("Click: go to this session's terminal · Ctrl-click: flow view", "클릭: 이 세션의 터미널로 이동 · Ctrl+클릭: 흐름 보기");
}

function CalledFrom({ parent }: { parent: SessionView }) {
  const caller = (
    <>
      <AgentText text={agentName(parent.agent)} /> · <AgentText text={sessionTitle(parent)} />
    </>
  );
  return <div class="called-from">{pageIsEnglish() ? <>↳ called from {caller}</> : <>↳ {caller}에서 호출</>}</div>;
}
