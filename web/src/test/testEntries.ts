import type { HistoryEntry } from "../types/history";

/** A finished run as the page records it; tests override what they look at. */
export function historyEntry(overrides: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: "e-1",
    timestamp: "2025-03-14T09:31:07.412Z",
    clipA: "/clips/a.mp4",
    clipB: "/clips/b.png",
    models: ["balanced"],
    prompt: "",
    duration: "5",
    outputDir: "/clips/gen_transition_2025-03-14T0931",
    results: [
      {
        model: "balanced",
        videoPath: "/clips/gen_transition_2025-03-14T0931/transition_balanced.mp4",
        videoUrl: "https://cdn.example/v/1.mp4",
        elapsedSeconds: 61.4,
        sizeMb: 12.3,
      },
    ],
    upscaled: [],
    ...overrides,
  };
}
