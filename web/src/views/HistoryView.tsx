import { useLayoutEffect, useRef, useState } from "react";
import { HistoryDetail } from "../components/history/HistoryDetail";
import { HistoryList } from "../components/history/HistoryList";
import { ViewFrame } from "../components/ViewFrame";
import { upscaleFromHistory, type UpscaleLines } from "../history/upscale";
import { scrollParentOf } from "../lib/scrollParent";
import { historyStore } from "../stores/historyStore";
import type { HistoryEntry } from "../types/history";

const noUpscale: UpscaleLines = { busy: false, status: null, error: null };

export function HistoryView() {
  const selectedEntry = historyStore((s) => s.selectedEntry);
  const selectEntry = historyStore((s) => s.selectEntry);
  const [lines, setLines] = useState<UpscaleLines>(noUpscale);
  const [target, setTarget] = useState("4k");
  const frame = useRef<HTMLDivElement>(null);
  // How far the list was scrolled when an entry was opened from it; Back returns there.
  const listOffset = useRef<number | null>(null);
  const open = selectedEntry !== null;

  // List and detail share the views' scrolling area: the detail opens at its top, and the list
  // comes back where it was left (a list shown anew, after another view, starts at its top).
  useLayoutEffect(() => {
    if (!frame.current) return;
    const area = scrollParentOf(frame.current);
    if (open) {
      area.scrollTop = 0;
    } else if (listOffset.current !== null) {
      area.scrollTop = listOffset.current;
      listOffset.current = null;
    }
  }, [open]);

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
    // Taken before a row's own click opens its entry and the list leaves the page.
    const noteOffset = () => {
      if (frame.current) listOffset.current = scrollParentOf(frame.current).scrollTop;
    };
    return (
      <div ref={frame} onClickCapture={noteOffset}>
        <ViewFrame title="History">
          <HistoryList />
        </ViewFrame>
      </div>
    );
  }

  return (
    // The detail is opened by the back link and headed by the entry's time instead of "History".
    <div ref={frame} className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6">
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
