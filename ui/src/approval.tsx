// The box in which a held permission request or agent question is answered.
// Everything the agent supplied (tool, detail, labels, descriptions, question
// texts, scopes) goes into the page as text children or attribute values only,
// with its hidden controls shown (agent-text).

import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import {
  ARMING_DELAY_MS,
  allow_always_decision,
  allow_decision,
  answer_decision,
  choose_option,
  deny_decision,
  has_duplicate_texts,
  initial_state,
  is_ready,
  is_urgent,
  limit_other_text,
  make_answer_sender,
  request_options,
  request_questions,
  seconds_left,
  skip_decision,
  terminal_decision,
  text_of,
  toggle_other,
  type AnswerSender,
  type QuestionState,
} from "./approval-logic";
import { AgentText, CommandText, isolated_text } from "./agent-text";
import { useNow } from "./clock";
import { pick_text } from "./lang";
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
function use_armed(epoch: number): boolean {
  const generation = useRef({ epoch, count: 0 });
  if (generation.current.epoch !== epoch) {
    generation.current = { epoch, count: generation.current.count + 1 };
  }
  const count = generation.current.count;
  const [armed_count, set_armed_count] = useState(-1);
  useEffect(() => {
    const timer = setTimeout(() => set_armed_count(count), ARMING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [count]);
  return armed_count === count;
}

function use_answer_sender(on_answer: (decision: Decision) => Promise<void>): [AnswerSender, boolean] {
  const latest = useRef(on_answer);
  latest.current = on_answer;
  const [busy, set_busy] = useState(false);
  const sender = useRef<AnswerSender | null>(null);
  if (sender.current === null) {
    sender.current = make_answer_sender((decision) => latest.current(decision), set_busy);
  }
  return [sender.current, busy];
}

// The box sits inside a session card whose click brings a terminal to the
// front; nothing pressed in the box, busy or not, may reach it.
function keep_inside(event: Event): void {
  event.stopPropagation();
}

// The seconds left for an answer, following the clock on its own so that the
// box around it is not drawn again every second.
function Countdown({ request }: { request: PermissionView }) {
  const seconds = seconds_left(request, useNow());
  return (
    <span
      class={is_urgent(seconds) ? "ab-countdown ab-urgent" : "ab-countdown"}
      title={pick_text(
        "이 시간이 지나면 원래 화면(터미널·앱)에서만 답할 수 있어요",
        "After this, you can only answer on the original screen (terminal or app)",
      )}
    >
      {`${seconds}s`}
    </span>
  );
}

export function ApprovalBox({ request, further, epoch, onAnswer }: ApprovalBoxProps): JSX.Element {
  const armed = use_armed(epoch);
  const [sender, busy] = use_answer_sender(onAnswer);
  const send = (decision: Decision) => {
    sender.send(decision, armed);
  };
  const enabled = armed && !busy;
  const questions = request_questions(request);
  const title = questions ? pick_text("질문에 답하기", "Answer the question") : pick_text("권한 확인", "Permission");
  const classes = ["ab-box"];
  if (!armed) classes.push("ab-disarmed");
  if (busy) classes.push("ab-busy");

  return (
    <div
      class={classes.join(" ")}
      role="group"
      aria-label={title}
      aria-busy={busy}
      onClick={keep_inside}
      onMouseDown={keep_inside}
      onPointerDown={keep_inside}
    >
      <div class="ab-head">
        <span class="ab-title">
          {title}
          {" · "}
          <AgentText class="ab-tool" text={text_of(request.tool)} />
        </span>
        {text_of(request.agentId) !== "" ? <span class="ab-tag">{pick_text("서브에이전트", "Subagent")}</span> : null}
        {further > 0 ? (
          <span class="ab-tag">{pick_text(`+${further}건 대기`, `+${further} waiting`)}</span>
        ) : null}
        <Countdown request={request} />
      </div>
      {questions ? (
        <QuestionForm request={request} armed={armed} busy={busy} send={send} />
      ) : (
        <PermissionBody request={request} enabled={enabled} send={send} />
      )}
      <button type="button" class="ab-link" disabled={!enabled} onClick={() => send(terminal_decision())}>
        {pick_text("원래 화면에서 답하기", "Answer on the original screen")}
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
  const detail = text_of(request.detail);
  const truncated = request.truncated === true;
  const options = truncated ? [] : request_options(request);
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
          {pick_text(
            "내용이 길어 다 보여 드리지 못했어요. 허용은 원래 화면에서 확인한 뒤 해 주세요.",
            "This is too long to show in full. To allow it, check it on the original screen first.",
          )}
        </div>
      ) : null}
      <div class="ab-row">
        <button type="button" class="ab-button ab-deny" disabled={!enabled} onClick={() => send(deny_decision())}>
          {pick_text("거부", "Deny")}
        </button>
        {truncated ? null : (
          <button type="button" class="ab-button ab-allow" disabled={!enabled} onClick={() => send(allow_decision())}>
            {pick_text("이번만 허용", "Allow once")}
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
function always_tooltip(option: PermissionOption): string {
  const scope = isolated_text(option.scope);
  const rule = isolated_text(option.label);
  return pick_text(`허용하고, 앞으로 ${scope}에서는 묻지 않아요\n${rule}`, `Allow, and don't ask again in: ${scope}\n${rule}`);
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
      title={always_tooltip(option)}
      onClick={() => send(allow_always_decision(option))}
    >
      <bdi class="ab-always-label">
        <CommandText text={option.label} />
      </bdi>
      <AgentText class="ab-always-scope" text={option.scope} />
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
  const questions = request_questions(request) ?? [];
  const [states, set_states] = useState<QuestionState[]>(() => questions.map(initial_state));
  const duplicates = has_duplicate_texts(questions);
  const enabled = armed && !busy;
  const ready = is_ready(questions, states);
  const update = (i: number, change: (state: QuestionState) => QuestionState) => {
    set_states((old) => questions.map((_, j) => (j === i ? change(old[j] ?? initial_state()) : old[j] ?? initial_state())));
  };

  return (
    <div class="ab-questions">
      {duplicates ? (
        <div class="ab-note">
          {pick_text(
            "같은 문구의 질문이 있어 여기서는 따로 답할 수 없어요. 원래 화면에서 답해 주세요.",
            "Two questions have the same text, so they can't be answered here. Please answer on the original screen.",
          )}
        </div>
      ) : null}
      {questions.map((question, i) => (
        <QuestionItem
          key={i}
          question={question}
          state={states[i] ?? initial_state()}
          enabled={enabled && !duplicates}
          update={(change) => update(i, change)}
        />
      ))}
      <div class="ab-row">
        <button
          type="button"
          class="ab-button ab-skip"
          disabled={!enabled}
          title={pick_text(
            "답하지 않고 넘어가요. Claude는 답 없이 계속 진행해요",
            "Skip without answering. Claude carries on without an answer",
          )}
          onClick={() => send(skip_decision())}
        >
          {pick_text("건너뛰기", "Skip")}
        </button>
        <button
          type="button"
          class="ab-button ab-allow"
          disabled={!enabled || !ready}
          onClick={() => {
            if (is_ready(questions, states)) send(answer_decision(questions, states));
          }}
        >
          {pick_text("답하기", "Answer")}
        </button>
      </div>
    </div>
  );
}

interface QuestionItemProps {
  question: UserQuestion;
  state: QuestionState;
  enabled: boolean;
  update: (change: (state: QuestionState) => QuestionState) => void;
}

function QuestionItem({ question, state, enabled, update }: QuestionItemProps): JSX.Element {
  const multi = question.multiSelect === true;
  const other_open = state.other !== null;
  const text_box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (other_open) text_box.current?.focus();
  }, [other_open]);

  const on_input = (event: JSX.TargetedEvent<HTMLTextAreaElement>) => {
    const box = event.currentTarget;
    const kept = limit_other_text(box.value);
    // The view would not redraw when the cut text equals the stored one.
    if (kept !== box.value) box.value = kept;
    update((old) => ({ ...old, other: kept }));
  };

  return (
    <div class="ab-question">
      <div class="ab-question-text">
        <AgentText text={question.question} />
        {multi ? <span class="ab-dim">{` · ${pick_text("여러 개", "pick any")}`}</span> : null}
      </div>
      <div class="ab-chips">
        {(question.options ?? []).map((option, i) => (
          <button
            key={i}
            type="button"
            class="ab-chip"
            aria-pressed={state.chosen.includes(option.label)}
            title={option.description === undefined ? undefined : isolated_text(option.description)}
            disabled={!enabled}
            onClick={() => update((old) => choose_option(old, option.label, multi))}
          >
            <AgentText text={option.label} />
          </button>
        ))}
        <button
          type="button"
          class="ab-chip"
          aria-pressed={other_open}
          disabled={!enabled}
          onClick={() => update((old) => toggle_other(old, multi))}
        >
          {pick_text("기타", "Other")}
        </button>
      </div>
      {other_open ? (
        <textarea
          ref={text_box}
          class="ab-other"
          rows={2}
          value={state.other ?? ""}
          placeholder={pick_text("직접 입력", "Type your answer")}
          aria-label={pick_text("기타", "Other")}
          disabled={!enabled}
          onInput={on_input}
        />
      ) : null}
    </div>
  );
}
