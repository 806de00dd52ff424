// The parts of the approval box and the question form that hold no view state:
// the countdown, the answer texts, the option rules and the decisions sent.

import type { Decision, PermissionOption, PermissionView, UserQuestion, UserQuestionOption } from "./types";

// After any request appears or goes, every box ignores clicks this long, so a
// click aimed at a box that just moved lands on nothing.
export const ARMING_DELAY_MS = 600;

// Native code refuses longer answers; the Other text is cut to it as typed.
export const ANSWER_MAX_CHARS = 2000;

// From this many seconds down the countdown is shown as urgent.
export const URGENT_SECONDS = 5;

// Whole seconds until native code stops holding the request, never below 0.
// The panel's clock ticks once a second, so it can read a moment earlier than
// the request's creation; the hold never started before that, so the count
// never shows more than the hold itself.
export function seconds_left(request: Pick<PermissionView, "createdMs" | "expiresMs">, now: number): number {
  const from = Math.max(now, request.createdMs);
  return Math.max(0, Math.ceil((request.expiresMs - from) / 1000));
}

export function is_urgent(seconds: number): boolean {
  return seconds <= URGENT_SECONDS;
}

// Payloads are used as they arrive, so the request's agent-supplied parts are
// read defensively: a question list of another shape must not break the panel.

export function text_of(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function question_option(value: unknown): UserQuestionOption | null {
  if (typeof value !== "object" || value === null) return null;
  const { label, description } = value as Record<string, unknown>;
  if (typeof label !== "string") return null;
  return typeof description === "string" ? { label, description } : { label };
}

function question_of(value: unknown): UserQuestion {
  const item = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const options = Array.isArray(item.options) ? item.options : [];
  return {
    question: text_of(item.question),
    multiSelect: item.multiSelect === true,
    options: options.map(question_option).filter((o): o is UserQuestionOption => o !== null),
  };
}

// The questions of an AskUserQuestion request, or null when the request is a
// plain permission request (no list, or an empty one: nothing to answer).
export function request_questions(request: PermissionView): UserQuestion[] | null {
  const questions: unknown = request.questions;
  if (!Array.isArray(questions) || questions.length === 0) return null;
  return questions.map(question_of);
}

export function request_options(request: PermissionView): PermissionOption[] {
  const options: unknown = request.options;
  if (!Array.isArray(options)) return [];
  return options.filter(
    (o): o is PermissionOption =>
      typeof o === "object" && o !== null && Number.isInteger(o.index) && o.index >= 0,
  ).map((o) => ({ index: o.index, label: text_of(o.label), scope: text_of(o.scope) }));
}

// Answers are keyed by question text, so two questions with one text cannot
// both be answered from here.
export function has_duplicate_texts(questions: readonly UserQuestion[]): boolean {
  return new Set(questions.map((q) => q.question)).size !== questions.length;
}

// One question's input: the chosen option labels, and the Other text (null
// while closed).
export interface QuestionState {
  chosen: string[];
  other: string | null;
}

export function initial_state(): QuestionState {
  return { chosen: [], other: null };
}

export function choose_option(state: QuestionState, label: string, multi: boolean): QuestionState {
  if (multi) {
    const chosen = state.chosen.includes(label)
      ? state.chosen.filter((l) => l !== label)
      : [...state.chosen, label];
    return { ...state, chosen };
  }
  return { chosen: [label], other: null };
}

// A single choice is either an option or the Other text, so toggling Other
// drops the option in both directions.
export function toggle_other(state: QuestionState, multi: boolean): QuestionState {
  const other = state.other === null ? "" : null;
  return { chosen: multi ? state.chosen : [], other };
}

// Counts code points, as native code does, so text outside the basic plane is
// not cut at half its limit.
export function limit_other_text(text: string): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === ANSWER_MAX_CHARS) return text.slice(0, end);
    count += 1;
    end += ch.length;
  }
  return text;
}

export function answer_text(question: UserQuestion, state: QuestionState): string {
  const labels: string[] = [];
  for (const option of question.options ?? []) {
    if (state.chosen.includes(option.label) && !labels.includes(option.label)) labels.push(option.label);
  }
  const other = (state.other ?? "").trim();
  if (other !== "") labels.push(other);
  return labels.join(", ");
}

function state_at(states: readonly QuestionState[], i: number): QuestionState {
  return states[i] ?? initial_state();
}

export function is_ready(questions: readonly UserQuestion[], states: readonly QuestionState[]): boolean {
  if (has_duplicate_texts(questions)) return false;
  return questions.every((q, i) => {
    const state = state_at(states, i);
    if (state.other !== null && state.other.trim() === "") return false;
    return answer_text(q, state) !== "";
  });
}

export const deny_decision = (): Decision => ({ kind: "deny" });
export const allow_decision = (): Decision => ({ kind: "allow" });
export const terminal_decision = (): Decision => ({ kind: "terminal" });
export const skip_decision = (): Decision => ({ kind: "skip" });

export function allow_always_decision(option: PermissionOption): Decision {
  return { kind: "allowAlways", index: option.index };
}

// Question texts come from the agent; building the map from entries keeps a
// text such as "__proto__" an ordinary key instead of touching the prototype.
export function answer_decision(questions: readonly UserQuestion[], states: readonly QuestionState[]): Decision {
  const answers: Record<string, string> = Object.fromEntries(
    questions.map((q, i) => [q.question, answer_text(q, state_at(states, i))]),
  );
  return { kind: "answer", answers };
}

// Sends at most one decision per box: only while armed, and never again once
// one is under way. A decision that reached native code keeps the box busy
// until its request leaves the list; one whose call failed frees the box, so
// the user can try again or answer otherwise.
export interface AnswerSender {
  send(decision: Decision, armed: boolean): boolean;
  readonly busy: boolean;
}

export function make_answer_sender(
  deliver: (decision: Decision) => Promise<void>,
  on_busy: (busy: boolean) => void,
): AnswerSender {
  let busy = false;
  const set_busy = (value: boolean) => {
    busy = value;
    on_busy(value);
  };
  return {
    get busy() {
      return busy;
    },
    send(decision, armed) {
      if (!armed || busy) return false;
      set_busy(true);
      let call: Promise<void>;
      try {
        call = deliver(decision);
      } catch (error) {
        call = Promise.reject(error);
      }
      Promise.resolve(call).then(
        () => undefined,
        () => set_busy(false),
      );
      return true;
    },
  };
}
