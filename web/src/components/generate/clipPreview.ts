import { previewSrc } from "../../platform/previews";
import { isImagePath } from "./mediaPaths";

/** The tallest a clip slot shows its still, in CSS pixels. */
export const CLIP_PREVIEW_HEIGHT = 120;

// A slot's width in a full-size window, for previews asked before any slot is laid out.
const CLIP_SLOT_WIDTH = 416;

/**
 * The preview of a clip for its slot: a scaled picture of a still as wide as the slot (CSS px;
 * a full-size window's slot when not given) and `CLIP_PREVIEW_HEIGHT` high. Videos, and no clip,
 * have none.
 */
export function clipPreview(path: string | null | undefined, slotWidth?: number): string | null {
  if (!path || !isImagePath(path)) return null;
  const width = slotWidth && slotWidth > 0 ? slotWidth : CLIP_SLOT_WIDTH;
  return previewSrc(path, width, CLIP_PREVIEW_HEIGHT);
}
