import { checkForUpdate, downloadAndInstallUpdate } from "../platform/platformOps";

export type UpdateState = "idle" | "checking" | "up-to-date" | "downloading" | "ready" | "error";

export interface UpdateStatus {
  updateState: UpdateState;
  updateError: string | null;
  updateVersion: string | null;
}

export const initialUpdateStatus: UpdateStatus = {
  updateState: "idle",
  updateError: null,
  updateVersion: null,
};

/** Plain texts stay as they are; anything else in its usual text form. */
function rejectionText(reason: unknown): string {
  return typeof reason === "string" ? reason : String(reason);
}

/**
 * Asks the shell's updater for a newer version and, when one is offered, downloads and installs
 * it. `report` receives the changed fields at every step; the work goes on even if nobody is
 * listening any more.
 */
export async function checkForUpdates(
  report: (patch: Partial<UpdateStatus>) => void,
): Promise<void> {
  report({ updateState: "checking", updateError: null });
  try {
    const offer = await checkForUpdate();
    if (!offer) {
      report({ updateState: "up-to-date" });
      return;
    }
    report({ updateVersion: offer.version, updateState: "downloading" });
    await downloadAndInstallUpdate();
    report({ updateState: "ready" });
  } catch (reason) {
    report({ updateError: rejectionText(reason), updateState: "error" });
  }
}
