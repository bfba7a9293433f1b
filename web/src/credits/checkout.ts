import { serverCreateCheckout } from "../platform/backendApi";
import { openUrl } from "../platform/platformOps";
import { accountStore } from "../stores/accountStore";

/**
 * Asks the account service for a checkout page for one pack and hands it to the default browser.
 * `mark` names the pack being prepared (null when done); failures only reach the console.
 */
export async function startCheckout(
  packId: string,
  mark: (packId: string | null) => void,
): Promise<void> {
  const token = accountStore.getState().authToken;
  if (!token) return;
  mark(packId);
  try {
    const reply = await serverCreateCheckout(token, packId);
    const url = reply?.checkout_url;
    if (typeof url !== "string" || !url) throw new Error("the reply has no checkout_url");
    await openUrl(url);
  } catch (error) {
    console.error("Checkout failed:", error);
  } finally {
    mark(null);
  }
}
