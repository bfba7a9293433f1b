import { listen } from "../../platform/bridge";
import { DRAG_DROP_EVENT, windowScaleFactor } from "../../platform/platformOps";
import { isMediaPath } from "./mediaPaths";

export interface DropZoneEntry {
  /** The zone's rectangle in viewport coordinates (CSS pixels). */
  getRect: () => DOMRect | { left: number; top: number; right: number; bottom: number };
  onFile: (path: string) => void;
  /** A dropped media file whose path is not text, as the shell shows it: it cannot be taken. */
  onUnusable: (shownPath: string) => void;
}

/** Mounted clip slots in mount order; the first one takes drops that land outside all of them. */
export const dropZoneRegistry = new Map<string, DropZoneEntry>();

interface DragDropPayload {
  type?: string;
  paths?: unknown;
  /** Dropped files whose paths are not text, only to be shown. */
  unusable?: unknown;
  position?: { x?: number; y?: number };
}

let subscribed = false;

async function scaleFactor(): Promise<number> {
  try {
    const scale = await windowScaleFactor();
    return typeof scale === "number" && scale > 0 ? scale : 1;
  } catch {
    return 1;
  }
}

/**
 * The drop's first path goes to the zone under it when it is a media file. Otherwise, when the
 * shell left out a media file because its path is not text, that zone says so.
 */
export async function routeDrop(payload: DragDropPayload): Promise<void> {
  if (payload?.type !== "drop") return;
  const path = Array.isArray(payload.paths) ? payload.paths[0] : undefined;
  const unusable = Array.isArray(payload.unusable)
    ? payload.unusable.find((shown) => typeof shown === "string" && isMediaPath(shown))
    : undefined;
  let deliver: (zone: DropZoneEntry) => void;
  if (typeof path === "string" && isMediaPath(path)) deliver = (zone) => zone.onFile(path);
  else if (typeof unusable === "string") deliver = (zone) => zone.onUnusable(unusable);
  else return;

  // The shell reports the position in the window's physical pixels.
  const scale = await scaleFactor();
  const x = (payload.position?.x ?? 0) / scale;
  const y = (payload.position?.y ?? 0) / scale;

  const zones = [...dropZoneRegistry.values()];
  const hit = zones.find((zone) => {
    const rect = zone.getRect();
    return x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom;
  });
  const zone = hit ?? zones[0];
  if (zone) deliver(zone);
}

/** Subscribes once per page to the window's file drops; later calls do nothing. */
export function ensureDropListener(): void {
  if (subscribed) return;
  subscribed = true;
  listen<DragDropPayload>(DRAG_DROP_EVENT, (payload) => void routeDrop(payload)).catch(() => {
    // no bridge yet; the next slot to mount tries again
    subscribed = false;
  });
}
