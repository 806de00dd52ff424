// The first-run card at the top of the panel: connect the agents found on
// this computer, approve the hooks in Codex when it asks for that, wait for
// the first event from an agent, then get started.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { useSteppedMotion } from "./clock";
import { errorText } from "./data";
import { agentColor } from "./format";
import {
  agentCommand,
  commandSeparators,
  guideButtonLabel,
  guideCounter,
  guideRows,
  guideStepTitle,
  guideSteps,
  heardFromText,
  type GuideAgentRow,
  type GuideStepId,
} from "./guide-logic";
import { pickText } from "./lang";
import type { AgentKind, StatusReport } from "./types";

export function GuideStep({ number, done, title, children }: { number: number; done: boolean; title: string; children: ComponentChildren }) {
  return (
    <div class={`guide-step${done ? " done" : ""}`}>
      <span class="guide-mark" role="img" aria-label={done ? pickText("Done", "완료") : pickText(`Step ${number}`, `${number}단계`)}>
        {done ? "✓" : number}
      </span>
      <div class="guide-step-body">
        <div class="guide-step-title">{title}</div>
        <div class="guide-step-content">{children}</div>
      </div>
    </div>
  );
}

interface SetupGuideProps {
  status: StatusReport;
  showToast: (text: string) => void;
  refetch: () => void;
  finish: () => void;
  // Installs the hooks of one agent; answers native code's text or rejects with the error text.
  install: (agent: AgentKind) => Promise<string>;
}

function ConnectStep({ rows, running, hooksInstalled, onInstall }: { rows: GuideAgentRow[]; running: string; hooksInstalled: boolean; onInstall: (agent: AgentKind) => void }) {
  const [explained, setExplained] = useState(false);
  if (rows.length === 0) {
    return (
      <div class="guide-text">
        {pickText(
          "Couldn't find Claude Code, Codex or agy on this computer. Install one, then open this guide again (tray icon → Show setup guide again).",
          "이 컴퓨터에서 Claude Code·Codex·agy를 찾지 못했어요. 설치한 뒤 이 안내를 다시 열어 주세요 (트레이 아이콘 → 처음 안내 다시 보기).",
        )}
      </div>
    );
  }
  return (
    <>
      {rows.map((row) => {
        const label = guideButtonLabel(row, running, hooksInstalled);
        return (
          <div key={row.agent} class="guide-row" data-agent={row.agent}>
            <span class="guide-agent" style={{ color: agentColor(row.agent) }}>
              {row.label}
            </span>
            {label === null ? (
              <span class="guide-connected">{pickText("Connected", "연결됨")}</span>
            ) : (
              <button type="button" class="guide-connect" disabled={running !== ""} onClick={() => onInstall(row.agent)}>
                {label}
              </button>
            )}
          </div>
        );
      })}
      <button type="button" class="guide-link" aria-expanded={explained} onClick={() => setExplained(!explained)}>
        {explained ? pickText("Hide", "접기") : pickText("What does connecting change?", "연결하면 무엇이 바뀌나요?")}
      </button>
      {explained && (
        <div class="guide-explain">
          {pickText(
            "It adds an entry that notifies this app to each agent's hook settings file. The original stays next to it as a backup (",
            "각 에이전트의 hook 설정 파일에 이 앱으로 알림을 보내는 항목을 더해요. 원래 파일은 옆에 백업(",
          )}
          <code>.bak-…</code>
          {pickText("), and other hooks are left alone.", ")으로 남기고, 다른 hook은 건드리지 않아요.")}
          {rows
            .filter((r) => r.file !== null)
            .map((r) => (
              <div key={r.agent} class="guide-file">
                <code>{r.file}</code>
              </div>
            ))}
          <div>
            {pickText(
              "Events only go to this computer (127.0.0.1). You can remove the hooks any time: tray icon → Agent hooks.",
              "내용은 이 컴퓨터 안(127.0.0.1)으로만 보내요. 트레이 아이콘 → 에이전트 hook에서 언제든 제거할 수 있어요.",
            )}
          </div>
        </div>
      )}
    </>
  );
}

function TrustStep({ done }: { done: boolean }) {
  if (done) return <div class="guide-text">{pickText("Approved.", "승인됐어요.")}</div>;
  return (
    <div class="guide-text">
      {pickText("Codex runs new hooks only after you approve them once. Open ", "Codex는 새 hook을 한 번 승인해야 실행해요. 터미널에서 ")}
      <code>codex</code>
      {pickText(" in a terminal and approve the hooks. This ticks itself once they're approved.", "를 열어 hook을 승인해 주세요. 승인되면 여기 저절로 표시돼요.")}
    </div>
  );
}

function CheckStep({ rows }: { rows: GuideAgentRow[] }) {
  const installed = rows.filter((r) => r.installed);
  useSteppedMotion(installed.length > 0 && !installed.some((r) => r.seen));
  if (installed.length === 0) return <div class="guide-text">{pickText("Connect an agent first.", "먼저 에이전트를 연결해 주세요.")}</div>;
  if (installed.some((r) => r.seen)) return <div class="guide-text guide-heard">{heardFromText(rows)}</div>;
  const separators = commandSeparators(installed.length);
  return (
    <div class="guide-text guide-waiting">
      <span class="guide-spinner" aria-hidden="true" />
      {pickText("Waiting. Run ", "기다리는 중이에요. 새 터미널에서 ")}
      {installed.map((r, i) => (
        <span key={r.agent}>
          {separators[i]}
          <code>{agentCommand(r.agent)}</code>
        </span>
      ))}
      {pickText(
        " in a new terminal (in the Codex or Antigravity app, start a new chat). Sessions that were already open need a restart.",
        "를 실행해 보세요 (앱에서 쓰는 Codex·Antigravity는 새 대화를 시작하면 돼요). 이미 열려 있던 세션은 다시 시작해야 연결돼요.",
      )}
    </div>
  );
}

const TIPS: [string, string][] = [
  ["Hover the panel to expand it; the pin keeps it open", "패널에 마우스를 올리면 펼쳐지고, 핀을 누르면 계속 펼쳐 둬요"],
  // No system permission is asked for here: the terminal's window is raised through the window manager.
  ["Click a card to go to that session's terminal or app", "카드를 누르면 그 세션의 터미널·앱으로 이동해요"],
  ["Drag the top grip to move it, the inner edge to resize it", "위쪽 손잡이로 위아래 위치를, 안쪽 끝으로 너비를 바꿔요"],
  ["When an agent calls another, its card hangs below the caller", "다른 에이전트를 부르면 카드가 그 아래에 이어져 보여요"],
  ["The tray icon has the side, panel approvals, hooks and language", "트레이 아이콘에서 붙는 쪽, 패널에서 승인, hook 관리를 바꿀 수 있어요"],
];

export function SetupGuide({ status, showToast, refetch, finish, install }: SetupGuideProps) {
  const [running, setRunning] = useState("");
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const rows = guideRows(status);
  const steps = guideSteps(status, rows);
  const allDone = steps.every((s) => s.done);

  const onInstall = (agent: AgentKind) => {
    if (running !== "") return;
    setRunning(agent);
    const settle = (text: string) => {
      showToast(text);
      if (mounted.current) setRunning("");
      refetch();
    };
    install(agent).then(settle, (error) => settle(errorText(error)));
  };

  const content = (id: GuideStepId, done: boolean) => {
    if (id === "connect") return <ConnectStep rows={rows} running={running} hooksInstalled={status.hooksInstalled} onInstall={onInstall} />;
    if (id === "trust") return <TrustStep done={done} />;
    return <CheckStep rows={rows} />;
  };

  return (
    <section class="guide" aria-label={pickText("Setup guide", "처음 안내")}>
      <div class="guide-head">
        <span class="guide-title">{pickText("Get set up", "처음 설정")}</span>
        <span class="guide-counter">{guideCounter(steps)}</span>
      </div>
      <div class="guide-lead">
        {pickText(
          "This panel shows what your agents are doing, live. Finish the steps below and you're ready.",
          "에이전트가 하는 일을 이 패널에서 실시간으로 보여 줘요. 아래만 마치면 바로 쓸 수 있어요.",
        )}
      </div>
      {steps.map((step, i) => (
        <GuideStep key={step.id} number={i + 1} done={step.done} title={guideStepTitle(step.id)}>
          {content(step.id, step.done)}
        </GuideStep>
      ))}
      <div class="guide-tips">
        <div class="guide-tips-title">{pickText("How to use it", "이렇게 써요")}</div>
        <ul>
          {TIPS.map(([en, ko]) => (
            <li key={en}>{pickText(en, ko)}</li>
          ))}
        </ul>
      </div>
      <div class="guide-foot">
        <button type="button" class={`guide-finish${allDone ? " primary" : ""}`} onClick={finish}>
          {allDone ? pickText("Get started", "시작하기") : pickText("Later", "나중에 하기")}
        </button>
      </div>
    </section>
  );
}
