import { useLayoutEffect, useRef, useState } from "react";
import { HistoryDetail } from "../components/history/HistoryDetail";
import { HistoryList } from "../components/history/HistoryList";
import { ViewFrame } from "../components/ViewFrame";
import { listPlace } from "../history/listPlace";
import { clearUpscaleLines } from "../history/upscale";
import { scrollParentOf } from "../lib/scrollParent";
import { entryKey, historyStore } from "../stores/historyStore";

export function HistoryView() {
  const selectedEntry = historyStore((s) => s.selectedEntry);
  const selectEntry = historyStore((s) => s.selectEntry);
  const [target, setTarget] = useState("4k");
  const frame = useRef<HTMLDivElement>(null);
  const open = selectedEntry !== null;

  // List and detail share the views' scrolling area: the detail opens at its top; the list puts
  // the row that was opened back in place (HistoryList).
  useLayoutEffect(() => {
    if (open && frame.current) scrollParentOf(frame.current).scrollTop = 0;
  }, [open]);

  if (!selectedEntry) {
    return (
      <ViewFrame title="History">
        <HistoryList />
      </ViewFrame>
    );
  }

  // Back returns to the entry's row, also when the detail was not opened from it.
  const back = () => {
    const key = entryKey(selectedEntry);
    if (listPlace.opened?.key !== key) listPlace.opened = { key, offset: null };
    clearUpscaleLines(selectedEntry);
    selectEntry(null);
  };

  return (
    // The detail is opened by the back link and headed by the entry's time instead of "History".
    <div ref={frame} className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6">
      <HistoryDetail entry={selectedEntry} target={target} onTarget={setTarget} onBack={back} />
    </div>
  );
}
