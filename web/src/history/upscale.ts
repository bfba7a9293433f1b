import { pollForVideo } from "../generation/polling";
import { downloadVideo, serverPollUpscale, serverSubmitUpscale } from "../platform/backendApi";
import { errorText } from "../platform/errors";
import { accountStore } from "../stores/accountStore";
import { historyStore } from "../stores/historyStore";
import type { HistoryEntry, UpscaledVersion } from "../types/history";
import { modelsOf, resultVideos, upscaledOf, versionVideos } from "./entryFields";

export const HISTORY_UPSCALER = "topaz";

/** What the History view shows about an upscale started from it. */
export interface UpscaleLines {
  busy: boolean;
  status: string | null;
  error: string | null;
}

// Files that upscales started here are downloading into right now, so that two upscales of one
// entry at the same time do not pick the same name.
const downloading = new Set<string>();

/**
 * Where an upscale made here writes its file: transition_upscaled_topaz.mp4 in the entry's folder
 * for the first, else the first of transition_upscaled_topaz_2.mp4, _3, … that none of the entry's
 * results or versions (nor a download under way) uses, so no version replaces another's file.
 */
export function historyUpscalePath(entry: HistoryEntry, taken: Iterable<string> = []): string {
  const used = new Set([
    ...resultVideos(entry).map((result) => result.videoPath),
    ...versionVideos(entry).map((version) => version.videoPath),
    ...taken,
  ]);
  const stem = `${entry.outputDir}/transition_upscaled_${HISTORY_UPSCALER}`;
  let path = `${stem}.mp4`;
  for (let n = 2; used.has(path); n += 1) path = `${stem}_${n}.mp4`;
  return path;
}

/**
 * Has the entry's video upscaled by the account service, downloads it beside the entry's other
 * files and adds it to the entry's upscaled versions. Progress goes to `report`; the work goes on
 * even when the view that started it is gone.
 */
export async function upscaleFromHistory(
  entry: HistoryEntry,
  videoUrl: string,
  target: string,
  report: (patch: Partial<UpscaleLines>) => void,
): Promise<void> {
  const token = accountStore.getState().authToken;
  if (!token) {
    report({ error: "Not signed in. Go to Settings to sign in." });
    return;
  }
  report({ busy: true, status: "Submitting upscale...", error: null });
  try {
    const submission = await serverSubmitUpscale(token, videoUrl, HISTORY_UPSCALER, target);
    report({ status: "Upscaling..." });
    const upscaledUrl = await pollForVideo(
      () => serverPollUpscale(token, submission.status_url, submission.response_url),
      "Upscale failed on server",
      "Upscale timed out after 10 minutes",
    );
    report({ status: "Downloading upscaled video..." });
    const latest = () => historyStore.getState().entries.find((e) => e.id === entry.id) ?? entry;
    const videoPath = historyUpscalePath(latest(), downloading);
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
    // Appended to the list as it stands now, so an upscale that finished meanwhile stays.
    historyStore.getState().updateEntry(entry.id, { upscaled: [...upscaledOf(latest()), version] });
    void accountStore.getState().refreshCredits();
    report({ status: null });
  } catch (reason) {
    // Command failures are shown as they came; failures raised here read "Error: …".
    report({ error: errorText(reason, { errorPrefix: "Error: " }), status: null });
  } finally {
    report({ busy: false });
  }
}
