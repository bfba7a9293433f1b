import { Clock } from "lucide-react";
import { useState } from "react";
import { resultsOf } from "../../history/entryFields";
import { imagePreview } from "../../history/media";
import { convertFileSrc } from "../../platform/bridge";
import type { HistoryEntry } from "../../types/history";

// A frame shortly after the start, since the very first one is often black.
const POSTER_SECONDS = 0.1;

/** 96 by 56 px: the entry's video, else clip A when it is an image, else a clock. */
export function EntryThumbnail({ entry }: { entry: HistoryEntry }) {
  const videoPath = resultsOf(entry)[0]?.videoPath;
  const clipImage = imagePreview(entry.clipA);
  // A clip that was moved or deleted since shows the clock rather than a broken image.
  const [imageFailed, setImageFailed] = useState(false);

  let content;
  if (videoPath) {
    content = (
      <video
        className="size-full object-cover"
        src={convertFileSrc(videoPath)}
        muted
        preload="metadata"
        onLoadedMetadata={(event) => {
          event.currentTarget.currentTime = POSTER_SECONDS;
        }}
      />
    );
  } else if (clipImage && !imageFailed) {
    content = (
      <img
        className="size-full object-cover"
        src={clipImage}
        alt=""
        onError={() => setImageFailed(true)}
      />
    );
  } else {
    content = <Clock className="size-5 text-text-muted" aria-hidden />;
  }

  return (
    <div
      data-testid="entry-thumbnail"
      className="flex h-14 w-24 shrink-0 items-center justify-center overflow-hidden rounded-md bg-black/40"
    >
      {content}
    </div>
  );
}
