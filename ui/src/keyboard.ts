// The panel does not take the keyboard from the user's window: a click in it
// acts, typing stays where it was. Only while one of the page's text fields
// is being typed into does the page ask native code for the keyboard, and it
// lets go of it as soon as no text field has the focus.

const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return !target.disabled;
  if (target instanceof HTMLInputElement) return !target.disabled && TEXT_INPUTS.has(target.type);
  return target.isContentEditable;
}

// Calls `want` with true when a text field gets the focus or is pressed (it
// may have kept the focus while the window lost the keyboard), and with false
// once none is being typed into: the field lost the focus, the window lost the
// keyboard, or the field was taken out of the page while it had the focus,
// which tells nobody. Returns the function that stops.
export function followTextFields(win: Window, want: (wanted: boolean) => void): () => void {
  const doc = win.document;
  let wanted = false;
  const removal = new MutationObserver(() => settle());
  const take = () => {
    if (!wanted) removal.observe(doc.body, { childList: true, subtree: true });
    wanted = true;
    want(true);
  };
  const release = () => {
    if (!wanted) return;
    wanted = false;
    removal.disconnect();
    want(false);
  };
  const onFocusIn = (event: FocusEvent) => {
    if (isTextField(event.target)) take();
  };
  // A press that moved the focus out of a field (onto a button of the form)
  // lets go only once it is over: the window losing the keyboard in the
  // middle of a click would cancel the click.
  let pressing = false;
  let releaseAfterPress = false;
  function settle() {
    if (isTextField(doc.activeElement)) return;
    if (pressing) releaseAfterPress = true;
    else release();
  }
  // Once the focus has moved on: a field losing it to another field keeps it.
  const onFocusOut = () => queueMicrotask(settle);
  const onPress = (event: Event) => {
    pressing = true;
    if (isTextField(event.target) && event.target === doc.activeElement) take();
  };
  const onPressOver = () => {
    pressing = false;
    if (!releaseAfterPress) return;
    releaseAfterPress = false;
    // After the click that follows the release of the button.
    setTimeout(settle, 0);
  };
  doc.addEventListener("focusin", onFocusIn);
  doc.addEventListener("focusout", onFocusOut);
  doc.addEventListener("pointerdown", onPress, true);
  doc.addEventListener("pointerup", onPressOver, true);
  doc.addEventListener("pointercancel", onPressOver, true);
  win.addEventListener("blur", release);
  return () => {
    doc.removeEventListener("focusin", onFocusIn);
    doc.removeEventListener("focusout", onFocusOut);
    doc.removeEventListener("pointerdown", onPress, true);
    doc.removeEventListener("pointerup", onPressOver, true);
    doc.removeEventListener("pointercancel", onPressOver, true);
    win.removeEventListener("blur", release);
    release();
  };
}
