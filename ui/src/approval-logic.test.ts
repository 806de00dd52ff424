import { describe, expect, it, vi } from "vitest";

import {
  ANSWER_MAX_CHARS,
  allowAlwaysDecision,
  answerDecision,
  answerText,
  chooseOption,
  hasDuplicateTexts,
  initialState,
  isReady,
  isUrgent,
  limitOtherText,
  makeAnswerSender,
  requestOptions,
  requestQuestions,
  secondsLeft,
  toggleOther,
  type QuestionState,
} from "./approval-logic";
import { makeRequest } from "./test-fixtures";
import type { Decision, PermissionView, UserQuestion } from "./types";

const HOLD = { createdMs: 1_000_000, expiresMs: 1_030_000 };

function request(over: Partial<PermissionView> | Record<string, unknown> = {}): PermissionView {
  return makeRequest("p1-1", "s", HOLD.createdMs, over as Partial<PermissionView>);
}

const abc: UserQuestion = {
  question: "Which?",
  multiSelect: true,
  options: [{ label: "A" }, { label: "B" }, { label: "C" }],
};
const single: UserQuestion = { question: "One?", options: [{ label: "Yes" }, { label: "No" }] };

// Applies a list of user actions to a fresh question state.
type Action = ["pick", string] | ["other"] | ["type", string];
function run(question: UserQuestion, actions: Action[]): QuestionState {
  const multi = question.multiSelect === true;
  return actions.reduce<QuestionState>((state, action) => {
    if (action[0] === "pick") return chooseOption(state, action[1], multi);
    if (action[0] === "other") return toggleOther(state, multi);
    return { ...state, other: limitOtherText(action[1]) };
  }, initialState());
}

describe("countdown", () => {
  it.each([
    ["at creation", HOLD.createdMs, 30],
    ["a clock tick that predates the request", HOLD.createdMs - 900, 30],
    ["a part second counts up", HOLD.createdMs + 100, 30],
    ["exactly one second gone", HOLD.createdMs + 1000, 29],
    ["last second", HOLD.expiresMs - 1, 1],
    ["at expiry", HOLD.expiresMs, 0],
    ["long after expiry", HOLD.expiresMs + 60_000, 0],
  ])("%s", (_name, now, seconds) => {
    expect(secondsLeft(HOLD, now)).toBe(seconds);
  });

  it.each([
    [30, false],
    [6, false],
    [5, true],
    [0, true],
  ])("%i seconds urgent: %s", (seconds, urgent) => {
    expect(isUrgent(seconds)).toBe(urgent);
  });
});

describe("option rules", () => {
  it.each<[string, UserQuestion, Action[], QuestionState, string]>([
    ["multi toggles and keeps option order", abc, [["pick", "C"], ["pick", "A"]], { chosen: ["C", "A"], other: null }, "A, C"],
    ["multi toggles a label off again", abc, [["pick", "A"], ["pick", "B"], ["pick", "A"]], { chosen: ["B"], other: null }, "B"],
    ["multi keeps options when Other opens", abc, [["pick", "C"], ["pick", "A"], ["other"], ["type", "  x "]], { chosen: ["C", "A"], other: "  x " }, "A, C, x"],
    ["multi keeps options when Other closes", abc, [["pick", "B"], ["other"], ["type", "x"], ["other"]], { chosen: ["B"], other: null }, "B"],
    ["single replaces the choice", single, [["pick", "Yes"], ["pick", "No"]], { chosen: ["No"], other: null }, "No"],
    ["single re-pick keeps the choice", single, [["pick", "Yes"], ["pick", "Yes"]], { chosen: ["Yes"], other: null }, "Yes"],
    ["single Other clears the choice", single, [["pick", "Yes"], ["other"], ["type", " mine "]], { chosen: [], other: " mine " }, "mine"],
    ["single closing Other clears the choice too", single, [["other"], ["type", "x"], ["other"]], { chosen: [], other: null }, ""],
    ["single option closes Other", single, [["other"], ["type", "x"], ["pick", "No"]], { chosen: ["No"], other: null }, "No"],
    ["blank Other adds nothing", abc, [["pick", "B"], ["other"], ["type", " \n "]], { chosen: ["B"], other: " \n " }, "B"],
  ])("%s", (_name, question, actions, state, text) => {
    const got = run(question, actions);
    expect(got).toEqual(state);
    expect(answerText(question, got)).toBe(text);
  });

  it("names a label that several options share once", () => {
    const twice: UserQuestion = { question: "q", multiSelect: true, options: [{ label: "A" }, { label: "A" }] };
    expect(answerText(twice, { chosen: ["A"], other: null })).toBe("A");
  });
});

describe("ready", () => {
  const yes: QuestionState = { chosen: ["Yes"], other: null };
  it.each<[string, UserQuestion[], QuestionState[], boolean]>([
    ["every question answered", [single, abc], [yes, { chosen: ["A"], other: null }], true],
    ["one question unanswered", [single, abc], [yes, initialState()], false],
    ["open Other that is blank, beside a chosen option", [abc], [{ chosen: ["A"], other: "  " }], false],
    ["open Other with text", [single], [{ chosen: [], other: "mine" }], true],
    ["two questions with one text", [single, { ...single, options: [{ label: "Yes" }] }], [yes, yes], false],
    ["a question without options answered by Other", [{ question: "Free?" }], [{ chosen: [], other: "text" }], true],
  ])("%s", (_name, questions, states, ready) => {
    expect(isReady(questions, states)).toBe(ready);
  });

  it.each<[string[], boolean]>([
    [["a", "b"], false],
    [["a", "a"], true],
    [["", ""], true],
    [["a", "b", "a "], false],
  ])("duplicate texts in %j: %s", (texts, duplicates) => {
    expect(hasDuplicateTexts(texts.map((question) => ({ question })))).toBe(duplicates);
  });
});

describe("Other text limit", () => {
  const emoji = "\u{1F600}";
  it.each<[string, string, number]>([
    ["ASCII at the limit is kept", "a".repeat(ANSWER_MAX_CHARS), ANSWER_MAX_CHARS],
    ["ASCII over the limit is cut", "a".repeat(ANSWER_MAX_CHARS + 5), ANSWER_MAX_CHARS],
    ["text outside the basic plane counts one per code point", emoji.repeat(ANSWER_MAX_CHARS), ANSWER_MAX_CHARS],
    ["and is never cut inside a pair", emoji.repeat(ANSWER_MAX_CHARS + 1), ANSWER_MAX_CHARS],
    ["Korean", "가".repeat(ANSWER_MAX_CHARS + 1), ANSWER_MAX_CHARS],
  ])("%s", (_name, text, points) => {
    const kept = limitOtherText(text);
    expect([...kept].length).toBe(points);
    expect(text.startsWith(kept)).toBe(true);
    expect(kept).not.toMatch(/[\uD800-\uDBFF]$/);
  });
});

describe("decisions", () => {
  it("keys answers by question text, agent-chosen keys included", () => {
    const questions: UserQuestion[] = [single, { question: "__proto__", options: [{ label: "x" }] }, abc];
    const states: QuestionState[] = [
      { chosen: ["No"], other: null },
      { chosen: ["x"], other: null },
      { chosen: ["B", "A"], other: " more " },
    ];
    const decision = answerDecision(questions, states);
    expect(JSON.parse(JSON.stringify(decision))).toEqual({
      kind: "answer",
      answers: { "One?": "No", ["__proto__"]: "x", "Which?": "A, B, more" },
    });
    expect(JSON.stringify(decision)).toContain('"__proto__":"x"');
  });

  it("names the chosen allow-always option by its index", () => {
    expect(allowAlwaysDecision({ index: 3, label: "Don't ask again · Bash(npm test)", scope: "This session" })).toEqual({
      kind: "allowAlways",
      index: 3,
    });
  });
});

describe("reading the request", () => {
  it.each<[string, unknown, UserQuestion[] | null]>([
    ["no questions", null, null],
    ["an empty list", [], null],
    ["not a list", { question: "q" }, null],
    ["a text", "Which?", null],
    [
      "items of other shapes read as empty questions",
      [7, { question: 3, multiSelect: "yes", options: "A" }],
      [
        { question: "", multiSelect: false, options: [] },
        { question: "", multiSelect: false, options: [] },
      ],
    ],
    [
      "options without a text label are left out",
      [{ question: "q", multiSelect: true, options: [{ label: "A", description: "first" }, { label: 2 }, null, { label: "B", description: 5 }] }],
      [{ question: "q", multiSelect: true, options: [{ label: "A", description: "first" }, { label: "B" }] }],
    ],
  ])("questions: %s", (_name, questions, read) => {
    expect(requestQuestions(request({ questions }))).toEqual(read);
  });

  it.each<[string, unknown, number[]]>([
    ["a list", [{ index: 1, label: "l", scope: "s" }, { index: 4, label: "m", scope: "t" }], [1, 4]],
    ["not a list", { index: 1 }, []],
    ["items without a usable index are left out", [{ index: -1 }, { index: 1.5 }, { label: "x" }, null, { index: 0 }], [0]],
  ])("options: %s", (_name, options, indices) => {
    expect(requestOptions(request({ options })).map((o) => o.index)).toEqual(indices);
  });
});

describe("answer sender", () => {
  const allow: Decision = { kind: "allow" };

  function sender(deliver: (d: Decision) => Promise<void>) {
    const busy: boolean[] = [];
    return { s: makeAnswerSender(deliver, (b) => busy.push(b)), busy };
  }

  it("sends nothing while disarmed, then exactly once", async () => {
    const deliver = vi.fn(() => Promise.resolve());
    const { s, busy } = sender(deliver);
    expect(s.send(allow, false)).toBe(false);
    expect(s.send(allow, true)).toBe(true);
    expect(s.send({ kind: "deny" }, true)).toBe(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(s.send(allow, true)).toBe(false);
    expect(deliver.mock.calls).toEqual([[allow]]);
    expect(busy).toEqual([true]);
    expect(s.busy).toBe(true);
  });

  it.each<[string, () => Promise<void>]>([
    ["a rejected call", () => Promise.reject(new Error("bridge gone"))],
    [
      "a call that throws before answering",
      () => {
        throw new Error("no bridge");
      },
    ],
  ])("leaves busy after %s, so the user can answer again", async (_name, fails) => {
    const deliver = vi.fn(fails);
    const { s, busy } = sender(deliver);
    expect(s.send(allow, true)).toBe(true);
    await vi.waitFor(() => expect(s.busy).toBe(false));
    expect(busy).toEqual([true, false]);
    deliver.mockImplementation(() => Promise.resolve());
    expect(s.send({ kind: "terminal" }, true)).toBe(true);
    expect(deliver).toHaveBeenCalledTimes(2);
  });
});
