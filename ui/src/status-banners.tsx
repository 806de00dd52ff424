// What keeps the panel from working as it should, one line each under the
// header, with the button that repairs it where there is one.

import { pickText } from "./lang";
import { statusBanners } from "./panel-logic";
import type { StatusReport } from "./types";

export function StatusBanners({ status, guide, onInstall }: { status: StatusReport | null; guide: boolean; onInstall: () => void }) {
  const banners = statusBanners(status, guide);
  if (banners.length === 0) return null;
  return (
    <div class="banners">
      {banners.map((b) => (
        <div key={b.id} class={`banner ${b.error ? "error" : "warn"}`} role={b.error ? "alert" : "status"}>
          <span class="banner-text">{b.text}</span>
          {b.install && (
            <button type="button" class="banner-install" onClick={onInstall}>
              {pickText("Install", "설치")}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
