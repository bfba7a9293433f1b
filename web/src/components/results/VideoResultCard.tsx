import { useState } from "react";
import { CircleAlert, Clock, FolderOpen, HardDrive } from "lucide-react";
import { convertFileSrc } from "../../platform/bridge";

export interface VideoResultCardProps {
  /** Local path of the video; the page always joins a file name to its folder with "/". */
  videoPath: string;
  /** Label shown in capitals, such as the model or "balanced · 4k topaz". */
  model: string;
  elapsedSeconds?: number;
  sizeMb?: number;
  onOpenFolder?: () => void;
}

function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Plays one local result video with its facts underneath. */
export function VideoResultCard({
  videoPath,
  model,
  elapsedSeconds,
  sizeMb,
  onOpenFolder,
}: VideoResultCardProps) {
  const [failed, setFailed] = useState(false);

  return (
    <div className="overflow-hidden rounded-xl border border-border bg-surface">
      <div className="aspect-video bg-black">
        {failed ? (
          <div
            role="alert"
            className="flex h-full flex-col items-center justify-center gap-2 text-center"
          >
            <CircleAlert className="size-8 text-error/60" aria-hidden />
            <p className="text-sm text-text-muted">Failed to load video</p>
            <p className="max-w-[200px] truncate text-[10px] text-text-muted" title={videoPath}>
              {fileNameOf(videoPath)}
            </p>
          </div>
        ) : (
          <video
            className="size-full"
            src={convertFileSrc(videoPath)}
            controls
            loop
            onError={() => setFailed(true)}
          />
        )}
      </div>
      <div className="flex items-center justify-between gap-3 px-4 py-3 text-sm">
        <span className="truncate font-semibold text-accent">{model.toUpperCase()}</span>
        <div className="flex shrink-0 items-center gap-4 text-text-muted">
          {elapsedSeconds !== undefined && (
            <span className="flex items-center gap-1 tabular-nums">
              <Clock className="size-3.5" aria-hidden />
              {Math.round(elapsedSeconds)}s
            </span>
          )}
          {sizeMb !== undefined && (
            <span className="flex items-center gap-1 tabular-nums">
              <HardDrive className="size-3.5" aria-hidden />
              {sizeMb.toFixed(1)} MB
            </span>
          )}
          {onOpenFolder && (
            <button
              type="button"
              onClick={onOpenFolder}
              className="flex items-center gap-1 rounded-md px-2 py-1 text-text hover:bg-surface-hover"
            >
              <FolderOpen className="size-3.5" aria-hidden />
              Open
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
