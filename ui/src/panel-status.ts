// The native side's report of the panel's settings and of the agents' setup,
// fetched again whenever it tells of a change.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";

import type { PageData } from "./data";
import { codexNeedsTrust, trustRecheckInterval } from "./panel-logic";
import type { StatusReport } from "./types";

export function usePanelStatus(data: PageData) {
  const [status, setStatus] = useState<StatusReport | null>(null);
  const mounted = useRef(true);

  const refetch = useCallback(() => {
    void data.fetchStatus().then((s) => {
      if (mounted.current && s) setStatus(s);
    });
  }, [data]);

  useEffect(() => {
    mounted.current = true;
    refetch();
    const stop = data.onStatusChanged(refetch);
    return () => {
      mounted.current = false;
      stop();
    };
  }, [data]);

  // No event tells when Codex's hooks get approved: while they wait for it
  // the report is fetched again every few seconds.
  const needsTrust = codexNeedsTrust(status);
  useEffect(() => {
    if (!needsTrust) return;
    const timer = setInterval(refetch, trustRecheckInterval);
    return () => clearInterval(timer);
  }, [needsTrust]);

  return { status, setStatus, refetch };
}
