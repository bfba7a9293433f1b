import { invokePlugin } from "./bridge";

// The platform's own operations that the page uses besides the command calls.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/**
 * Opens the platform's file dialog for one file; resolves to the chosen path or null. A chosen
 * path that is not UTF-8 text cannot be held here: the call rejects, and `unusablePathOf` tells.
 */
export const openFileDialog = (filters: DialogFilter[]) =>
  invokePlugin<string | null>("dialog", "open", {
    options: { multiple: false, directory: false, filters },
  });

const UNUSABLE_PATH_REFUSAL = "path is not valid UTF-8: ";

/**
 * When a dialog call was rejected because the chosen path is not UTF-8 text: that path as the
 * platform shows it (unreadable bytes as U+FFFD); otherwise null.
 */
export function unusablePathOf(reason: unknown): string | null {
  return typeof reason === "string" && reason.startsWith(UNUSABLE_PATH_REFUSAL)
    ? reason.slice(UNUSABLE_PATH_REFUSAL.length)
    : null;
}

/** Hands a URL to the system (default browser or mail program). */
export const openUrl = (url: string) => invokePlugin<null>("opener", "open_url", { url });

export const windowScaleFactor = () => invokePlugin<number>("window", "scale_factor");

export interface UpdateOffer {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export const checkForUpdate = () => invokePlugin<UpdateOffer | null>("updater", "check");

export const downloadAndInstallUpdate = () => invokePlugin<null>("updater", "download_and_install");

export const restartApp = () => invokePlugin<null>("process", "restart");

/** Events the shell delivers to the page. */
export const DRAG_DROP_EVENT = "trevane://drag-drop";
export const DEEP_LINK_EVENT = "deep-link://new-url";
