/** Frames taken from the two clips by `extract_frames`. */
export interface ExtractedFrames {
  first_frame_path: string;
  last_frame_path: string;
  first_frame_base64: string;
  last_frame_base64: string;
}

export interface GenerationRequest {
  model: string;
  first_frame_base64: string;
  last_frame_base64: string;
  prompt: string;
  duration: string;
  aspect_ratio: string;
  negative_prompt?: string;
  cfg_scale?: number;
}

export interface GenerateReply {
  status?: string;
  video_url?: string | null;
  generation_id?: string;
}

export interface JobStatusReply {
  status?: string;
  video_url?: string | null;
  error?: string | null;
}

export interface UpscaleSubmission {
  status_url: string;
  response_url: string;
}
