import { clipPreview } from "../components/generate/clipPreview";
import { generateStore, isRunActive } from "../stores/generateStore";
import { navigationStore } from "../stores/navigationStore";
import type { HistoryEntry } from "../types/history";
import { modelsOf, textOf } from "./entryFields";

// Identifiers that older versions wrote into history.json.
const legacyModels: Record<string, string> = {
  kling: "fast",
  "kling-o3": "balanced",
};

export function currentModelId(model: string): string {
  return legacyModels[model] ?? model;
}

/**
 * Refills the generate form from an entry and shows it. Starts no generation; aspect ratio and
 * upscale options keep their defaults since the entry does not hold them. Does nothing while a
 * run is in progress: the reset would let a second run start beside it.
 */
export function regenerateFromHistory(entry: HistoryEntry): void {
  const form = generateStore.getState();
  if (isRunActive(form.step)) return;
  form.reset();
  const clipA = textOf(entry.clipA) || null;
  const clipB = textOf(entry.clipB) || null;
  form.setClipA(clipA, clipPreview(clipA));
  form.setClipB(clipB, clipPreview(clipB));
  form.setPrompt(textOf(entry.prompt));
  if (typeof entry.duration === "string") form.setDuration(entry.duration);
  const [model] = modelsOf(entry);
  if (model) form.setModel(currentModelId(model));
  navigationStore.getState().setView("generate");
}
