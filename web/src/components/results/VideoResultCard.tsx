import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CircleAlert, Clock, Film, FolderOpen, HardDrive, Play } from "lucide-react";
import { convertFileSrc } from "../../platform/bridge";
import { previewSrc, releasePictureOnRemoval } from "../../platform/previews";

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

// The box in a full-size window, for a card measured before it is laid out.
const FALLBACK_BOX = { width: 848, height: 477 };

/**
 * Gives a player's decoder and buffers back now rather than whenever the engine collects the
 * element: a detached <video> that still has its source keeps them.
 */
function releasePlayer(video: HTMLVideoElement): void {
  video.pause();
  video.removeAttribute("src");
  video.load();
}

/** The player, made only once the user asks to play; its resources go with it. */
function Player({ src, onError }: { src: string; onError: () => void }) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const element = video.current;
    element?.focus({ preventScroll: true });
    return () => {
      if (element) releasePlayer(element);
    };
  }, []);
  return (
    <video ref={video} className="size-full" src={src} controls loop autoPlay onError={onError} />
  );
}

/**
 * One local result video with its facts underneath. It shows a still of the video's first frame
 * with a play button; the player exists only from that press until the card leaves the page or
 * scrolls wholly out of view, when the still comes back. A still the file server does not make
 * (refused, timed out, any error) only gives way to a plain placeholder: the video may still play,
 * and only the player can tell that it cannot.
 */
export function VideoResultCard({
  videoPath,
  model,
  elapsedSeconds,
  sizeMb,
  onOpenFolder,
}: VideoResultCardProps) {
  const [failed, setFailed] = useState(false);
  const [noPicture, setNoPicture] = useState(false);
  const [playing, setPlaying] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const [boxSize, setBoxSize] = useState<{ width: number; height: number } | null>(null);

  useLayoutEffect(() => {
    const element = box.current;
    const width = element?.clientWidth ?? 0;
    const height = element?.clientHeight ?? 0;
    setBoxSize(width > 0 && height > 0 ? { width, height } : FALLBACK_BOX);
  }, []);

  useEffect(() => {
    const element = box.current;
    if (!playing || !element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => !entry.isIntersecting)) setPlaying(false);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [playing]);

  let content;
  if (failed) {
    content = (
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
    );
  } else if (playing) {
    content = <Player src={convertFileSrc(videoPath)} onError={() => setFailed(true)} />;
  } else if (boxSize) {
    content = (
      <>
        {noPicture ? (
          // Above the Play circle and clear of it, light on the black box in both themes.
          <div data-testid="video-placeholder" className="size-full">
            <Film
              className="absolute bottom-1/2 left-1/2 mb-12 size-10 -translate-x-1/2 text-white/60"
              aria-hidden
            />
          </div>
        ) : (
          <img
            ref={releasePictureOnRemoval}
            className="size-full object-contain"
            src={previewSrc(videoPath, boxSize.width, boxSize.height, 0)}
            alt=""
            // A detail can hold dozens of cards; only those near the view fetch their still.
            loading="lazy"
            decoding="async"
            onError={() => setNoPicture(true)}
          />
        )}
        <button
          type="button"
          aria-label="Play"
          title="Play"
          onClick={() => setPlaying(true)}
          className="absolute inset-0 m-auto flex size-16 items-center justify-center rounded-full bg-black/60 text-white ring-1 ring-white/30 transition hover:bg-accent-fill focus-visible:bg-accent-fill focus-visible:outline-2 focus-visible:outline-white"
        >
          <Play className="ml-1 size-7" fill="currentColor" aria-hidden />
        </button>
      </>
    );
  }

  return (
    <div className="overflow-hidden rounded-xl border border-border bg-surface">
      <div ref={box} className="relative aspect-video bg-black">
        {content}
      </div>
      <div className="flex items-center justify-between gap-3 px-4 py-3 text-sm">
        <span className="truncate font-semibold text-accent" title={model.toUpperCase()}>
          {model.toUpperCase()}
        </span>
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
