import { convertFileSrc } from "./bridge";

// Sizes go up to a multiple of this many device pixels, so that boxes a fraction of a pixel
// apart (a slot after a window resize) ask for the same picture and hit the cache.
const SIZE_STEP = 8;
const MAX_SIZE = 4096;

function devicePixels(cssPixels: number, ratio: number): number {
  // Rounded to a thousandth first: 80 × 1.1 is 88.00000000000001, which must stay 88.
  const exact = Math.round(cssPixels * ratio * 1000) / 1000;
  const stepped = Math.ceil(exact / SIZE_STEP) * SIZE_STEP;
  return Math.min(MAX_SIZE, Math.max(SIZE_STEP, Number.isFinite(stepped) ? stepped : SIZE_STEP));
}

/** A time in seconds as the file server reads it: plain decimals, never an exponent. */
function secondsText(seconds: number): string {
  return String(Number(Math.max(0, seconds).toFixed(3)));
}

/**
 * The URL of a small picture of a local still or video that fits a `cssWidth` × `cssHeight` box
 * on this screen (the file server scales it, keeping its aspect ratio, never enlarging it); for a
 * video, the frame at `atSeconds` (the first frame when not given). The size is asked in device
 * pixels and rounded up, so equal boxes give equal URLs. Without a file URL to add to (no
 * bridge), the path is answered unchanged.
 */
export function previewSrc(
  path: string,
  cssWidth: number,
  cssHeight: number,
  atSeconds?: number,
): string {
  const file = convertFileSrc(path);
  let url: URL;
  try {
    url = new URL(file);
  } catch {
    return file;
  }
  const ratio =
    typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  url.searchParams.set(
    "preview",
    `${devicePixels(cssWidth, ratio)}x${devicePixels(cssHeight, ratio)}`,
  );
  if (atSeconds !== undefined && Number.isFinite(atSeconds)) {
    url.searchParams.set("at", secondsText(atSeconds));
  }
  return url.toString();
}

/**
 * A ref for an <img> showing a preview: when the element leaves the page its picture is let go at
 * once, not whenever the engine collects the element, so views visited again and again do not
 * pile up decoded pictures.
 */
export function releasePictureOnRemoval(image: HTMLImageElement | null): (() => void) | undefined {
  if (!image) return undefined;
  return () => image.removeAttribute("src");
}
