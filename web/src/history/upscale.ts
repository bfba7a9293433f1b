import { create } from "zustand";
import { pollForVideo } from "../generation/polling";
import { downloadVideo, serverPollUpscale, serverSubmitUpscale } from "../platform/backendApi";
import { errorText } from "../platform/errors";
import { accountStore } from "../stores/accountStore";
import { currentEntry, entryKey, historyStore } from "../stores/historyStore";
import type { HistoryEntry, UpscaledVersion } from "../types/history";
import { modelsOf, resultVideos, upscaledOf, usableFolder, versionVideos } from "./entryFields";

export const HISTORY_UPSCALER = "topaz";

/** What History shows about an upscale of one entry. */
export interface UpscaleLines {
  busy: boolean;
  status: string | null;
  error: string | null;
  /** The target of the upscale under way. */
  target?: string;
}

export const NO_UPSCALE: UpscaleLines = { busy: false, status: null, error: null };

/**
 * The upscale of each entry, by entry key, from the press until its file is saved or it fails
 * (a failure's error stays until it is cleared). It outlives the History view: an upscale goes on
 * while other views are shown, and one under way cannot be started again. Entries upscale
 * independently of each other.
 */
export const upscaleJobs = create<{ jobs: Record<number, UpscaleLines> }>()(() => ({ jobs: {} }));

/** The entry's upscale lines; `NO_UPSCALE` when none has been started or it has ended well. */
export const upscaleLinesOf = (entry: HistoryEntry): UpscaleLines =>
  upscaleJobs.getState().jobs[entryKey(entry)] ?? NO_UPSCALE;

/** The entry's upscale lines, following changes. */
export const useUpscaleLines = (entry: HistoryEntry): UpscaleLines =>
  upscaleJobs((s) => s.jobs[entryKey(entry)] ?? NO_UPSCALE);

function report(key: number, patch: Partial<UpscaleLines> | null): void {
  upscaleJobs.setState(({ jobs }) => {
    const rest = { ...jobs };
    delete rest[key];
    return { jobs: patch ? { ...rest, [key]: { ...(jobs[key] ?? NO_UPSCALE), ...patch } } : rest };
  });
}

/** Forgets the entry's ended upscale (its error line); one under way keeps its lines. */
export function clearUpscaleLines(entry: HistoryEntry): void {
  if (!upscaleLinesOf(entry).busy) report(entryKey(entry), null);
}

// Files that upscales started here are downloading into right now, so that two upscales in one
// folder at the same time do not pick the same name.
const downloading = new Set<string>();

/**
 * Where an upscale made here writes its file: transition_upscaled_topaz.mp4 in the entry's folder
 * for the first, else the first of transition_upscaled_topaz_2.mp4, _3, … that none of the entry's
 * results or versions (nor `taken`) uses, so no version replaces another's file. Null for an
 * entry without a usable folder: nothing is written outside it.
 */
export function historyUpscalePath(
  entry: HistoryEntry,
  taken: Iterable<string> = [],
): string | null {
  const folder = usableFolder(entry);
  if (!folder) return null;
  const used = new Set([...videoPathsOf(entry), ...taken]);
  const stem = `${folder}/transition_upscaled_${HISTORY_UPSCALER}`;
  let path = `${stem}.mp4`;
  for (let n = 2; used.has(path); n += 1) path = `${stem}_${n}.mp4`;
  return path;
}

const videoPathsOf = (entry: HistoryEntry) =>
  [...resultVideos(entry), ...versionVideos(entry)].map((video) => video.videoPath);

/**
 * Has the entry's video upscaled by the account service, downloads it into the entry's folder
 * and adds it to that entry's upscaled versions. Progress goes to `upscaleJobs` under the entry;
 * the work goes on whichever view is shown. Does nothing while the entry has an upscale under way.
 */
export async function upscaleFromHistory(
  entry: HistoryEntry,
  videoUrl: string,
  target: string,
): Promise<void> {
  const key = entryKey(entry);
  if (upscaleLinesOf(entry).busy) return;
  const token = accountStore.getState().authToken;
  if (!token) {
    report(key, { error: "Not signed in. Go to Settings to sign in." });
    return;
  }
  if (!usableFolder(entry)) {
    report(key, { error: "This entry has no folder to save an upscale in." });
    return;
  }
  report(key, { busy: true, status: "Submitting upscale...", error: null, target });
  try {
    const submission = await serverSubmitUpscale(token, videoUrl, HISTORY_UPSCALER, target);
    report(key, { status: "Upscaling..." });
    const upscaledUrl = await pollForVideo(
      () => serverPollUpscale(token, submission.status_url, submission.response_url),
      "Upscale failed on server",
      "Upscale timed out after 10 minutes",
    );
    report(key, { status: "Downloading upscaled video..." });
    const latest = () => currentEntry(entry) ?? entry;
    // Another entry may name the same folder (an edited file): its files are not replaced either.
    const others = historyStore.getState().entries.flatMap(videoPathsOf);
    const videoPath = historyUpscalePath(latest(), [...downloading, ...others])!;
    downloading.add(videoPath);
    try {
      await downloadVideo(upscaledUrl, videoPath);
    } finally {
      downloading.delete(videoPath);
    }

    const version: UpscaledVersion = {
      model: modelsOf(entry)[0] ?? "kling",
      videoPath,
      upscaler: HISTORY_UPSCALER,
      target,
    };
    // Appended to the entry as it stands now, so a change made meanwhile stays.
    historyStore.getState().updateEntry(latest(), { upscaled: [...upscaledOf(latest()), version] });
    void accountStore.getState().refreshCredits();
    report(key, null);
  } catch (reason) {
    // Command failures are shown as they came; failures raised here read "Error: …".
    report(key, {
      busy: false,
      status: null,
      target: undefined,
      error: errorText(reason, { errorPrefix: "Error: " }),
    });
  }
}
