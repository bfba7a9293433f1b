#pragma once
// Addresses and keys the back end is configured with. Compiled in; tests build their own.
#include <cstddef>
#include <string>

namespace trevane {

struct Settings {
  std::string app_identifier;       // names the user's folders; from config/app.json
  std::string account_service_url;  // HTTPS origin, no trailing slash
  std::string kling_api_url;
  std::string fal_queue_url;
  std::string ffmpeg_archive_url;
  std::string updater_pubkey;  // minisign public key, base64
  std::string web_origin;
  std::string support_email;
  // The most of a service's JSON reply that is read into memory; far above any real reply.
  // Downloads to disk are not bounded by it.
  std::size_t max_reply_bytes = std::size_t(32) << 20;
  // The most of the FFmpeg release archive that is downloaded: a static release weighs tens of
  // MiB (the largest builds with everything about 200 MiB).
  std::size_t max_ffmpeg_archive_bytes = std::size_t(512) << 20;

  static Settings compiled_in();
};

}  // namespace trevane
