import * as api from "../platform/backendApi";
import type { GenerateState } from "../stores/generateStore";
import type { GenerationRequest } from "../types/generation";
import { pollForVideo } from "./polling";

/**
 * Uploads both frames at once, asks the account service for the transition and follows the job.
 * Resolves with the finished video's remote URL.
 */
export async function generateOnServer(
  authToken: string,
  request: GenerationRequest,
  store: Pick<GenerateState, "setModelStatus">,
): Promise<string> {
  store.setModelStatus("submitting");
  const [firstUrl, lastUrl] = await Promise.all([
    api.serverUploadFrame(authToken, request.first_frame_base64),
    api.serverUploadFrame(authToken, request.last_frame_base64),
  ]);
  const reply = await api.serverGenerate(authToken, {
    ...request,
    first_frame_base64: firstUrl,
    last_frame_base64: lastUrl,
  });
  if (reply?.status === "completed" && reply.video_url) return reply.video_url;

  store.setModelStatus("polling");
  const generationId = reply?.generation_id as string;
  return pollForVideo(
    () => api.serverPoll(authToken, generationId),
    "Generation failed on server",
    "Generation timed out after 10 minutes",
  );
}
