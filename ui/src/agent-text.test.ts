import { describe, expect, it } from "vitest";

import { dropControls, isolatedText, revealControls } from "./agent-text";

const FSI = "\u2068";
const PDI = "\u2069";

describe("reveal_controls", () => {
  it("shows the reversing attack in its real order", () => {
    const attack = "rm -rf ~/important\u202E nur-yrd-- ";
    expect(revealControls(attack)).toBe("rm -rf ~/important‹U+202E› nur-yrd-- ");
  });

  // Every character that reorders text, and the invisible ones that could
  // hide a difference in a command.
  it.each([
    0x061c, 0x200b, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0xfeff,
  ])("writes out U+%s", (code) => {
    const hex = code.toString(16).toUpperCase().padStart(4, "0");
    expect(revealControls(`a${String.fromCodePoint(code)}b${String.fromCodePoint(code)}`)).toBe(`a‹U+${hex}›b‹U+${hex}›`);
  });

  it.each([
    ["emoji joined by ZWJ", "👩\u200D💻 done"],
    ["Persian with a ZWNJ", "می\u200Cخواهم"],
    ["Hebrew", "שלום עולם"],
    ["Korean", "결제 모듈에 재시도"],
    ["a plain command", "git push origin main"],
  ])("leaves %s as it is", (_name, text) => expect(revealControls(text)).toBe(text));

  it("reads a missing text as empty", () => {
    expect(revealControls(undefined)).toBe("");
    expect(revealControls(null)).toBe("");
  });
});

describe("isolated_text", () => {
  it.each([
    ["left-to-right text stays bare", "shop-api", "shop-api"],
    ["right-to-left text is isolated", "פרויקט 2", `${FSI}פרויקט 2${PDI}`],
    ["Arabic digits are isolated", "x ١٢", `${FSI}x ١٢${PDI}`],
    ["a control is shown, not used", "a\u202Eb", "a‹U+202E›b"],
    ["a control with Hebrew: shown, inside the isolate", "\u2066א\u202C", `${FSI}‹U+2066›א‹U+202C›${PDI}`],
    ["an unbalanced isolate cannot escape", "\u2069א", `${FSI}‹U+2069›א${PDI}`],
  ])("%s", (_name, text, shown) => expect(isolatedText(text)).toBe(shown));
});

describe("drop_controls", () => {
  it("leaves only what is seen", () => {
    expect(dropControls("\u202Eshop\u200B-api\u2066")).toBe("shop-api");
    expect(dropControls("👩\u200D💻")).toBe("👩\u200D💻");
  });
});
