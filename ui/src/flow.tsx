// The flow window's view. For now it lists the live sessions by name; the
// timelines and the log come later.

import { useEffect, useState } from "preact/hooks";

import { AgentText, isolated_text } from "./agent-text";
import type { PageData } from "./data";
import { session_title, status_class, status_text } from "./format";
import { pick_text } from "./lang";
import { live_sessions } from "./panel-logic";
import type { SessionView } from "./types";

export function FlowView({ data }: { data: PageData }) {
  const [sessions, set_sessions] = useState<SessionView[]>([]);
  const [, set_lang] = useState<string | undefined>(undefined);

  useEffect(() => {
    let alive = true;
    const store_status = () =>
      data.fetch_status().then((s) => {
        if (alive && s) set_lang(s.lang);
      });
    void store_status().then(() =>
      data.fetch_sessions().then((list) => {
        if (alive && list) set_sessions(list);
      }),
    );
    const stops = [data.subscribe_sessions(set_sessions), data.on_status_changed(() => void store_status())];
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, [data]);

  const live = live_sessions(sessions);
  return (
    <div class="flow">
      {live.length === 0 ? (
        <div class="flow-empty">
          <div class="flow-empty-title">{pick_text("보여줄 세션이 없어요", "No sessions to show")}</div>
          <div class="flow-empty-hint">
            {pick_text("터미널에서 ", "Run ")}
            <code>claude</code>
            {pick_text("를 실행하면 여기에 흐름이 그려져요.", " in a terminal and its flow is drawn here.")}
          </div>
        </div>
      ) : (
        <ul class="flow-sessions" aria-label={pick_text("세션", "Sessions")}>
          {live.map((s) => (
            <li key={s.id} class={`flow-session ${status_class(s.status)}`} title={isolated_text(s.cwd)}>
              <AgentText class="flow-project" text={session_title(s)} /> <span class="flow-status">{status_text(s.status)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
