import type { GenerationResult, HistoryEntry, UpscaledVersion } from "../types/history";

// Entries come from history.json as an earlier version of the page wrote them; the three lists
// may be missing there, and are then read as empty.

function asList<T>(value: T[] | undefined | null): T[] {
  return Array.isArray(value) ? value : [];
}

export const modelsOf = (entry: HistoryEntry): string[] => asList(entry.models);
export const resultsOf = (entry: HistoryEntry): GenerationResult[] => asList(entry.results);
export const upscaledOf = (entry: HistoryEntry): UpscaledVersion[] => asList(entry.upscaled);
