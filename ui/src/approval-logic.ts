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
export function secondsLeft(request: Pick<PermissionView, "createdMs" | "expiresMs">, now: number): number {
  const from = Math.max(now, request.createdMs);
  return Math.max(0, Math.ceil((request.expiresMs - from) / 1000));
}

export function isUrgent(seconds: number): boolean {
  return seconds <= URGENT_SECONDS;
}

// Payloads are used as they arrive, so the request's agent-supplied parts are
// read defensively: a question list of another shape must not break the panel.

export function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function questionOption(value: unknown): UserQuestionOption | null {
  if (typeof value !== "object" || value === null) return null;
  const { label, description } = value as Record<string, unknown>;
  if (typeof label !== "string") return null;
  return typeof description === "string" ? { label, description } : { label };
}

function questionOf(value: unknown): UserQuestion {
  const item = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const options = Array.isArray(item.options) ? item.options : [];
  return {
    question: textOf(item.question),
    multiSelect: item.multiSelect === true,
    options: options.map(questionOption).filter((o): o is UserQuestionOption => o !== null),
  };
}

// The questions of an AskUserQuestion request, or null when the request is a
// plain permission request (no list, or an empty one: nothing to answer).
export function requestQuestions(request: PermissionView): UserQuestion[] | null {
  const questions: unknown = request.questions;
  if (!Array.isArray(questions) || questions.length === 0) return null;
  return questions.map(questionOf);
}

export function requestOptions(request: PermissionView): PermissionOption[] {
  const options: unknown = request.options;
  if (!Array.isArray(options)) return [];
  return options.filter(
    (o): o is PermissionOption =>
      typeof o === "object" && o !== null && Number.isInteger(o.index) && o.index >= 0,
  ).map((o) => ({ index: o.index, label: textOf(o.label), scope: textOf(o.scope) }));
}

// Answers are keyed by question text, so two questions with one text cannot
// both be answered from here.
export function hasDuplicateTexts(questions: readonly UserQuestion[]): boolean {
  return new Set(questions.map((q) => q.question)).size !== questions.length;
}

// One question's input: the chosen option labels, and the Other text (null
// while closed).
export interface QuestionState {
  chosen: string[];
  other: string | null;
}

export function initialState(): QuestionState {
  return { chosen: [], other: null };
}

export function chooseOption(state: QuestionState, label: string, multi: boolean): QuestionState {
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
export function toggleOther(state: QuestionState, multi: boolean): QuestionState {
  const other = state.other === null ? "" : null;
  return { chosen: multi ? state.chosen : [], other };
}

// Counts code points, as native code does, so text outside the basic plane is
// not cut at half its limit.
export function limitOtherText(text: string): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === ANSWER_MAX_CHARS) return text.slice(0, end);
    count += 1;
    end += ch.length;
  }
  return text;
}

export function answerText(question: UserQuestion, state: QuestionState): string {
  const labels: string[] = [];
  for (const option of question.options ?? []) {
    if (state.chosen.includes(option.label) && !labels.includes(option.label)) labels.push(option.label);
  }
  const other = (state.other ?? "").trim();
  if (other !== "") labels.push(other);
  return labels.join(", ");
}

function stateAt(states: readonly QuestionState[], i: number): QuestionState {
  return states[i] ?? initialState();
}

export function isReady(questions: readonly UserQuestion[], states: readonly QuestionState[]): boolean {
  if (hasDuplicateTexts(questions)) return false;
  return questions.every((q, i) => {
    const state = stateAt(states, i);
    if (state.other !== null && state.other.trim() === "") return false;
    return answerText(q, state) !== "";
  });
}

export const denyDecision = (): Decision => ({ kind: "deny" });
export const allowDecision = (): Decision => ({ kind: "allow" });
export const terminalDecision = (): Decision => ({ kind: "terminal" });
export const skipDecision = (): Decision => ({ kind: "skip" });

export function allowAlwaysDecision(option: PermissionOption): Decision {
  return { kind: "allowAlways", index: option.index };
}

// Question texts come from the agent; building the map from entries keeps a
// text such as "__proto__" an ordinary key instead of touching the prototype.
export function answerDecision(questions: readonly UserQuestion[], states: readonly QuestionState[]): Decision {
  const answers: Record<string, string> = Object.fromEntries(
    questions.map((q, i) => [q.question, answerText(q, stateAt(states, i))]),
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

export function makeAnswerSender(
  deliver: (decision: Decision) => Promise<void>,
  onBusy: (busy: boolean) => void,
): AnswerSender {
  let busy = false;
  const setBusy = (value: boolean) => {
    busy = value;
    onBusy(value);
  };
  return {
    get busy() {
      return busy;
    },
    send(decision, armed) {
      if (!armed || busy) return false;
      setBusy(true);
      let call: Promise<void>;
      try {
        call = deliver(decision);
      } catch (error) {
        call = Promise.reject(error);
      }
      Promise.resolve(call).then(
        () => undefined,
        () => setBusy(false),
      );
      return true;
    },
  };
}
