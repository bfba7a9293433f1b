import { listen, type Unlisten } from "./platform/bridge";
import { DEEP_LINK_EVENT } from "./platform/platformOps";
import { accountStore } from "./stores/accountStore";

export type DeepLinkAction =
  { type: "auth"; token: string } | { type: "payment-success" } | { type: "payment-cancel" };

const SCHEME_PREFIX = "trevane://";

/**
 * Turns a link opened through the app's URL scheme into an action. The segment after "://" is a
 * host whose value is not examined; the path and query decide.
 */
export function parseDeepLink(text: string): DeepLinkAction | null {
  const candidate = text.startsWith(SCHEME_PREFIX)
    ? `https://${text.slice(SCHEME_PREFIX.length)}`
    : text;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  const path = url.pathname.startsWith("/") ? url.pathname.slice(1) : url.pathname;
  switch (path) {
    case "auth/verify": {
      const token = url.searchParams.get("token");
      return token ? { type: "auth", token } : null;
    }
    case "payment-success":
      return { type: "payment-success" };
    case "payment-cancel":
      return { type: "payment-cancel" };
    default:
      return null;
  }
}

function firstAction(payload: unknown): DeepLinkAction | null {
  if (!Array.isArray(payload)) return null;
  for (const item of payload) {
    if (typeof item !== "string") continue;
    const action = parseDeepLink(item);
    if (action) return action;
  }
  return null;
}

/** Acts on the first usable link of every delivery; resolves to the function that stops it. */
export function subscribeDeepLinks(): Promise<Unlisten> {
  return listen<unknown>(DEEP_LINK_EVENT, (payload) => {
    const action = firstAction(payload);
    if (!action) return;
    const account = accountStore.getState();
    if (action.type === "auth") void account.verifyMagicLink(action.token);
    else if (action.type === "payment-success") void account.refreshCredits();
  });
}
