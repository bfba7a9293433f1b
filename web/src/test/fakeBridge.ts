import type { TrevaneBridge } from "../platform/bridge";

export type CommandArgs = Record<string, unknown>;
export type CommandHandler = (args: CommandArgs) => unknown;

export interface FakeBridge extends TrevaneBridge {
  /** Every command call, in the order the page made them. */
  calls: { cmd: string; args: CommandArgs }[];
  /** Every event subscription, in order. */
  subscriptions: string[];
  /** Answers a command; a handler that throws makes the call reject like the shell does. */
  on(cmd: string, handler: CommandHandler): void;
  /** Delivers an event to the page's current subscribers. */
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): CommandArgs[];
  commandNames(): string[];
}

/** A stand-in for the object the native shell injects; it rejects with Error objects as the shell does. */
export function createFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { cmd: string; args: CommandArgs }[] = [];
  const subscriptions: string[] = [];

  return {
    calls,
    subscriptions,
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw new Error(`Command ${cmd} not found`);
      try {
        return await handler(args);
      } catch (reason) {
        throw reason instanceof Error ? reason : new Error(String(reason));
      }
    },
    async listen(event, handler) {
      subscriptions.push(event);
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    convertFileSrc: (path) => `http://127.0.0.1:9/file?path=${encodeURIComponent(path)}`,
    on(cmd, handler) {
      table.set(cmd, handler);
    },
    emit(event, payload) {
      listeners.get(event)?.forEach((handler) => handler(payload));
    },
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    commandNames: () => calls.map((call) => call.cmd),
  };
}

/** A promise whose outcome the test decides. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The commands of a run that reaches its download, whose answer `download` gives. */
export function runUntilDownload(download: CommandHandler): Record<string, CommandHandler> {
  return {
    extract_frames: () => ({
      first_frame_path: "/c/f.jpg",
      last_frame_path: "/c/l.jpg",
      first_frame_base64: "data:image/jpeg;base64,AA==",
      last_frame_base64: "data:image/jpeg;base64,AA==",
    }),
    server_upload_frame: () => "https://cdn/frame.jpg",
    server_generate: () => ({ status: "completed", video_url: "https://cdn/v.mp4" }),
    download_video: download,
  };
}
