// The box in which a held permission request or agent question is answered.
// Everything the agent supplied (tool, detail, labels, descriptions, question
// texts, scopes) goes into the page as text children or attribute values only,
// with its hidden controls shown (agent-text).

import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import {
  ARMING_DELAY_MS,
  allowAlwaysDecision,
  allowDecision,
  answerDecision,
  chooseOption,
  denyDecision,
  hasDuplicateTexts,
  initialState,
  isReady,
  isUrgent,
  limitOtherText,
  makeAnswerSender,
  requestOptions,
  requestQuestions,
  secondsLeft,
  skipDecision,
  terminalDecision,
  textOf,
  toggleOther,
  type AnswerSender,
  type QuestionState,
} from "./approval-logic";
import { AgentText, CommandText, WholeWords, isolatedText } from "./agent-text";
import { useNow } from "./clock";
import { pickText } from "./lang";
import type { Decision, PermissionOption, PermissionView, UserQuestion } from "./types";
import "./approval.css";

export interface ApprovalBoxProps {
  request: PermissionView;
  further: number;
  epoch: number;
  // Resolves when the call reached native code (true delivered or false too late: the panel
  // shows its own toasts); rejects only when the call itself failed (transport failure).
  onAnswer: (decision: Decision) => Promise<void>;
}

// Armed once the epoch has stood still for the arming delay. A generation
// count rather than the epoch itself decides, so an epoch that comes back to
// an earlier value still disarms the box.
function useArmed(epoch: number): boolean {
  const generation = useRef({ epoch, count: 0 });
  if (generation.current.epoch !== epoch) {
    generation.current = { epoch, count: generation.current.count + 1 };
  }
  const count = generation.current.count;
  const [armedCount, setArmedCount] = useState(-1);
  useEffect(() => {
    const timer = setTimeout(() => setArmedCount(count), ARMING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [count]);
  return armedCount === count;
}

function useAnswerSender(onAnswer: (decision: Decision) => Promise<void>): [AnswerSender, boolean] {
  const latest = useRef(onAnswer);
  latest.current = onAnswer;
  const [busy, setBusy] = useState(false);
  const sender = useRef<AnswerSender | null>(null);
  if (sender.current === null) {
    sender.current = makeAnswerSender((decision) => latest.current(decision), setBusy);
  }
  return [sender.current, busy];
}

// The box sits inside a session card whose click brings a terminal to the
// front; nothing pressed in the box, busy or not, may reach it.
function keepInside(event: Event): void {
  event.stopPropagation();
}

// The seconds left for an answer, following the clock on its own so that the
// box around it is not drawn again every second.
function Countdown({ request }: { request: PermissionView }) {
  const seconds = secondsLeft(request, useNow());
  return (
    <span
      class={isUrgent(seconds) ? "ab-countdown ab-urgent" : "ab-countdown"}
      data-tip={pickText(
        "After this, you can only answer on the original screen (terminal or app)",
        "이 시간이 지나면 원래 화면(터미널·앱)에서만 답할 수 있어요",
      )}
    >
      {`${seconds}s`}
    </span>
  );
}

export function ApprovalBox({ request, further, epoch, onAnswer }: ApprovalBoxProps): JSX.Element {
  const armed = useArmed(epoch);
  const [sender, busy] = useAnswerSender(onAnswer);
  const send = (decision: Decision) => {
    sender.send(decision, armed);
  };
  const enabled = armed && !busy;
  const questions = requestQuestions(request);
  const title = questions ? pickText("Answer the question", "질문에 답하기") : pickText("Permission", "권한 확인");
  const classes = ["ab-box"];
  if (!armed) classes.push("ab-disarmed");
  if (busy) classes.push("ab-busy");

  return (
    <div
      class={classes.join(" ")}
      role="group"
      aria-label={title}
      aria-busy={busy}
      onClick={keepInside}
      onMouseDown={keepInside}
      onPointerDown={keepInside}
    >
      <div class="ab-head">
        <span class="ab-title">
          {title}
          {" · "}
          <AgentText class="ab-tool" text={textOf(request.tool)} />
        </span>
        {textOf(request.agentId) !== "" ? <span class="ab-tag">{pickText("Subagent", "서브에이전트")}</span> : null}
        {further > 0 ? (
          <span class="ab-tag">{pickText(`+${further} waiting`, `+${further}건 대기`)}</span>
        ) : null}
        <Countdown request={request} />
      </div>
      {questions ? (
        <QuestionForm request={request} armed={armed} busy={busy} send={send} />
      ) : (
        <PermissionBody request={request} enabled={enabled} send={send} />
      )}
      <button type="button" class="ab-link" disabled={!enabled} onClick={() => send(terminalDecision())}>
        {pickText("Answer on the original screen", "원래 화면에서 답하기")}
      </button>
    </div>
  );
}

interface PermissionBodyProps {
  request: PermissionView;
  enabled: boolean;
  send: (decision: Decision) => void;
}

function PermissionBody({ request, enabled, send }: PermissionBodyProps): JSX.Element {
  const detail = textOf(request.detail);
  const truncated = request.truncated === true;
  const options = truncated ? [] : requestOptions(request);
  return (
    <>
      {detail !== "" ? (
        // Commands read left to right whatever letters they hold.
        <div class="ab-detail" dir="ltr">
          <CommandText text={detail} />
        </div>
      ) : null}
      {truncated ? (
        <div class="ab-note">
          {pickText(
            "This is too long to show in full. To allow it, check it on the original screen first.",
            "내용이 길어 다 보여 드리지 못했어요. 허용은 원래 화면에서 확인한 뒤 해 주세요.",
          )}
        </div>
      ) : null}
      <div class="ab-row">
        <button type="button" class="ab-button ab-deny" disabled={!enabled} onClick={() => send(denyDecision())}>
          {pickText("Deny", "거부")}
        </button>
        {truncated ? null : (
          <button type="button" class="ab-button ab-allow" disabled={!enabled} onClick={() => send(allowDecision())}>
            {pickText("Allow once", "이번만 허용")}
          </button>
        )}
      </div>
      {options.map((option, i) => (
        <AlwaysButton key={i} option={option} enabled={enabled} send={send} />
      ))}
    </>
  );
}

// The scope, and on a line of its own the whole rule being granted.
function alwaysTooltip(option: PermissionOption): string {
  const scope = isolatedText(option.scope);
  const rule = isolatedText(option.label);
  return pickText(`Allow, and don't ask again in: ${scope}\n${rule}`, `허용하고, 앞으로 ${scope}에서는 묻지 않아요\n${rule}`);
}

function AlwaysButton({
  option,
  enabled,
  send,
}: {
  option: PermissionOption;
  enabled: boolean;
  send: (decision: Decision) => void;
}): JSX.Element {
  return (
    <button
      type="button"
      class="ab-button ab-always"
      disabled={!enabled}
      data-tip={alwaysTooltip(option)}
      onClick={() => send(allowAlwaysDecision(option))}
    >
      <bdi class="ab-always-label">
        <CommandText text={option.label} />
      </bdi>
      <bdi class="ab-always-scope">
        <WholeWords text={option.scope} />
      </bdi>
    </button>
  );
}

export interface QuestionFormProps {
  request: PermissionView;
  armed: boolean;
  busy?: boolean;
  send: (decision: Decision) => void;
}

export function QuestionForm({ request, armed, busy = false, send }: QuestionFormProps): JSX.Element {
  const questions = requestQuestions(request) ?? [];
  const [states, setStates] = useState<QuestionState[]>(() => questions.map(initialState));
  const duplicates = hasDuplicateTexts(questions);
  const enabled = armed && !busy;
  const ready = isReady(questions, states);
  const update = (i: number, change: (state: QuestionState) => QuestionState) => {
    setStates((old) => questions.map((_, j) => (j === i ? change(old[j] ?? initialState()) : old[j] ?? initialState())));
  };

  return (
    <div class="ab-questions">
      {duplicates ? (
        <div class="ab-note">
          {pickText(
            "Two questions have the same text, so they can't be answered here. Please answer on the original screen.",
            "같은 문구의 질문이 있어 여기서는 따로 답할 수 없어요. 원래 화면에서 답해 주세요.",
          )}
        </div>
      ) : null}
      {questions.map((question, i) => (
        <QuestionItem
          key={i}
          question={question}
          state={states[i] ?? initialState()}
          enabled={enabled && !duplicates}
          editable={!busy && !duplicates}
          update={(change) => update(i, change)}
        />
      ))}
      <div class="ab-row">
        <button
          type="button"
          class="ab-button ab-skip"
          disabled={!enabled}
          data-tip={pickText(
            "Skip without answering. Claude carries on without an answer",
            "답하지 않고 넘어가요. Claude는 답 없이 계속 진행해요",
          )}
          onClick={() => send(skipDecision())}
        >
          {pickText("Skip", "건너뛰기")}
        </button>
        <button
          type="button"
          class="ab-button ab-allow"
          disabled={!enabled || !ready}
          onClick={() => {
            if (isReady(questions, states)) send(answerDecision(questions, states));
          }}
        >
          {pickText("Answer", "답하기")}
        </button>
      </div>
    </div>
  );
}

interface QuestionItemProps {
  question: UserQuestion;
  state: QuestionState;
  // The chips: off while the box is disarmed, like every button of it.
  enabled: boolean;
  // The Other text. Disarming only holds the answer back: a field being
  // typed into that turned disabled would lose the focus, the panel would
  // give the keyboard back, and the rest of the typing would land in the
  // agent's own terminal, where a digit or Enter answers its dialog.
  editable: boolean;
  update: (change: (state: QuestionState) => QuestionState) => void;
}

function QuestionItem({ question, state, enabled, editable, update }: QuestionItemProps): JSX.Element {
  const multi = question.multiSelect === true;
  const otherOpen = state.other !== null;
  const textBox = useRef<HTMLTextAreaElement>(null);
  // Focused as the box is drawn, not after the next frame: what is typed
  // straight after the click goes into it, not into the Other chip.
  useLayoutEffect(() => {
    if (otherOpen) textBox.current?.focus();
  }, [otherOpen]);

  const onInput = (event: JSX.TargetedEvent<HTMLTextAreaElement>) => {
    const box = event.currentTarget;
    const kept = limitOtherText(box.value);
    // The view would not redraw when the cut text equals the stored one.
    if (kept !== box.value) box.value = kept;
    update((old) => ({ ...old, other: kept }));
  };

  return (
    <div class="ab-question">
      <div class="ab-question-text">
        <AgentText text={question.question} />
        {multi ? <span class="ab-dim">{` · ${pickText("pick any", "여러 개")}`}</span> : null}
      </div>
      <div class="ab-chips">
        {(question.options ?? []).map((option, i) => (
          <button
            key={i}
            type="button"
            class="ab-chip"
            aria-pressed={state.chosen.includes(option.label)}
            data-tip={option.description === undefined ? undefined : isolatedText(option.description)}
            disabled={!enabled}
            onClick={() => update((old) => chooseOption(old, option.label, multi))}
          >
            <AgentText text={option.label} />
          </button>
        ))}
        <button
          type="button"
          class="ab-chip"
          aria-pressed={otherOpen}
          disabled={!enabled}
          onClick={() => update((old) => toggleOther(old, multi))}
        >
          {pickText("Other", "기타")}
        </button>
      </div>
      {otherOpen ? (
        <textarea
          ref={textBox}
          class="ab-other"
          rows={2}
          value={state.other ?? ""}
          placeholder={pickText("Type your answer", "직접 입력")}
          aria-label={pickText("Other", "기타")}
          disabled={!editable}
          onInput={onInput}
        />
      ) : null}
    </div>
  );
}
