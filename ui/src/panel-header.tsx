// The open panel's top line: the counts of the sessions and the pin that
// keeps the panel open.

import { englishCount } from "./format";
import { pickText } from "./lang";
import type { SessionView } from "./types";

function PinGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M4 1h4l-.6 3.2L9.5 6.5v1H6.5V11L6 11.5 5.5 11V7.5h-3v-1l2.1-2.3z" fill="currentColor" />
    </svg>
  );
}

export function PanelHeader({ live, pinned, onPin }: { live: SessionView[]; pinned: boolean; onPin: () => void }) {
  const working = live.filter((s) => s.status === "working").length;
  const waiting = live.filter((s) => s.status === "waiting").length;
  return (
    <div class="panel-header">
      <span class="logo" />
      <span class="title">{pickText("Agents", "에이전트")}</span>
      <span class="counts">
        {working > 0 && <span class="count working">● {working}</span>}
        {waiting > 0 && <span class="count waiting">⚠ {waiting}</span>}
        <span class="count total">{englishCount(live.length, "session", "sessions")}</span>
      </span>
      <button
        type="button"
        class={`pin${pinned ? " on" : ""}`}
        aria-pressed={pinned}
        data-tip={pinned ? pickText("Unpin (folds when the mouse leaves)", "고정 해제 (마우스를 떼면 접힘)") : pickText("Keep expanded", "항상 펼친 상태로 고정")}
        onClick={onPin}
      >
        <PinGlyph />
      </button>
    </div>
  );
}
