import { useState } from "react";
import { HistoryDetail } from "../components/history/HistoryDetail";
import { HistoryList } from "../components/history/HistoryList";
import { ViewFrame } from "../components/ViewFrame";
import { upscaleFromHistory, type UpscaleLines } from "../history/upscale";
import { historyStore } from "../stores/historyStore";
import type { HistoryEntry } from "../types/history";

const noUpscale: UpscaleLines = { busy: false, status: null, error: null };

export function HistoryView() {
  const selectedEntry = historyStore((s) => s.selectedEntry);
  const selectEntry = historyStore((s) => s.selectEntry);
  const [lines, setLines] = useState<UpscaleLines>(noUpscale);
  const [target, setTarget] = useState("4k");

  const back = () => {
    selectEntry(null);
    setLines((current) => ({ ...current, status: null, error: null }));
  };

  const upscale = (entry: HistoryEntry, videoUrl: string) => {
    if (lines.busy) return;
    void upscaleFromHistory(entry, videoUrl, target, (patch) =>
      setLines((current) => ({ ...current, ...patch })),
    );
  };

  if (!selectedEntry) {
    return (
      <ViewFrame title="History">
        <HistoryList />
      </ViewFrame>
    );
  }

  return (
    // The detail is opened by the back link and headed by the entry's time instead of "History".
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6">
      <HistoryDetail
        entry={selectedEntry}
        lines={lines}
        target={target}
        onTarget={setTarget}
        onBack={back}
        onUpscale={upscale}
      />
    </div>
  );
}
