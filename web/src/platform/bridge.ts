import { errorText } from "./errors";

/** The object the native shell injects as `window.__TREVANE__` before the page's script runs. */
export interface TrevaneBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  convertFileSrc(path: string): string;
}

export type Unlisten = () => void;

declare global {
  interface Window {
    __TREVANE__?: TrevaneBridge;
  }
}

const MISSING = "Platform bridge unavailable";

let replacement: TrevaneBridge | null = null;

/** Swaps the bridge for another implementation (tests); null goes back to the injected one. */
export function setBridge(bridge: TrevaneBridge | null): void {
  replacement = bridge;
}

function currentBridge(): TrevaneBridge | null {
  if (replacement) return replacement;
  return typeof window !== "undefined" ? (window.__TREVANE__ ?? null) : null;
}

/**
 * Calls a command by name with JSON arguments. Resolves with its JSON result; rejects with the
 * plain error text (never an error object), which is what callers show and inspect.
 */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) throw MISSING;
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Calls one of the platform's own commands, "plugin:<facility>|<command>". */
export function invokePlugin<T>(
  facility: string,
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${facility}|${command}`, args);
}

/** Subscribes to a platform event; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = currentBridge();
  if (!bridge) throw MISSING;
  try {
    return await bridge.listen(event, (payload) => handler(payload as T));
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Turns a local file path into a URL that a <video> or <img> can load. */
export function convertFileSrc(path: string): string {
  return currentBridge()?.convertFileSrc(path) ?? path;
}
