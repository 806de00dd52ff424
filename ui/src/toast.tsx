// A short note at the foot of the open panel that goes away by itself.

import { useEffect, useMemo, useState } from "preact/hooks";

import type { CommandFailure, PageData } from "./data";
import { pickText } from "./lang";
import { toastController } from "./panel-logic";

export function Toast({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div class="toast" role="status">
      {text}
    </div>
  );
}

// The note shown and a function that shows one, replacing any still shown.
export function useToast() {
  const [toast, setToast] = useState("");
  const toaster = useMemo(() => toastController(setToast), []);
  useEffect(() => () => toaster.dispose(), []);
  return { toast, showToast: toaster.show };
}

// What the note says when a command failed: which one, and why.
export function commandFailureText({ command, text }: CommandFailure): string {
  return pickText(`Perivo couldn't carry out ${command}: ${text}`, `${command} 요청을 처리하지 못했어요: ${text}`);
}

// Shows every failed command the view did not ask about itself, so that a
// click that changed nothing says why.
export function useCommandFailures(data: PageData, showToast: (text: string) => void) {
  useEffect(() => data.onCommandFailed((failure) => showToast(commandFailureText(failure))), [data]);
}
