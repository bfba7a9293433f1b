#pragma once
// The records that cross the command boundary, their readers and their writers.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace trevane {

struct GenerationRequest {
  std::string model;
  std::string first_frame_base64;
  std::string last_frame_base64;
  std::string prompt;
  std::string duration;
  std::string aspect_ratio;
  std::optional<std::string> negative_prompt;
  std::optional<double> cfg_scale;
};

struct UpscaleRequest {
  std::string video_url;
  std::string upscaler;
  std::string target;
  std::string api_key;
};

struct PollRequest {
  std::string provider;
  std::string status_url;
  std::string response_url;
  std::string api_key;
};

struct StoredCredentials {
  std::optional<std::string> auth_token;
  std::optional<std::string> fal_key;
};

struct QueueResponse {
  std::string request_id;
  std::string status_url;
  std::string response_url;
  std::string provider;
};

struct DirectResult {
  std::string video_url;
  std::string provider;
};

using SubmitResponse = std::variant<QueueResponse, DirectResult>;

struct PollResult {
  std::string status;
  std::optional<std::string> video_url;
  std::optional<std::string> error;
};

struct ExtractedFrames {
  std::string first_frame_path;
  std::string last_frame_path;
  std::string first_frame_base64;
  std::string last_frame_base64;
};

// Request readers: the value of the `request` argument, as an object or as an array of the
// fields in declaration order. The error is the reader's message (no position).
Result<GenerationRequest> generation_request_from_value(const nlohmann::json& value);
Result<UpscaleRequest> upscale_request_from_value(const nlohmann::json& value);
Result<PollRequest> poll_request_from_value(const nlohmann::json& value);

// Reads credentials.json's text directly; errors end with " at line L column C".
Result<StoredCredentials> stored_credentials_from_str(std::string_view text);

// Compact JSON of a command result, members in declaration order, absent values as null.
std::string extracted_frames_to_json(const ExtractedFrames& record);
std::string stored_credentials_to_json(const StoredCredentials& record);
std::string submit_response_to_json(const SubmitResponse& record);
std::string poll_result_to_json(const PollResult& record);

}  // namespace trevane
