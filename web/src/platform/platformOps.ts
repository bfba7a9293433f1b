import { invokePlugin } from "./bridge";

// The platform's own operations that the page uses besides the command calls.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Opens the platform's file dialog for one file; resolves to the chosen path or null. */
export const openFileDialog = (filters: DialogFilter[]) =>
  invokePlugin<string | null>("dialog", "open", {
    options: { multiple: false, directory: false, filters },
  });

/** Reads a picked or dropped file; resolves to its bytes as standard base64. */
export const readFileBase64 = (path: string) => invokePlugin<string>("fs", "read_file", { path });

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
