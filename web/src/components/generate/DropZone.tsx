import { useEffect, useRef, useState, type DragEvent } from "react";
import { Film, Image, LoaderCircle, Upload } from "lucide-react";
import { openFileDialog, unusablePathOf } from "../../platform/platformOps";
import { clipPreview } from "./clipPreview";
import { dropZoneRegistry, ensureDropListener } from "./dropRouting";
import { fileNameOf, isImagePath, mediaExtensions, unusablePathMessage } from "./mediaPaths";

export interface DropZoneProps {
  label: string;
  sublabel: string;
  filePath: string | null;
  preview: string | null;
  onDrop: (path: string, preview: string | null) => void;
  zoneId: string;
  /** False while something covers the slot: window drops then pass it by. */
  acceptsDrops?: boolean;
}

/**
 * One clip slot: click to pick a file, or drop one onto it from outside the window. A file whose
 * path is not text is not taken; the slot says why until it holds another file.
 */
export function DropZone({
  label,
  sublabel,
  filePath,
  preview,
  onDrop,
  zoneId,
  acceptsDrops = true,
}: DropZoneProps) {
  const [highlighted, setHighlighted] = useState(false);
  const element = useRef<HTMLButtonElement>(null);
  const latestOnDrop = useRef(onDrop);
  latestOnDrop.current = onDrop;
  const latestFilePath = useRef(filePath);
  latestFilePath.current = filePath;
  // Why the last file was not taken; it ends when the slot's file changes.
  const [notice, setNotice] = useState<{ text: string; filePath: string | null } | null>(null);
  if (notice && notice.filePath !== filePath) setNotice(null);

  const refuse = useRef((shownPath: string) =>
    setNotice({ text: unusablePathMessage(shownPath), filePath: latestFilePath.current }),
  ).current;

  // How the shown preview came out; a preview that is neither loaded nor failed is on its way.
  const [settled, setSettled] = useState<{ src: string; loaded: boolean } | null>(null);
  const previewState = !preview ? null : settled?.src === preview ? settled : null;

  // A still's preview is a picture the file server scales to the slot: the file is never read here.
  // Picking a file again tries its preview again.
  const takeFile = useRef((path: string) => {
    setNotice(null);
    setSettled(null);
    const slotWidth = element.current?.getBoundingClientRect().width;
    latestOnDrop.current(path, clipPreview(path, slotWidth));
  }).current;

  useEffect(() => {
    ensureDropListener();
    // Out of the registry, a drop cannot land here, not even as the fallback slot.
    if (!acceptsDrops) return;
    dropZoneRegistry.set(zoneId, {
      getRect: () =>
        element.current?.getBoundingClientRect() ?? { left: 0, top: 0, right: -1, bottom: -1 },
      onFile: takeFile,
      onUnusable: refuse,
    });
    return () => {
      dropZoneRegistry.delete(zoneId);
    };
  }, [zoneId, takeFile, refuse, acceptsDrops]);

  const browse = async () => {
    let picked: unknown;
    try {
      picked = await openFileDialog([{ name: "Media", extensions: mediaExtensions }]);
    } catch (reason) {
      const unusable = unusablePathOf(reason);
      if (unusable !== null) refuse(unusable);
      return;
    }
    if (typeof picked === "string" && picked) takeFile(picked);
  };

  // Files arrive through the shell's drop event; the page's own drag events only light the slot.
  const dragOver = (event: DragEvent) => {
    event.preventDefault();
    setHighlighted(true);
  };
  const dragLeave = () => setHighlighted(false);
  const drop = (event: DragEvent) => {
    event.preventDefault();
    setHighlighted(false);
  };

  const look = highlighted
    ? "scale-[1.02] border-accent bg-accent/10"
    : filePath
      ? "border-border-focus bg-surface"
      : "border-border hover:border-text-muted";

  return (
    // min-w-0: a long message wraps inside the slot's column instead of widening it.
    <div className="flex min-w-0 flex-col gap-2">
      <button
        ref={element}
        type="button"
        onClick={() => void browse()}
        onDragOver={dragOver}
        onDragLeave={dragLeave}
        onDrop={drop}
        className={`flex min-h-[200px] w-full cursor-pointer flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed p-4 text-center transition ${look}`}
      >
        {filePath ? (
          <>
            {preview && previewState?.loaded !== false ? (
              <>
                {!previewState && (
                  <span role="status" aria-label="Loading preview">
                    <LoaderCircle className="size-10 animate-spin text-text-muted" aria-hidden />
                  </span>
                )}
                {/* The slot's text names the file; the picture adds nothing to its name. */}
                <img
                  src={preview}
                  alt=""
                  decoding="async"
                  onLoad={() => setSettled({ src: preview, loaded: true })}
                  onError={() => setSettled({ src: preview, loaded: false })}
                  className={`max-h-[120px] max-w-full object-contain ${previewState ? "" : "hidden"}`}
                />
              </>
            ) : (
              <Film className="size-10 text-accent" aria-hidden data-testid="film-icon" />
            )}
            <span className="font-medium">{label}</span>
            <span className="max-w-[200px] truncate text-sm text-text-muted" title={filePath}>
              {fileNameOf(filePath)}
            </span>
            <span className="flex items-center gap-1 text-xs text-text-muted">
              {isImagePath(filePath) ? (
                <>
                  <Image className="size-3.5" aria-hidden /> Image
                </>
              ) : (
                <>
                  <Film className="size-3.5" aria-hidden /> Video
                </>
              )}
            </span>
          </>
        ) : (
          <>
            <Upload className="size-8 text-text-muted" aria-hidden />
            <span className="font-medium">{label}</span>
            <span className="text-sm text-text-muted">{sublabel}</span>
            <span className="text-xs text-text-muted">Drop or click to browse</span>
          </>
        )}
      </button>
      {notice && (
        <p role="alert" className="text-sm wrap-anywhere text-error">
          {notice.text}
        </p>
      )}
    </div>
  );
}
