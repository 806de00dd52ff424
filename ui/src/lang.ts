// Every page text is an English and Korean pair, picked at render time, so a
// language change shows at the next render without any text being stored.
// English comes first, as in the native side's localized(english, korean).

let english = new URLSearchParams(globalThis.location?.search ?? "").get("lang") === "en";

export function pageIsEnglish(): boolean {
  return english;
}

// Follows the lang of a status report: "en" and "ko" switch, anything else keeps.
export function setPageLanguage(lang: unknown): void {
  if (lang === "en") english = true;
  else if (lang === "ko") english = false;
}

export function pickText(en: string, ko: string): string {
  return english ? en : ko;
}
