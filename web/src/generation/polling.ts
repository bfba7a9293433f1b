import type { JobStatusReply } from "../types/generation";

export const POLL_INTERVAL_MS = 5_000;
export const MAX_POLLS = 120;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Polls a remote job until it has a video: waits before every poll, up to `MAX_POLLS` times.
 * A "failed" reply throws its own error text (or `failedText`); running out throws `timedOutText`.
 */
export async function pollForVideo(
  poll: () => Promise<JobStatusReply>,
  failedText: string,
  timedOutText: string,
): Promise<string> {
  for (let round = 0; round < MAX_POLLS; round += 1) {
    await sleep(POLL_INTERVAL_MS);
    const reply = await poll();
    if (reply?.status === "completed" && reply.video_url) return reply.video_url;
    if (reply?.status === "failed") throw new Error(reply.error || failedText);
  }
  throw new Error(timedOutText);
}
