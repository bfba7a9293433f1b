import { invoke } from "./bridge";
import type {
  AccountUser,
  CheckoutReply,
  CreditsReply,
  StoredCredentials,
  VerifyReply,
} from "../types/account";
import type {
  ExtractedFrames,
  GenerateReply,
  GenerationRequest,
  JobStatusReply,
  UpscaleSubmission,
} from "../types/generation";
import type { HistoryEntry } from "../types/history";

// One wrapper per command the page uses. Each resolves with the command's JSON result and rejects
// with the command's plain error text; none adds a time-out, a retry or logging.

export const downloadVideo = (url: string, outputPath: string) =>
  invoke<string>("download_video", { url, outputPath });

export const extractFrames = (clipA: string, clipB: string, outputDir: string) =>
  invoke<ExtractedFrames>("extract_frames", { clipA, clipB, outputDir });

export const saveCredentials = (authToken: string | null, falKey: string | null) =>
  invoke<null>("save_credentials", { authToken, falKey });

export const loadCredentials = () => invoke<StoredCredentials>("load_credentials");

export const saveHistory = (entries: HistoryEntry[]) => invoke<null>("save_history", { entries });

export const loadHistory = () => invoke<unknown>("load_history");

/** Moves history.json aside unchanged; the copy's path, or null when there was no file to move. */
export const keepHistoryAside = () => invoke<string | null>("keep_history_aside");

export const openFolder = (path: string) => invoke<null>("open_folder", { path });

export const checkFfmpegStatus = () => invoke<string>("check_ffmpeg_status");

export const installFfmpeg = () => invoke<unknown>("install_ffmpeg");

export const serverLogin = (email: string) => invoke<unknown>("server_login", { email });

export const serverVerify = (token: string) => invoke<VerifyReply>("server_verify", { token });

export const serverGetMe = (authToken: string) =>
  invoke<AccountUser>("server_get_me", { authToken });

export const serverUploadFrame = (authToken: string, frameBase64: string) =>
  invoke<string>("server_upload_frame", { authToken, frameBase64 });

export const serverGenerate = (authToken: string, request: GenerationRequest) =>
  invoke<GenerateReply>("server_generate", { authToken, request });

export const serverPoll = (authToken: string, generationId: string) =>
  invoke<JobStatusReply>("server_poll", { authToken, generationId });

export const serverGetCredits = (authToken: string) =>
  invoke<CreditsReply>("server_get_credits", { authToken });

export const serverCreateCheckout = (authToken: string, pack: string) =>
  invoke<CheckoutReply>("server_create_checkout", { authToken, pack });

export const serverSubmitUpscale = (
  authToken: string,
  videoUrl: string,
  upscaler: string,
  target: string,
) => invoke<UpscaleSubmission>("server_submit_upscale", { authToken, videoUrl, upscaler, target });

export const serverPollUpscale = (authToken: string, statusUrl: string, responseUrl: string) =>
  invoke<JobStatusReply>("server_poll_upscale", { authToken, statusUrl, responseUrl });
