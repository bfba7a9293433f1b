/*
 * Fills the settings from the constants in compiled_settings.hpp; the two size caps are not set
 * here and so keep the defaults of the struct.
 */
#include "app/settings.hpp"

#include "trevane/compiled_settings.hpp"

namespace trevane {

Settings Settings::compiled_in() {
  return Settings{
      .app_identifier = compiled::kAppIdentifier,
      .account_service_url = compiled::kAccountServiceUrl,
      .kling_api_url = compiled::kKlingApiUrl,
      .fal_queue_url = compiled::kFalQueueUrl,
      .ffmpeg_archive_url = compiled::kFfmpegArchiveUrl,
      .updater_pubkey = compiled::kUpdaterPubkey,
      .web_origin = compiled::kWebOrigin,
      .support_email = compiled::kSupportEmail,
  };
}

}  // namespace trevane
