import { useVirtualizer } from "@tanstack/react-virtual";
import { CircleAlert, Film, Trash2 } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { entrySummary, entryTime } from "../../history/format";
import { listPlace } from "../../history/listPlace";
import { scrollParentOf } from "../../lib/scrollParent";
import { entryKey, historyStore } from "../../stores/historyStore";
import type { HistoryEntry } from "../../types/history";
import { EntryThumbnail } from "./EntryThumbnail";

/**
 * Said in place of the list, or above the entries there are, while history.json cannot be used:
 * where the file went when it was moved aside, else that nothing is saved until it can be read.
 */
function UnreadableNotice({ reason, keptFile }: { reason: string; keptFile: string | null }) {
  return (
    <div
      role="alert"
      className="flex items-start gap-3 rounded-lg border border-error/30 bg-error/5 p-4"
    >
      <CircleAlert className="size-5 shrink-0 text-error" aria-hidden />
      <div className="flex min-w-0 flex-col gap-1">
        <p className="font-medium">History could not be read</p>
        {keptFile ? (
          <p className="text-sm text-text-muted">
            The history file was kept unchanged as{" "}
            <span className="font-mono break-all text-text">{keptFile}</span>. New generations are
            saved to a fresh history.
          </p>
        ) : (
          <p className="text-sm text-text-muted">
            Earlier generations are not shown, and new ones are not saved until the history file can
            be read; the file is kept as it was.
          </p>
        )}
        <p className="font-mono text-xs break-all text-text-muted">{reason}</p>
      </div>
    </div>
  );
}

export function HistoryList() {
  const entries = historyStore((s) => s.entries);
  const loadError = historyStore((s) => s.loadError);
  const keptFile = historyStore((s) => s.keptFile);

  if (loadError) {
    return (
      <>
        <UnreadableNotice reason={loadError} keptFile={keptFile} />
        {entries.length > 0 && <EntryRows entries={entries} />}
      </>
    );
  }

  if (entries.length === 0) return <NoEntries />;

  return <EntryRows entries={entries} />;
}

/** The empty list's text; it takes focus after the last row was deleted. */
function NoEntries() {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (listPlace.focus !== "empty") return;
    listPlace.focus = null;
    box.current?.focus();
  }, []);
  return (
    <div
      ref={box}
      tabIndex={-1}
      className="flex flex-col items-center gap-2 rounded-lg py-16 text-center"
    >
      <Film className="size-10 text-text-muted" aria-hidden />
      <p className="font-medium">No generations yet</p>
      <p className="text-sm text-text-muted">Your generation history will appear here</p>
    </div>
  );
}

// A row before it is measured: the 56 px thumbnail, its padding and the border.
const ROW_ESTIMATE = 82;
const ROW_GAP = 8;
// Rows kept beyond each edge of the view, so that scrolling and tabbing find the next one there.
const OVERSCAN = 4;

/**
 * The entries in list order. Only the rows in or near the view are in the page: each row holds a
 * picture, and a long history would otherwise hold hundreds of them.
 */
function EntryRows({ entries }: { entries: HistoryEntry[] }) {
  const list = useRef<HTMLUListElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // Where the list starts in the scrolling area, below the heading (and any notice).
  const [scrollMargin, setScrollMargin] = useState(0);

  useLayoutEffect(() => {
    if (!list.current) return;
    scroller.current ??= scrollParentOf(list.current);
    const area = scroller.current;
    const margin =
      list.current.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    setScrollMargin((current) => (Math.abs(current - margin) < 1 ? current : margin));
  });

  const rows = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    gap: ROW_GAP,
    overscan: OVERSCAN,
    scrollMargin,
    getItemKey: (index) => entryKey(entries[index]!),
  });

  // Back: the opened row comes back where it was in the view, or as near as the view now allows
  // (it may have been resized, or the list shown anew after another view), and wholly in view.
  useLayoutEffect(() => {
    const place = listPlace.opened;
    const area = scroller.current;
    if (!place || !area || !list.current) return;
    listPlace.opened = null;
    const index = entries.findIndex((entry) => entryKey(entry) === place.key);
    const row = rows.measurementsCache[index];
    if (!row) return;
    const listTop =
      list.current.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
    const top = listTop + row.start - rows.options.scrollMargin;
    const lowest = Math.max(0, area.clientHeight - row.size);
    area.scrollTop = top - Math.min(Math.max(place.offset ?? 0, 0), lowest);
    listPlace.focus = place.key;
  }, []);

  // A row that is to take focus does so as it is drawn.
  useLayoutEffect(() => {
    const key = listPlace.focus;
    if (typeof key !== "number") return;
    const button = list.current?.querySelector<HTMLElement>(`[data-entry-key="${key}"]`);
    if (!button) return;
    listPlace.focus = null;
    button.focus();
  });

  return (
    <ul
      ref={list}
      className="relative"
      style={{ height: rows.getTotalSize() }}
      aria-label="Past generations"
    >
      {rows.getVirtualItems().map((row) => (
        <HistoryRow
          key={row.key}
          entry={entries[row.index]!}
          index={row.index}
          count={entries.length}
          top={row.start - scrollMargin}
          measure={rows.measureElement}
          // Rows only passed over while the list moves ask for no picture: their requests would
          // queue ahead of the rows where the user stops.
          showPicture={!rows.isScrolling}
        />
      ))}
    </ul>
  );
}

interface HistoryRowProps {
  entry: HistoryEntry;
  index: number;
  count: number;
  /** Offset from the list's top, CSS px. */
  top: number;
  measure: (element: HTMLLIElement | null) => void;
  /** False while the list is scrolling; once true, the row keeps its picture. */
  showPicture: boolean;
}

// Rendered again only when its own props change, not on every scroll step of the list.
const HistoryRow = memo(function HistoryRow({
  entry,
  index,
  count,
  top,
  measure,
  showPicture,
}: HistoryRowProps) {
  const selectEntry = historyStore((s) => s.selectEntry);
  const removeEntry = historyStore((s) => s.removeEntry);
  const when = entryTime(entry);
  const summary = entrySummary(entry);
  const key = entryKey(entry);

  const open = (event: MouseEvent<HTMLElement>) => {
    const row = event.currentTarget.closest("li")!;
    const area = scrollParentOf(row);
    const offset = row.getBoundingClientRect().top - area.getBoundingClientRect().top;
    listPlace.opened = { key, offset };
    listPlace.focusDetail = true;
    selectEntry(entry);
  };

  // Only the list entry goes; the output folder and its files stay on disk. Focus moves on to
  // the next row (the previous one after the last), or to the empty list's text.
  const remove = () => {
    const { entries } = historyStore.getState();
    const at = entries.findIndex((item) => entryKey(item) === key);
    const next = entries[at + 1] ?? entries[at - 1];
    listPlace.focus = next ? entryKey(next) : "empty";
    removeEntry(entry);
  };

  return (
    <li
      ref={measure}
      data-index={index}
      aria-setsize={count}
      aria-posinset={index + 1}
      style={{ transform: `translateY(${top}px)` }}
      className="absolute top-0 left-0 flex w-full items-center gap-2 rounded-lg border border-border bg-surface pr-2 transition-colors hover:bg-surface-hover"
    >
      <button
        type="button"
        data-entry-key={key}
        onClick={open}
        className="flex min-w-0 flex-1 items-center gap-4 p-3 text-left"
      >
        <EntryThumbnail entry={entry} load={showPicture} />
        {/* Long texts are cut; the whole of each is its title and in the button's name. */}
        <span className="flex min-w-0 flex-1 flex-col gap-1">
          <span className="truncate text-sm font-medium" title={when}>
            {when}
          </span>
          <span className="truncate text-xs text-text-muted" title={summary}>
            {summary}
          </span>
        </span>
      </button>
      <button
        type="button"
        aria-label={`Delete ${when}`}
        title="Delete"
        onClick={remove}
        className="shrink-0 rounded-md p-2 text-text-muted transition-colors hover:bg-error/10 hover:text-error"
      >
        <Trash2 className="size-4" aria-hidden />
      </button>
    </li>
  );
});
