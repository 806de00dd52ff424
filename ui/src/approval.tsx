// Stand-in for the approval box: shows which tool asks. The full box (buttons,
// question form, countdown) replaces this file.

import type { Decision, PermissionView } from "./types";

export interface ApprovalBoxProps {
  request: PermissionView;
  now: number;
  further: number;
  epoch: number;
  // Resolves when the call reached native code (true delivered, false too late: the panel
  // shows its toasts itself); rejects only when the call itself failed.
  onAnswer: (decision: Decision) => Promise<void>;
}

export function ApprovalBox(props: ApprovalBoxProps) {
  return <div class="approval-stub">{props.request.tool}</div>;
}
