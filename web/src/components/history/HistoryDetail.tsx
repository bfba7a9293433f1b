import { RefreshCw } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import {
  firstVideoUrl,
  resultVideos,
  textOf,
  usableFolder,
  versionVideos,
} from "../../history/entryFields";
import { entryFacts, entryTime } from "../../history/format";
import { listPlace } from "../../history/listPlace";
import { regenerateFromHistory } from "../../history/regenerate";
import { upscaleFromHistory, useUpscaleLines } from "../../history/upscale";
import { openFolder } from "../../platform/backendApi";
import { accountStore } from "../../stores/accountStore";
import { generateStore, isRunActive } from "../../stores/generateStore";
import type { HistoryEntry } from "../../types/history";
import { VideoResultCard } from "../results/VideoResultCard";
import { UpscaleCard } from "./UpscaleCard";

interface HistoryDetailProps {
  entry: HistoryEntry;
  /** The target chosen for the next upscale. */
  target: string;
  onTarget: (target: string) => void;
  onBack: () => void;
}

export function HistoryDetail({ entry, target, onTarget, onBack }: HistoryDetailProps) {
  const authToken = accountStore((s) => s.authToken);
  const lines = useUpscaleLines(entry);
  const heading = useRef<HTMLHeadingElement>(null);
  // Opened from a row: focus comes along into the detail.
  useLayoutEffect(() => {
    if (!listPlace.focusDetail) return;
    listPlace.focusDetail = false;
    heading.current?.focus({ preventScroll: true });
  }, []);
  const running = generateStore((s) => isRunActive(s.step));
  const results = resultVideos(entry);
  const upscaled = versionVideos(entry);
  const outputDir = textOf(entry.outputDir);
  // A folder that cannot be opened shows nothing; an entry that names none has no "Open".
  const openEntryFolder = outputDir
    ? () => void openFolder(outputDir).catch(() => undefined)
    : undefined;

  return (
    <>
      <button
        type="button"
        onClick={onBack}
        className="self-start text-sm text-text-muted transition-colors hover:text-text"
      >
        ← Back to History
      </button>
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h1 ref={heading} tabIndex={-1} className="text-xl font-semibold wrap-anywhere">
            {entryTime(entry)}
          </h1>
          <p className="text-sm wrap-anywhere text-text-muted">{entryFacts(entry)}</p>
        </div>
        <div className="flex shrink-0 flex-col items-end gap-1">
          <button
            type="button"
            onClick={() => regenerateFromHistory(entry)}
            disabled={running}
            aria-describedby={running ? "regenerate-wait" : undefined}
            className="flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm transition-colors hover:bg-surface-hover disabled:cursor-not-allowed disabled:opacity-40"
          >
            <RefreshCw className="size-4" aria-hidden />
            Regenerate
          </button>
          {running && (
            <p id="regenerate-wait" className="text-xs text-text-muted">
              Available when the current generation ends
            </p>
          )}
        </div>
      </div>
      <div
        data-testid="history-results"
        className={`grid gap-4 ${results.length > 1 ? "grid-cols-2" : "grid-cols-1"}`}
      >
        {results.map((result, index) => (
          <VideoResultCard
            key={`${result.videoPath}-${index}`}
            videoPath={result.videoPath}
            model={result.label}
            elapsedSeconds={result.elapsedSeconds}
            sizeMb={result.sizeMb}
            onOpenFolder={openEntryFolder}
          />
        ))}
      </div>
      {upscaled.length > 0 && (
        <section aria-label="Upscaled Versions" className="flex flex-col gap-3">
          <h2 className="text-base font-semibold">Upscaled Versions</h2>
          {upscaled.map((version, index) => (
            <VideoResultCard
              key={`${version.videoPath}-${index}`}
              videoPath={version.videoPath}
              model={version.label}
              onOpenFolder={openEntryFolder}
            />
          ))}
        </section>
      )}
      <UpscaleCard
        lines={lines}
        // while one runs, the target it was started with
        target={lines.target ?? target}
        onTarget={onTarget}
        videoUrl={firstVideoUrl(entry)}
        hasFolder={usableFolder(entry) !== null}
        signedIn={authToken !== null}
        onUpscale={(videoUrl) => void upscaleFromHistory(entry, videoUrl, target)}
      />
    </>
  );
}
