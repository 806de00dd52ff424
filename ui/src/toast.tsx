// A short note at the foot of the open panel that goes away by itself.

import { useEffect, useMemo, useState } from "preact/hooks";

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
