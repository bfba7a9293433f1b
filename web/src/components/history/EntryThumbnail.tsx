import { Clock } from "lucide-react";
import { useState } from "react";
import { firstVideoPath, textOf } from "../../history/entryFields";
import { isImagePath } from "../generate/mediaPaths";
import { previewSrc, releasePictureOnRemoval } from "../../platform/previews";
import type { HistoryEntry } from "../../types/history";

const WIDTH = 96;
const HEIGHT = 56;
// A frame shortly after the start, since the very first one is often black.
const FRAME_SECONDS = 0.1;

/** The pictures a row can show, best first. */
function thumbnailSources(entry: HistoryEntry): string[] {
  const sources: string[] = [];
  const videoPath = firstVideoPath(entry);
  if (videoPath) sources.push(previewSrc(videoPath, WIDTH, HEIGHT, FRAME_SECONDS));
  const clipA = textOf(entry.clipA);
  if (clipA && isImagePath(clipA)) sources.push(previewSrc(clipA, WIDTH, HEIGHT));
  return sources;
}

/**
 * 96 by 56 px: a frame of the entry's video, else clip A when it is a still, else a clock. Each is
 * a small picture the file server makes; one that cannot be had (a file moved or deleted since)
 * gives way to the next. Until `load` has been true the box stays empty and nothing is fetched.
 */
export function EntryThumbnail({ entry, load = true }: { entry: HistoryEntry; load?: boolean }) {
  const sources = thumbnailSources(entry);
  const [failed, setFailed] = useState<string[]>([]);
  const [loading, setLoading] = useState(load);
  if (load && !loading) setLoading(true);
  const source = sources.find((src) => !failed.includes(src));

  return (
    <div
      data-testid="entry-thumbnail"
      className="flex h-14 w-24 shrink-0 items-center justify-center overflow-hidden rounded-md bg-black/40"
    >
      {!loading ? null : source ? (
        <img
          ref={releasePictureOnRemoval}
          key={source}
          className="size-full object-cover"
          src={source}
          alt=""
          decoding="async"
          onError={() => setFailed((list) => [...list, source])}
        />
      ) : (
        <Clock className="size-5 text-text-muted" aria-hidden />
      )}
    </div>
  );
}
