export const promptPresets = [
  "Slow dolly forward",
  "Cinematic zoom out",
  "Pan left to right",
  "Crane up reveal",
  "Tilt down to subject",
  "Rack focus pull",
];

export const modelOptions = [
  { value: "fast", label: "Fast" },
  { value: "balanced", label: "Balanced" },
  { value: "cinematic", label: "Cinematic" },
  { value: "cinematic-pro", label: "Cinematic Pro" },
];

export const modelHints: Record<string, string> = {
  fast: "~1 min render · best for quick iterations & simple clips",
  balanced: "~2 min render · best all-around default",
  cinematic: "~3-4 min render · best for complex scenes & people",
  "cinematic-pro": "~2 min render · premium model · handles surreal pairings",
};

export const durationOptions = [
  { value: "5", label: "5 seconds" },
  { value: "10", label: "10 seconds" },
];

export const aspectRatioOptions = [
  { value: "16:9", label: "16:9" },
  { value: "9:16", label: "9:16" },
  { value: "1:1", label: "1:1" },
];

export const upscaleTargetOptions = [
  { value: "2k", label: "2K" },
  { value: "4k", label: "4K" },
];

export const PROMPT_PLACEHOLDER =
  "Describe camera motion and subject action — not what's in the frames. E.g. 'Camera slowly dollies forward as the subject turns toward the window, then tilts up to reveal the sky.'";
