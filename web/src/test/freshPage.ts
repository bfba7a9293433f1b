import { vi } from "vitest";
import { createFakeBridge, type CommandHandler, type FakeBridge } from "./fakeBridge";

/**
 * Starts every test from a page whose modules (and so its stores) are evaluated anew, with a fake
 * bridge in place of the shell's.
 */
export async function freshPage(
  handlers: Record<string, CommandHandler> = {},
): Promise<FakeBridge> {
  vi.resetModules();
  const bridge = createFakeBridge(handlers);
  const { setBridge } = await import("../platform/bridge");
  setBridge(bridge);
  return bridge;
}
