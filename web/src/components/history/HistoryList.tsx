import { CircleAlert, Film, Trash2 } from "lucide-react";
import { entrySummary, localDateTime } from "../../history/format";
import { historyStore } from "../../stores/historyStore";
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

  if (entries.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 py-16 text-center">
        <Film className="size-10 text-text-muted" aria-hidden />
        <p className="font-medium">No generations yet</p>
        <p className="text-sm text-text-muted">Your generation history will appear here</p>
      </div>
    );
  }

  return <EntryRows entries={entries} />;
}

function EntryRows({ entries }: { entries: HistoryEntry[] }) {
  return (
    <ul className="flex flex-col gap-2" aria-label="Past generations">
      {entries.map((entry, index) => (
        <HistoryRow key={`${entry.id}-${index}`} entry={entry} />
      ))}
    </ul>
  );
}

function HistoryRow({ entry }: { entry: HistoryEntry }) {
  const selectEntry = historyStore((s) => s.selectEntry);
  const removeEntry = historyStore((s) => s.removeEntry);
  const when = localDateTime(entry.timestamp);

  return (
    <li className="flex items-center gap-2 rounded-lg border border-border bg-surface pr-2 transition-colors hover:bg-surface-hover">
      <button
        type="button"
        onClick={() => selectEntry(entry)}
        className="flex min-w-0 flex-1 items-center gap-4 p-3 text-left"
      >
        <EntryThumbnail entry={entry} />
        <span className="flex min-w-0 flex-col gap-1">
          <span className="text-sm font-medium">{when}</span>
          <span className="truncate text-xs text-text-muted">{entrySummary(entry)}</span>
        </span>
      </button>
      <button
        type="button"
        aria-label={`Delete ${when}`}
        title="Delete"
        // Only the list entry goes; the output folder and its files stay on disk.
        onClick={() => removeEntry(entry.id)}
        className="rounded-md p-2 text-text-muted transition-colors hover:bg-error/10 hover:text-error"
      >
        <Trash2 className="size-4" aria-hidden />
      </button>
    </li>
  );
}
