// The folded panel: a rail of one pill per session at the screen edge, as
// many as its height holds.

import { memo } from "preact/compat";

import { isolatedText } from "./agent-text";
import { useNow, useSteppedMotion } from "./clock";
import { hasRunningSubagent, modelFamily, projectAbbrev, runningSubagents, statusClass, statusText } from "./format";
import { pageIsEnglish, pickText } from "./lang";
import { morePillTip, railPills } from "./panel-logic";
import type { SessionView } from "./types";

export function RailStrip({ live, capacity }: { live: SessionView[]; capacity: number }) {
  if (live.length === 0) {
    return (
      <div class="rail">
        <div class="pill empty" title={pickText("No sessions", "세션 없음")}>
          <span class="empty-dot" />
        </div>
      </div>
    );
  }
  const { shown, more, moreWaiting } = railPills(live, capacity);
  return (
    <div class="rail">
      {shown.map((s) => (
        <SessionPill key={s.id} session={s} english={pageIsEnglish()} />
      ))}
      {more > 0 && <MorePill more={more} waiting={moreWaiting} />}
    </div>
  );
}

// The count of the sessions without a place on the rail. A waiting session
// among them gives it the waiting pills' mark, so that no session asking for
// the user is out of sight unannounced.
function MorePill({ more, waiting }: { more: number; waiting: number }) {
  useSteppedMotion(waiting > 0);
  return (
    <div class={`pill more${waiting > 0 ? " waiting" : ""}`} title={morePillTip(more, waiting)}>
      {waiting > 0 && <span class="ring" />}
      <span class="abbrev">+{more}</span>
    </div>
  );
}

// A count of running subagents that shows only while there are some. It
// follows the clock itself: a subagent shows once it outlives a placeholder.
function RunningBadge({ session, class: name }: { session: SessionView; class: string }) {
  const running = runningSubagents(session, useNow(1_000, hasRunningSubagent(session)));
  return running > 0 ? <span class={name}>{running}</span> : null;
}

// Drawn again only when its session's record or the page language changed.
const SessionPill = memo(function SessionPill({ session }: { session: SessionView; english: boolean }) {
  const status = statusClass(session.status);
  useSteppedMotion(status === "working" || status === "waiting");
  return (
    <div class={`pill ${status} ${modelFamily(session.model)}`} title={`${isolatedText(session.project)} · ${statusText(session.status)}`}>
      <span class="ring" />
      <span class="abbrev">{projectAbbrev(session.project)}</span>
      <RunningBadge session={session} class="badge" />
    </div>
  );
});
