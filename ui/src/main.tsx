import { render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { createDataLayer, type DataLayer } from "./data";
import "./style.css";

interface StripProps {
  preview: boolean;
  connected: boolean;
  sessionCount: number | null;
}

function Strip({ preview, connected, sessionCount }: StripProps) {
  const dotClass = preview ? "dot preview" : connected ? "dot connected" : "dot";
  return (
    <div class="strip">
      <span class={dotClass} />
      <span class="name">Perivo</span>
      {sessionCount !== null && <span class="count">{sessionCount}</span>}
      {preview && <span class="marker">preview</span>}
    </div>
  );
}

function App({ data }: { data: DataLayer }) {
  const [connected, setConnected] = useState(false);
  const [sessionCount, setSessionCount] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    const refresh = () => {
      void data.fetchStatus().then((status) => {
        if (live && status !== null) setConnected(true);
      });
    };
    refresh();
    const stopStatus = data.onStatusChanged(refresh);
    const stopSessions = data.subscribeSessions((sessions) => setSessionCount(sessions.length));
    return () => {
      live = false;
      stopStatus();
      stopSessions();
    };
  }, [data]);

  return <Strip preview={!data.inApp} connected={connected} sessionCount={sessionCount} />;
}

const root = document.getElementById("root");
if (root) render(<App data={createDataLayer()} />, root);
