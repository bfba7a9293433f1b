import { pollForVideo } from "../generation/polling";
import { downloadVideo, serverPollUpscale, serverSubmitUpscale } from "../platform/backendApi";
import { errorText } from "../platform/errors";
import { accountStore } from "../stores/accountStore";
import { historyStore } from "../stores/historyStore";
import type { HistoryEntry, UpscaledVersion } from "../types/history";
import { modelsOf, upscaledOf } from "./entryFields";

export const HISTORY_UPSCALER = "topaz";

/** What the History view shows about an upscale started from it. */
export interface UpscaleLines {
  busy: boolean;
  status: string | null;
  error: string | null;
}

/** Upscales made here always write this file into the entry's folder, replacing an earlier one. */
export function historyUpscalePath(outputDir: string): string {
  return `${outputDir}/transition_upscaled_${HISTORY_UPSCALER}.mp4`;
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
    const videoPath = historyUpscalePath(entry.outputDir);
    await downloadVideo(upscaledUrl, videoPath);

    const version: UpscaledVersion = {
      model: modelsOf(entry)[0] ?? "kling",
      videoPath,
      upscaler: HISTORY_UPSCALER,
      target,
    };
    // Appended to the list as it stands now, so an upscale that finished meanwhile stays.
    const current = historyStore.getState().entries.find((e) => e.id === entry.id) ?? entry;
    historyStore.getState().updateEntry(entry.id, { upscaled: [...upscaledOf(current), version] });
    void accountStore.getState().refreshCredits();
    report({ status: null });
  } catch (reason) {
    // Command failures are shown as they came; failures raised here read "Error: …".
    report({ error: errorText(reason, { errorPrefix: "Error: " }), status: null });
  } finally {
    report({ busy: false });
  }
}
