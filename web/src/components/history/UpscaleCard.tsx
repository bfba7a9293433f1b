import { CircleArrowUp } from "lucide-react";
import { useId } from "react";
import type { UpscaleLines } from "../../history/upscale";

interface UpscaleCardProps {
  lines: UpscaleLines;
  target: string;
  onTarget: (target: string) => void;
  /** The first result's remote URL; older entries have none. */
  videoUrl: string | undefined;
  /** Whether the entry names a folder the upscaled file can be saved in. */
  hasFolder: boolean;
  signedIn: boolean;
  onUpscale: (videoUrl: string) => void;
}

const targets = [
  { value: "2k", label: "2K" },
  { value: "4k", label: "4K" },
];

export function UpscaleCard({
  lines,
  target,
  onTarget,
  videoUrl,
  hasFolder,
  signedIn,
  onUpscale,
}: UpscaleCardProps) {
  const targetId = useId();
  const notesId = useId();
  const { busy, status, error } = lines;

  return (
    <section
      aria-label="Upscale Result"
      className="flex flex-col gap-3 rounded-lg border border-border bg-surface p-4"
    >
      <h2 className="flex items-center gap-2 text-sm font-medium">
        <CircleArrowUp className="size-4 text-accent" aria-hidden />
        Upscale Result
      </h2>
      <div className="flex flex-col gap-1">
        <label htmlFor={targetId} className="text-xs text-text-muted">
          Target
        </label>
        <select
          id={targetId}
          value={target}
          disabled={busy}
          onChange={(event) => onTarget(event.target.value)}
          className="w-40 rounded-lg border border-border bg-bg px-3 py-2 text-sm disabled:opacity-60"
        >
          {targets.map(({ value, label }) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>
      {status && (
        <p role="status" className="text-xs text-accent">
          {status}
        </p>
      )}
      {error && (
        <p role="alert" className="text-xs break-words text-error">
          {error}
        </p>
      )}
      <div id={notesId} className="flex flex-col gap-1 empty:hidden">
        {!videoUrl && (
          <p className="text-xs text-text-muted">
            Remote URL not available for older entries. Regenerate first to enable upscaling.
          </p>
        )}
        {!hasFolder && (
          <p className="text-xs text-text-muted">
            No output folder is recorded for this entry, so there is nowhere to save an upscale.
          </p>
        )}
      </div>
      <button
        type="button"
        disabled={busy || !signedIn || !videoUrl || !hasFolder}
        aria-describedby={!videoUrl || !hasFolder ? notesId : undefined}
        onClick={() => videoUrl && hasFolder && onUpscale(videoUrl)}
        className="self-start rounded-lg bg-accent-fill px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-accent-fill-hover disabled:opacity-50"
      >
        {busy ? "Upscaling..." : "Upscale (1 credit)"}
      </button>
    </section>
  );
}
