import { convertFileSrc } from "../platform/bridge";

const IMAGE_EXTENSIONS = new Set(["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp"]);

/** Whether the path names an image, by the text after its last ".". */
export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && IMAGE_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

/** A local URL for an image path's preview; videos and other files have none. */
export function imagePreview(path: string | null | undefined): string | null {
  return path && isImagePath(path) ? convertFileSrc(path) : null;
}
