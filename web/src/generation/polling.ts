import type { JobStatusReply } from "../types/generation";

export const POLL_INTERVAL_MS = 5_000;
export const MAX_POLLS = 120;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A reply without a status cannot be a job's progress: it is the service refusing the poll
// itself (a revoked sign-in answers only {"error":"Unauthorized"}), and asking again cannot help.
const refusal = (reply: JobStatusReply | null | undefined): string | null =>
  reply && !reply.status && typeof reply.error === "string" && reply.error ? reply.error : null;

/**
 * Polls a remote job until it has a video: waits before every poll, up to `MAX_POLLS` times.
 * A "failed" reply throws its own error text (or `failedText`), and so at once does a reply that
 * carries an error but no status; running out throws `timedOutText`.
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
    const refused = refusal(reply);
    if (refused) throw new Error(refused);
  }
  throw new Error(timedOutText);
}
